#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows once, with Debian's MinGW-w64 cross compiler and
# Debian's own Qt 6.4.2 as the host tools (moc, rcc, uic), from the source archives in
# ../shared/vendor/. Only what the program uses: qtbase (Core, Gui, Widgets, Network,
# Test, the windows platform plugin and style, TLS through Schannel), then Qt Serial
# Port, Qt WebSockets and Qt HTTP Server built against it.
#
#   VELMO_QT_WINDOWS     where Qt goes (default ~/.cache/velmo/qt-6.4.2-mingw64)
#   VELMO_QT_BUILD_DIR   scratch folder for sources and objects (default ~/.cache/velmo/qt-build)
#   VELMO_VENDOR_DIR     the source archives (default ../shared/vendor beside the repository)
#   VELMO_QT_JOBS        parallel compile jobs (default 2)
#
# Idempotent: does nothing when the stamp file, written last, says the same recipe is
# already built. When Qt is not ready and ../shared/vendor/ holds the archive of an earlier
# build with today's recipe (qt-6.4.2-mingw64-built.tar.xz, made with --archive), that is
# unpacked in a few seconds instead of building for most of an hour. An interrupted build
# resumes where it stopped.
#
#   --check        builds nothing; says by its exit code whether Qt is ready (0) or not (1)
#   --unpack-only  unpacks the archive when Qt is not ready; never builds (exit 1 when the
#                  archive is missing or does not fit today's recipe)
#   --archive FILE after building, packs the prefix into FILE (for ../shared/vendor/)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

prefix=$(realpath -m "${VELMO_QT_WINDOWS:-$HOME/.cache/velmo/qt-6.4.2-mingw64}")
work=${VELMO_QT_BUILD_DIR:-$HOME/.cache/velmo/qt-build}
vendor=${VELMO_VENDOR_DIR:-$repo/../shared/vendor}
jobs=${VELMO_QT_JOBS:-2}
stamp=$prefix/velmo-qt-build.stamp
host_cmake_dir=/usr/lib/x86_64-linux-gnu/cmake

prebuilt=$vendor/qt-6.4.2-mingw64-built.tar.xz
prebuilt_sha256=81750d0c724f2745a027b047ea21c208936fd916547dfec20f4a1c7b7d869383

declare -A archives=(
  [qtbase]=qt6-base_6.4.2+dfsg.orig.tar.xz
  [qtserialport]=qtserialport-everywhere-src-6.4.2.tar.xz
  [qtwebsockets]=qtwebsockets-everywhere-src-6.4.2.tar.xz
  [qthttpserver]=qthttpserver-everywhere-src-6.4.2.tar.xz
)
declare -A sha256=(
  [qtbase]=4f14b89a9463a540fd84a6718b8519a2297119b454ef547721015a9e9019ae9e
  [qtserialport]=682626d3ae07074df0f707dab880f1eab1c133a04d5bed688a3ec63af305ae89
  [qtwebsockets]=44118ad922318068cec5f08bb3277ad1f680755c54bb287ee29fd7574a64a8d7
  [qthttpserver]=139cee9098d28efce40b10431db0f9e8b2b56ca39c9b0c2ea5c7e421254fb55e
)
modules=(qtbase qtserialport qtwebsockets qthttpserver)

# Debian's archive lacks the tablet (wintab) and SQLite sources, so those stay off; the
# rest is off because the program does not use it. OpenGL stays on (dynamic, Qt's
# default on Windows): 6.4.2's windows platform plugin does not compile without it.
# TLS comes from Windows' own Schannel, so no OpenSSL is needed or shipped. JPEG is on
# with Qt's own libjpeg (MinGW has none): the about box's large picture is a JPEG.
qtbase_options=(
  -DINPUT_opengl=dynamic
  -DFEATURE_sql=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_schannel=ON
  -DFEATURE_vulkan=OFF
  -DFEATURE_jpeg=ON
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_pkg_config=OFF
)
common_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=$host_cmake_dir
)

# A change to the options or the sources builds everything again.
recipe=$(printf '%s\n' "${qtbase_options[@]}" "${common_options[@]}" "${sha256[@]}" \
  "$(cat cmake/toolchain-mingw64.cmake)" | sha256sum | cut -d' ' -f1)

ready() { [ -f "$stamp" ] && grep -qx "recipe $recipe" "$stamp"; }
log() { printf '\n=== build-qt-windows: %s\n' "$*"; }

# Unpacks the prebuilt archive into $prefix when it fits today's recipe. The archive was
# made for another prefix, which Qt's text files name in full (the toolchain file that
# qt.toolchain.cmake loads, .prl, .pc, .pri and CMake files): those are rewritten for this
# one. The DLLs name it too, but only in debugging strings nobody reads.
unpack_prebuilt() {
  local scratch status=0
  mkdir -p "$(dirname "$prefix")"
  scratch=$(mktemp -d "$(dirname "$prefix")/.$(basename "$prefix").unpack.XXXXXX")
  unpack_into "$scratch" || status=$?
  rm -rf "$scratch"
  return $status
}
unpack_into() { # unpack_into <scratch folder beside the prefix>
  local scratch=$1 built_for
  [ -f "$prebuilt" ] || { echo "build-qt-windows: no prebuilt archive $prebuilt"; return 1; }
  log "checking the prebuilt archive"
  if ! echo "$prebuilt_sha256  $prebuilt" | sha256sum --check --quiet - 2>/dev/null; then
    echo "build-qt-windows: $prebuilt is not the archive this script knows (SHA-256 differs)"
    return 1
  fi
  tar -xJf "$prebuilt" -C "$scratch" || return 1
  if ! grep -qx "recipe $recipe" "$scratch/qt-6.4.2-mingw64/velmo-qt-build.stamp"; then
    echo "build-qt-windows: the prebuilt archive was made with another recipe; building instead"
    return 1
  fi
  local tree=$scratch/qt-6.4.2-mingw64
  built_for=$(sed -n 's/^set(__qt_initially_configured_toolchain_file "\(.*\)\/lib\/cmake\/velmo\/toolchain-mingw64.cmake")$/\1/p' \
    "$tree/lib/cmake/Qt6/qt.toolchain.cmake")
  [ -n "$built_for" ] || { echo "build-qt-windows: the archive names no prefix"; return 1; }
  if [ "$built_for" != "$prefix" ]; then
    log "rewriting the prefix $built_for to $prefix"
    grep -rlIF --null "$built_for" "$tree" | xargs -0 -r sed -i "s|$built_for|$prefix|g"
    # target_qt.conf finds the host's Qt relative to bin/, so it depends on the depth.
    local up
    up=$(realpath -m --relative-to="$prefix/bin" /)
    sed -i -e "s|^HostPrefix=.*|HostPrefix=$up/usr|" \
      -e "s|^HostData=.*|HostData=$(realpath -m --relative-to=/usr "$prefix")|" \
      "$tree/bin/target_qt.conf"
  fi
  rm -rf "$prefix"
  mv "$tree" "$prefix"
  echo "build-qt-windows: Qt for Windows unpacked into $prefix"
}

archive_to=""
case "${1:-}" in
  --check)
    ready
    exit ;;
  --unpack-only)
    ready || unpack_prebuilt
    ready
    exit ;;
  --archive)
    archive_to=$(realpath -m "${2:?--archive needs a file}") ;;
esac
pack() { # packs the prefix into the file --archive names, if any
  [ -n "$archive_to" ] || return 0
  tar -C "$(dirname "$prefix")" --transform "s|^$(basename "$prefix")|qt-6.4.2-mingw64|" \
    -cJf "$archive_to" "$(basename "$prefix")"
  log "packed into $archive_to; its SHA-256 (for prebuilt_sha256 above and ../shared/vendor/README.md):"
  sha256sum "$archive_to"
}
if ready; then
  echo "build-qt-windows: Qt for Windows is ready in $prefix"
  pack
  exit 0
fi
if [ -z "$archive_to" ] && unpack_prebuilt && ready; then
  exit 0
fi

# Tools: the posix MinGW compilers, CMake, Ninja, and Debian's Qt as host tools.
packages=(g++-mingw-w64-x86-64-posix cmake ninja-build perl xz-utils qt6-base-dev
  qt6-base-dev-tools)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=1800 update -q
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=1800 install -y -q \
    --no-install-recommends "${missing[@]}"
fi

mkdir -p "$work/src" "$work/build"
if [ -f "$work/recipe" ] && [ "$(cat "$work/recipe")" != "$recipe" ]; then
  log "the recipe changed: building from scratch"
  rm -rf "$work/build" "$prefix"
  mkdir -p "$work/build"
fi
echo "$recipe" >"$work/recipe"

log "checking and unpacking the sources"
for m in "${modules[@]}"; do
  archive=$vendor/${archives[$m]}
  echo "${sha256[$m]}  $archive" | sha256sum --check --quiet -
  if [ ! -f "$work/src/$m.unpacked" ]; then
    rm -rf "${work:?}/src/$m"
    mkdir -p "$work/src/$m"
    tar -xJf "$archive" -C "$work/src/$m" --strip-components=1
    touch "$work/src/$m.unpacked"
  fi
done

# The toolchain file is copied beside Qt: Qt's own toolchain file (lib/cmake/Qt6/
# qt.toolchain.cmake) loads it by absolute path, so it must outlive this checkout.
mkdir -p "$prefix/lib/cmake/velmo"
cmp -s cmake/toolchain-mingw64.cmake "$prefix/lib/cmake/velmo/toolchain-mingw64.cmake" ||
  cp cmake/toolchain-mingw64.cmake "$prefix/lib/cmake/velmo/toolchain-mingw64.cmake"

total=0
for m in "${modules[@]}"; do
  build=$work/build/$m
  seconds_file=$work/build/$m.seconds
  if [ -f "$work/build/$m.installed" ]; then
    total=$((total + $(cat "$seconds_file")))
    continue
  fi
  if [ "$m" = qtbase ]; then
    toolchain=$prefix/lib/cmake/velmo/toolchain-mingw64.cmake
    options=("${qtbase_options[@]}")
  else
    toolchain=$prefix/lib/cmake/Qt6/qt.toolchain.cmake
    options=(-DCMAKE_PREFIX_PATH="$prefix")
  fi
  log "$m: configure"
  start=$(date +%s)
  spent=$(cat "$seconds_file" 2>/dev/null || echo 0)
  # Time from earlier, interrupted tries counts too, also when the machine stopped under
  # the build: the time so far is written every minute.
  record() { echo $((spent + $(date +%s) - start)) >"$seconds_file"; }
  (while sleep 60; do record; done) &
  heartbeat=$!
  trap 'kill $heartbeat 2>/dev/null; record' EXIT
  cmake -S "$work/src/$m" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${common_options[@]}" "${options[@]}"
  log "$m: build with $jobs jobs"
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build"
  kill $heartbeat 2>/dev/null || true
  trap - EXIT
  record
  touch "$work/build/$m.installed"
  echo "build-qt-windows: $m took $(cat "$seconds_file") s"
  total=$((total + $(cat "$seconds_file")))
done

minutes=$(awk -v s="$total" 'BEGIN { printf "%.1f", s / 60 }')
size=$(du -sh "$prefix" | cut -f1)
{
  echo "Qt 6.4.2 for x86_64-w64-mingw32 (posix threads)"
  echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) on $(nproc) cores with $jobs jobs"
  for m in "${modules[@]}"; do echo "$m seconds $(cat "$work/build/$m.seconds")"; done
  echo "build seconds $total"
  echo "compiler $(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
  echo "recipe $recipe"
} >"$stamp.new"
mv "$stamp.new" "$stamp"
log "done: Qt for Windows in $prefix ($size), built in $total s ($minutes min)"
pack
