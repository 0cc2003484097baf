#!/usr/bin/env bash
# Runs the Windows programs that scripts/build-windows.sh made, under Wine (wine64), in a
# scratch prefix of their own (build-windows/wine-prefix):
#   1. velmo-core-tests.exe, the core's tests that need no board, and velmo-window-tests.exe,
#      the window's (the about box, the pictures, the captions, the settings dialog) on an Xvfb
#      display, its captions once more on the windows platform with Wine's fonts and in a
#      second prefix without them (build-windows/wine-prefix-bare);
#   2. the station end to end (tests/windows/station_test.py): the Linux velmo-sim on a
#      pseudo-terminal mapped to COM5, velmo-station.exe --listen from the unpacked zip, rigctl
#      through it, Ctrl+C, Ctrl+Break and closing its console; "F" timed beside the Linux
#      station;
#   3. the window end to end on an Xvfb display (tests/windows/window_test.py): connecting
#      with the board's identification in the status bar, Setzen, memory 3, Geräte Info, the
#      about box's picture, the settings dialog (its files compared with the Linux window's),
#      Alt+F4;
#   4. the installer (tests/windows/installer_test.py): installed silently, the installed
#      station with its settings in %APPDATA%, uninstalled silently.
#   VELMO_WINDOWS_SCREENSHOTS=folder saves the window's and the dialog's pictures there.
#
#   VELMO_WINDOWS_BUILD_DIR   the Windows build (default build-windows)
#   VELMO_BUILD_DIR           the Linux build with velmo-sim and velmo-station (default build)
#   VELMO_QT_WINDOWS          the cross-built Qt (default ~/.cache/velmo/qt-6.4.2-mingw64)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

build=${VELMO_WINDOWS_BUILD_DIR:-build-windows}
linux_build=${VELMO_BUILD_DIR:-build}
qt=${VELMO_QT_WINDOWS:-$HOME/.cache/velmo/qt-6.4.2-mingw64}
triple=x86_64-w64-mingw32
export VELMO_WINE=/usr/lib/wine/wine64
export WINEPREFIX=$repo/$build/wine-prefix WINEARCH=win64 WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver64

for needed in "$build/bin/velmo-core-tests.exe" "$linux_build/bin/velmo-sim" \
  "$linux_build/bin/velmo-station" "$linux_build/bin/velmo-terminal"; do
  if [ ! -x "$needed" ]; then
    echo "test-windows: $needed is missing (scripts/build-windows.sh, a Linux build)" >&2
    exit 1
  fi
done

# A prefix without Mono and Gecko, which nothing here needs and which would be downloaded.
prepare_prefix() { # prepare_prefix <prefix>
  if [ ! -f "$1/system.reg" ]; then
    echo "test-windows: preparing the Wine prefix $1"
    WINEPREFIX=$1 WINEDLLOVERRIDES="mscoree,mshtml=" "$VELMO_WINE" wineboot --init >/dev/null 2>&1
    WINEPREFIX=$1 "$wineserver" -w
  fi
}
prepare_prefix "$WINEPREFIX"
# Wine's own fonts (fonts-wine: Tahoma, MS Sans Serif ...) where Windows keeps its fonts:
# Debian's Wine 8 looks for them in /usr/share/wine/../fonts and so never finds them, and the
# window would be drawn in the host's faces only.
cp -u /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
# And one without them, as a Windows that lacks every face the window asks for.
bare_prefix=$repo/$build/wine-prefix-bare
prepare_prefix "$bare_prefix"
# The server started here, so that what it prints (Debian's dumps its objects when it is
# stopped) goes nowhere; it stays for the whole run and is stopped at the end.
"$wineserver" -p >/dev/null 2>&1 || true # one may run already
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

windows_path() { echo "Z:${1//\//\\}"; }

echo "=== velmo-core-tests.exe under Wine"
# Qt's and the MinGW runtime's DLLs from where they were built; the test program and its
# helper, velmo-ini-writer.exe, stay in the build's bin folder.
# Not for the programs from the package below: they must find every DLL in it.
test_dlls="$(windows_path "$qt/bin");$(windows_path "/usr/lib/gcc/$triple/12-posix");$(windows_path "/usr/$triple/lib")"
WINEPATH=$test_dlls "$VELMO_WINE" "$build/bin/velmo-core-tests.exe" \
  --gtest_brief=1

# Each on a server of its own: a running one keeps its desktop (explorer.exe) on the display
# of the step before, which has closed since, and every new window would wait for it.
fresh_server() { # fresh_server <prefix>: the prefix's server stopped, and a quiet one started
  WINEPREFIX=$1 "$wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX=$1 "$wineserver" -w
  WINEPREFIX=$1 "$wineserver" -p >/dev/null 2>&1 || true
}
echo "=== velmo-window-tests.exe under Wine"
fresh_server "$WINEPREFIX"
# Qt Gui under Wine needs a display even for the offscreen platform (which the test program
# chooses itself). On Windows the offscreen platform knows only the fonts in one folder,
# none by default, and draws every letter as a square box as wide as high: the labels would
# outgrow the about box. So Debian's DejaVu fonts, as the Linux tests get through
# fontconfig. Wine passes no QT_ variables on; it passes WINEQT_ ones as QT_.
# Left out here, with its reason:
#   StableNamesFollowThePortsTheyLeadTo: Linux's /dev/serial/by-id; Windows has none.
windows_excluded=SettingsTest.StableNamesFollowThePortsTheyLeadTo
WINEPATH=$test_dlls WINEQT_QPA_FONTDIR=$(windows_path /usr/share/fonts/truetype/dejavu) \
  xvfb-run -a -s "-screen 0 1024x768x24" \
  "$VELMO_WINE" "$build/bin/velmo-window-tests.exe" --gtest_brief=1 \
  "--gtest_filter=-$windows_excluded"

echo "=== velmo-window-tests.exe: the captions in Windows' own fonts, under Wine"
# The captions tests again on the windows platform, which draws with Windows' own fonts (GDI),
# as the programs do: in the prefix with Wine's fonts, and in the one without.
for prefix in "$WINEPREFIX" "$bare_prefix"; do
  echo "in $prefix"
  fresh_server "$prefix"
  WINEPREFIX=$prefix WINEPATH=$test_dlls WINEQT_QPA_PLATFORM=windows \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    "$VELMO_WINE" "$build/bin/velmo-window-tests.exe" --gtest_brief=1 '--gtest_filter=Captions.*'
done
WINEPREFIX=$bare_prefix "$wineserver" -k >/dev/null 2>&1 || true
fresh_server "$WINEPREFIX"

echo "=== velmo-station.exe under Wine against velmo-sim"
package=$(find "$build/package" -mindepth 1 -maxdepth 1 -type d -name 'velmo-terminal-*-windows-x64')
/usr/bin/python3 tests/windows/station_test.py "$package" "$linux_build/bin/velmo-sim" \
  "$(realpath "$build/bin/velmo-console-event.exe")" "$linux_build/bin/velmo-station"

echo "=== velmo-terminal.exe under Wine against velmo-sim"
fresh_server "$WINEPREFIX"
/usr/bin/python3 tests/windows/window_test.py "$package" "$linux_build/bin/velmo-sim" \
  "$linux_build/bin/velmo-terminal" ${VELMO_WINDOWS_SCREENSHOTS:+"$VELMO_WINDOWS_SCREENSHOTS"}

echo "=== the installer under Wine"
# Not on a fresh server: the first program of a server starts Wine's own services, which
# would keep the installer's output pipes open, and its test would wait for them for ever.
/usr/bin/python3 tests/windows/installer_test.py "$(ls "$build"/velmo-terminal-*-setup.exe)" \
  "$linux_build/bin/velmo-sim"
