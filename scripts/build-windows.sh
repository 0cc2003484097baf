#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian with MinGW-w64 against the Qt that
# scripts/build-qt-windows.sh unpacks or builds once (run first when its cache lacks it), and
# packs them:
#   build-windows/bin/                       velmo-terminal.exe, velmo-station.exe,
#                                            velmo-core-tests.exe,
#                                            velmo-window-tests.exe, qt.conf and the plugins
#                                            the tests load, and the tests' helpers
#                                            velmo-ini-writer.exe and velmo-console-event.exe
#   build-windows/velmo-terminal-VERSION-windows-x64.zip   the portable zip
#   build-windows/velmo-terminal-VERSION-setup.exe         the installer (NSIS)
#
#   VELMO_QT_WINDOWS          the cross-built Qt (default ~/.cache/velmo/qt-6.4.2-mingw64)
#   VELMO_WINDOWS_BUILD_DIR   the build folder (default build-windows)
#   VELMO_VENDOR_DIR          Qt's and libqrencode's source archives (default ../shared/vendor
#                             beside the repository), also for the licences of Qt's
#                             third-party parts
#   VELMO_JOBS                parallel compile jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

qt=${VELMO_QT_WINDOWS:-$HOME/.cache/velmo/qt-6.4.2-mingw64}
build=${VELMO_WINDOWS_BUILD_DIR:-build-windows}
vendor=${VELMO_VENDOR_DIR:-$repo/../shared/vendor}
jobs=${VELMO_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

scripts/bootstrap.sh windows
# Returns at once when Qt is there with today's options; unpacks the prebuilt archive or builds
# it again when not.
VELMO_QT_WINDOWS=$qt VELMO_VENDOR_DIR=$vendor scripts/build-qt-windows.sh

# libqrencode for the QR codes, from its source: Debian builds it for Linux only. A DLL
# beside the programs, so that it can be replaced, as its licence (LGPL 2.1) asks. Built once
# per build folder, again when the archive changed.
qrencode_archive=$vendor/qrencode_4.1.1.orig.tar.bz2
qrencode=$build/qrencode
if [ ! -f "$qrencode/lib/libqrencode.dll" ] || [ "$qrencode_archive" -nt "$qrencode/lib/libqrencode.dll" ]; then
  rm -rf "$build/qrencode-src" "$build/qrencode-build" "$qrencode"
  mkdir -p "$build/qrencode-src"
  tar -xjf "$qrencode_archive" -C "$build/qrencode-src" --strip-components=1
  cmake -S "$build/qrencode-src" -B "$build/qrencode-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$(realpath -m "$qrencode")" \
    -DBUILD_SHARED_LIBS=ON -DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=YES >/dev/null
  cmake --build "$build/qrencode-build" -j"$jobs" >/dev/null
  cmake --install "$build/qrencode-build" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_PREFIX_PATH="$qt;$(realpath -m "$qrencode")" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DVELMO_BUILD_TESTS=ON -DVELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
# The test programs find it beside them, as the programs do in the package.
cp -u "$qrencode/lib/libqrencode.dll" "$build/bin/"
# The test programs' plugins, where bin/qt.conf looks: the offscreen platform, the windows one
# for the captions in Windows' own fonts, and JPEG for the about box's picture.
for plugin in platforms/qoffscreen platforms/qwindows imageformats/qjpeg; do
  mkdir -p "$build/bin/plugins/$(dirname "$plugin")"
  cp -u "$qt/plugins/$plugin.dll" "$build/bin/plugins/$(dirname "$plugin")/"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=velmo-terminal-$version-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage"

# The DLLs a program or plugin loads, and theirs in turn, from Qt and the MinGW runtime;
# Windows' own (KERNEL32, USER32 ...) are found in neither and stay out.
dll_folders=("$qt/bin" "$qrencode/lib" "/usr/lib/gcc/$triple/12-posix" "/usr/$triple/lib")
copy_with_dlls() { # copy_with_dlls <file> <target folder>
  local file=$1 target=$2 dll folder
  cp "$file" "$target/"
  # Symbols serve no one who runs the programs; libstdc++ alone is 23 MB with them.
  "$triple-strip" --strip-unneeded "$target/$(basename "$file")"
  while read -r dll; do
    [ -e "$stage/$dll" ] && continue
    for folder in "${dll_folders[@]}"; do
      if [ -f "$folder/$dll" ]; then
        copy_with_dlls "$folder/$dll" "$stage"
        break
      fi
    done
  done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
}

for program in velmo-terminal velmo-station; do
  copy_with_dlls "$build/bin/$program.exe" "$stage"
done
cp "$build/bin/qt.conf" "$stage/"
# The platform plugin; TLS through Windows' own Schannel, for the page's HTTPS; JPEG for the
# about box's picture. The program draws with Qt's built-in Windows style, so no style plugin.
for plugin in platforms/qwindows tls/qschannelbackend imageformats/qjpeg; do
  mkdir -p "$stage/plugins/$(dirname "$plugin")"
  copy_with_dlls "$qt/plugins/$plugin.dll" "$stage/plugins/$(dirname "$plugin")"
done
# Qt's German texts, the same files on every system (qt6-translations-l10n).
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_de.qm "$stage/translations/"

# The licences of what the package holds, and where the sources are.
mkdir -p "$stage/licences"
cp /usr/share/common-licenses/LGPL-3 "$stage/licences/Qt-LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licences/Qt-GPL-3.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licences/GCC-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/MinGW-w64-winpthreads.txt"
cp "$repo/cmake/windows/LICENCES.txt" "$stage/licences/README.txt"
cp "$repo/cmake/windows/licence-velmo.txt" "$stage/licences/Velmo-Terminal-MIT.txt"
cp "$build/qrencode-src/COPYING" "$stage/licences/libqrencode-LGPL-2.1.txt"
# Read from the archive once (it takes a few seconds), again only when the script changed.
third_party=$build/Qt-third-party.txt
if [ ! "$third_party" -nt scripts/qt-third-party-licences.py ]; then
  scripts/qt-third-party-licences.py "$vendor/qt6-base_6.4.2+dfsg.orig.tar.xz" "$third_party.new"
  mv "$third_party.new" "$third_party"
fi
cp "$third_party" "$stage/licences/Qt-third-party.txt"
# Text files as Windows' editors expect them.
for text in "$stage"/licences/*.txt; do sed -i 's/\r*$/\r/' "$text"; done

zip=$(realpath -m "$build/$name.zip")
rm -f "$zip"
(cd "$build/package" && TZ=UTC zip -q -9 -r -X "$zip" "$name")

setup=$(realpath -m "$build/velmo-terminal-$version-setup.exe")
makensis -V2 -DVERSION="$version" -DSOURCE="$(realpath "$stage")" -DOUTFILE="$setup" \
  -DICON="$(realpath "$build/windows/velmo-terminal.ico")" "$repo/cmake/windows/installer.nsi"

for made in "$zip" "$setup"; do
  printf '%s: %s bytes (%s MiB)\n' "$made" "$(stat -c %s "$made")" \
    "$(awk -v b="$(stat -c %s "$made")" 'BEGIN { printf "%.1f", b / 1048576 }')"
done
