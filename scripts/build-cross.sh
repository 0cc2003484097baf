#!/usr/bin/env bash
# Cross-builds the two Debian packages for a Raspberry Pi (or any Debian computer) of the
# named architecture, with Debian's cross compilers and the target's Qt installed beside the
# build machine's (multiarch), and builds the core's test program for the same target.
# Only what is packed or tested is built: the window's tests and the benchmarks stay out.
#
#   scripts/build-cross.sh arm64|armhf    packages in build-cross-ARCH/
#
# The packages' Depends come from dpkg-shlibdeps reading the target's own libraries.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case $arch in
  arm64 | armhf) ;;
  *)
    echo "usage: scripts/build-cross.sh arm64|armhf" >&2
    exit 2
    ;;
esac

scripts/bootstrap.sh cross

build=${VELMO_CROSS_BUILD_DIR:-build-cross-$arch}
if [ ! -f "$build/CMakeCache.txt" ]; then
  # The package's flags (-O2 as Debian builds, no debugging data: the package is stripped).
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/Toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELMO_BUILD_BENCH=OFF -DVELMO_FUZZ=OFF -DVELMO_SANITIZE=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
fi
nice -n 5 cmake --build "$build" -j2 --target velmo-station velmo-sim velmo-terminal velmo-man \
  velmo-core-tests

# Packed again only when a program is newer than the packages.
debs=("$build"/velmo-station_*_"$arch".deb "$build"/velmo-terminal_*_"$arch".deb)
stale=0
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || stale=1
done
if ((stale == 0)) &&
  [ -n "$(find "$build/bin" "$build/man" -newer "${debs[0]}" -type f -print -quit)" ]; then
  stale=1
fi
if ((stale)); then
  rm -f "$build"/velmo-*.deb
  (cd "$build" && DEB_HOST_ARCH=$arch cpack -G DEB) >"$build/cpack.log" 2>&1 ||
    { cat "$build/cpack.log" >&2; exit 1; }
fi
ls "$build"/velmo-*_"$arch".deb
