#!/usr/bin/env bash
# Builds the two Debian packages and checks them without touching the system: control data,
# contents, desktop integration, starts of the extracted programs (the station serving
# Hamlib's rigctl from the packaged simulator), and that apt would install both here with
# their dependencies met. Exits non-zero when any check fails.
#
#   scripts/test-package.sh          the build machine's packages, built in build-pkg, or
#                                    packed from the build folder VELMO_PKG_BUILD_DIR names
#                                    (scripts/test.sh packs its plain build's programs)
#   scripts/test-package.sh arm64    the packages scripts/build-cross.sh makes for arm64 or
#                                    armhf; their programs run under qemu-user
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

host_arch=$(dpkg --print-architecture)
arch=${1:-$host_arch}
app_id=io.github.velmoterminal.VelmoTerminal
version=$(sed -n 's/^project(VelmoTerminal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if [ "$arch" != "$host_arch" ]; then
  build=${VELMO_CROSS_BUILD_DIR:-build-cross-$arch}
  echo "== building the packages for $arch in $build"
  scripts/build-cross.sh "$arch" >/dev/null
else
  scripts/bootstrap.sh
  build=${VELMO_PKG_BUILD_DIR:-build-pkg}
  echo "== building the packages in $build"
  # A build folder made before keeps its flags. -O2 as Debian builds its packages; g++ 12 at
  # -O3 raises a false -Wrestrict on string concatenation (GCC bug 105329), which -Werror
  # turns into a failed build. RelWithDebInfo has the same -O2, and the package is stripped.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF \
      -DVELMO_FUZZ=OFF -DVELMO_SANITIZE=OFF >/dev/null
  fi
  grep -Eq '^VELMO_(SANITIZE|FUZZ):BOOL=ON' "$build/CMakeCache.txt" &&
    { echo "FAIL: $build is a sanitizer or fuzzing build; no package is made from it" >&2; exit 1; }
  cmake --build "$build" -j2
  rm -f "$build"/velmo-*.deb
  (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; exit 1; }
fi
station_deb=$build/velmo-station_$version-1_$arch.deb
terminal_deb=$build/velmo-terminal_$version-1_$arch.deb
for deb in "$station_deb" "$terminal_deb"; do
  [ -f "$deb" ] || { echo "FAIL: no $deb; found: $(ls "$build"/*.deb 2>/dev/null)" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
checks=0
check() { # check <description> <command>...: runs the command, counts the outcome
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@" >"$tmp/check.log" 2>&1; then
    echo "ok   $what"
  else
    failures=$((failures + 1))
    echo "FAIL $what"
    sed 's/^/     /' "$tmp/check.log" | head -n 20
  fi
}
# Each lister prints the offending entries; `none` fails when there are any.
none() { ! "$@" | grep .; }

# Package names in Depends, alternatives included, without versions.
depends_names() { dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed 's/^ *//; s/[ (:].*//' | sort -u; }
field_is() { # field_is <deb> <field> <value>
  [ "$(dpkg-deb -f "$1" "$2")" = "$3" ] || { echo "$2: '$(dpkg-deb -f "$1" "$2")', expected '$3'"; false; }
}
has_mail_address() { [[ $(dpkg-deb -f "$1" Maintainer) =~ \<[^@\>]+@[^\>]+\>$ ]]; }
has_long_description() { [ "$(dpkg-deb -f "$1" Description | wc -l)" -ge 3 ]; }
depends_on() { depends_names "$1" | grep -qx -- "$2"; }

for deb in "$station_deb" "$terminal_deb"; do
  name=$(basename "$deb" | cut -d_ -f1)
  echo "== control data of $name"
  check "$name: Version is $version-1" field_is "$deb" Version "$version-1"
  check "$name: Section is hamradio" field_is "$deb" Section hamradio
  check "$name: Architecture is $arch" field_is "$deb" Architecture "$arch"
  check "$name: Maintainer has a mail address" has_mail_address "$deb"
  check "$name: Description has a long part" has_long_description "$deb"
  for dep in libc6 libstdc++6 libqt6core6 libqt6network6 libqt6serialport6 libqt6httpserver6 \
             libqt6websockets6 libqrencode4 libasound2 libopus0; do
    check "$name: depends on $dep" depends_on "$deb" "$dep"
  done
done

# The station goes where there is no screen: nothing of a desktop may come with it.
desktop_dependencies() {
  depends_names "$station_deb" |
    grep -E '^(libqt6(gui|widgets|opengl|xcb|dbus)|qt6-(qpa|gtk|wayland)|libgl|libegl|libgles|libopengl|libx|libwayland|libfontconfig|libfreetype|fonts-|libdrm|mesa|libgbm|libxkb)' || true
}
check "velmo-station: Depends name no Qt Gui, Widgets, OpenGL, X or font package" none desktop_dependencies
check "velmo-terminal: depends on velmo-station of the same version" \
  grep -qx "velmo-station (= $version-1)" <(dpkg-deb -f "$terminal_deb" Depends | tr ',' '\n' | sed 's/^ *//')
# The xcb platform plugin is loaded at run time, so shlibdeps cannot see it: whichever
# package ships it must be among the dependencies by some other route.
xcb_owner=$(dpkg -S '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1 | sed 's/[:,].*//')
# qt6-translations-l10n carries Qt's German texts, which the window loads at run time.
for dep in libqt6gui6 libqt6widgets6 qt6-translations-l10n "${xcb_owner:-xcb-plugin-package-not-found}"; do
  check "velmo-terminal: depends on $dep" depends_on "$terminal_deb" "$dep"
done

echo "== contents"
dpkg-deb -c "$station_deb" >"$tmp/station.contents"
dpkg-deb -c "$terminal_deb" >"$tmp/terminal.contents"
has_entry() { awk '{print $6}' "$tmp/$1.contents" | grep -qx -- "./$2"; }
for path in usr/bin/velmo-station usr/bin/velmo-sim usr/lib/systemd/system/velmo-station@.service \
  usr/share/man/man1/velmo-station.1.gz usr/share/man/man1/velmo-sim.1.gz \
  usr/share/man/de/man1/velmo-station.1.gz usr/share/man/de/man1/velmo-sim.1.gz \
  usr/share/doc/velmo-station/copyright; do
  check "velmo-station contains /$path" has_entry station "$path"
done
page_module_entry() { awk '{print $6}' "$tmp/station.contents" | grep -Ex '\./usr/lib/([^/]*/)?velmo-terminal/velmo-page\.so'; }
check "velmo-station contains the page's module in /usr/lib/[<triplet>/]velmo-terminal/" page_module_entry
for path in usr/bin/velmo-terminal usr/share/applications/$app_id.desktop \
  usr/share/metainfo/$app_id.metainfo.xml usr/share/man/man1/velmo-terminal.1.gz \
  usr/share/man/de/man1/velmo-terminal.1.gz usr/share/doc/velmo-terminal/copyright; do
  check "velmo-terminal contains /$path" has_entry terminal "$path"
done
for size in 16 32 48 64 128 256; do
  check "velmo-terminal contains the ${size}px icon" has_entry terminal "usr/share/icons/hicolor/${size}x${size}/apps/velmo-terminal.png"
done
both_contents() { cat "$tmp/station.contents" "$tmp/terminal.contents"; }
files_in_both() { both_contents | awk '$1 !~ /^d/ {print $6}' | sort | uniq -d; }
not_root_owned() { both_contents | awk '$2 != "root/root"'; }
outside_usr() { both_contents | awk '{print $6}' | grep -Ev '^\./(usr(/.*)?)?$'; }
writable_by_others() { both_contents | awk '$1 ~ /^.....w|^........w/'; }
programs_not_755() { both_contents | grep -E '\./usr/bin/velmo-' | awk '$1 != "-rwxr-xr-x"'; }
check "no file is in both packages" none files_in_both
check "everything is owned by root" none not_root_owned
check "nothing outside /usr" none outside_usr
check "nothing is group- or world-writable" none writable_by_others
check "programs are executable by all" none programs_not_755

echo "== extracted copy"
root=$tmp/root
dpkg-deb -x "$station_deb" "$root"
dpkg-deb -x "$terminal_deb" "$root"
bin=$root/usr/bin
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
programs=("$bin/velmo-terminal" "$bin/velmo-station" "$bin/velmo-sim")
programs+=("$(find "$root/usr/lib" -name velmo-page.so -print -quit)")
# ldd knows the build machine's loader only; the target's lists a program's libraries itself
# (under qemu-user, through binfmt_misc).
libraries_of() {
  if [ "$arch" = "$host_arch" ]; then
    ldd "$1"
  else
    local loader
    loader=$(readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
    "$loader" --list "$1"
  fi
}
unstripped() { file -L "${programs[@]}" | grep -v ', stripped'; }
unresolved_libraries() { for p in "${programs[@]}"; do libraries_of "$p"; done | grep 'not found'; }
station_gui_libraries() { libraries_of "$bin/velmo-station" | grep -E 'libQt6(Gui|Widgets|OpenGL)|lib(GL|EGL|OpenGL|X11|xcb|fontconfig|freetype)\.'; }
check "programs are stripped" none unstripped
check "all shared libraries resolve" none unresolved_libraries
check "velmo-station loads no Qt Gui, Widgets, OpenGL, X or font library" none station_gui_libraries
if command -v groff >/dev/null; then
  man_warnings() { zcat "$root/usr/share/man/$1/$2.1.gz" | groff -man -ww -z 2>&1; }
  for page in velmo-terminal velmo-station velmo-sim; do
    check "man page $page renders cleanly" none man_warnings man1 "$page"
    check "German man page $page renders cleanly" none man_warnings de/man1 "$page"
  done
fi
# man picks the German page by the locale; the machine need not have that locale installed,
# so one is made for the check alone.
if command -v man >/dev/null && command -v localedef >/dev/null && mkdir -p "$tmp/locale" &&
  localedef -i de_DE -f UTF-8 "$tmp/locale/de_DE.UTF-8" >/dev/null 2>&1; then
  shown_in() { # shown_in <LANG> <page> <heading>: man's page in that locale has the heading
    env -u LC_ALL -u LANGUAGE -u LC_MESSAGES LOCPATH="$tmp/locale" LANG="$1" \
      MANPATH="$root/usr/share/man" MANWIDTH=80 man "$2" 2>&1 | grep -qx "$3"
  }
  for page in velmo-terminal velmo-station velmo-sim; do
    check "man $page is German in a German locale" shown_in de_DE.UTF-8 "$page" BEZEICHNUNG
    check "man $page is English otherwise" shown_in C.UTF-8 "$page" NAME
  done
fi
check "velmo-sim --help" "$bin/velmo-sim" --help
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
for program in velmo-terminal velmo-station; do
  check "$program --help without a display server" no_display "$bin/$program" --help
  check "$program --version without a display server" no_display "$bin/$program" --version
done
if command -v systemd-analyze >/dev/null; then
  unit_problems() {
    systemd-analyze verify --man=no --root="$root" \
      "$root/usr/lib/systemd/system/velmo-station@.service" 2>&1 | grep -v '^$'
  }
  check "systemd unit verifies" none unit_problems
fi
unit=$root/usr/lib/systemd/system/velmo-station@.service
check "systemd unit starts velmo-station" grep -qx 'ExecStart=/usr/bin/velmo-station' "$unit"
# Qt warns at every start of the station without a runtime folder of its own.
runtime_folder() {
  grep -qx 'RuntimeDirectory=.*' "$unit" && grep -qx 'Environment=XDG_RUNTIME_DIR=%t/.*' "$unit"
}
check "systemd unit gives the station a runtime folder" runtime_folder

echo "== starting the extracted programs"
mkdir -p "$tmp/work" "$tmp/config" "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
environment=(XDG_CONFIG_HOME="$tmp/config" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime")
stops_on_sigterm() { # stops_on_sigterm <pid>: SIGTERM, then exit status 0 within 5 s
  kill -TERM "$1" 2>/dev/null || return 1
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$1" 2>/dev/null && wait "$1"
}

(cd "$tmp/work" && exec env QT_QPA_PLATFORM=offscreen "${environment[@]}" "$bin/velmo-terminal") \
  >"$tmp/terminal.log" 2>&1 &
pid=$!
pids+=("$pid")
sleep 2
alive() { kill -0 "$1" 2>/dev/null || { echo "exited early; its output:"; cat "$2"; false; }; }
check "velmo-terminal still running after 2 s" alive "$pid" "$tmp/terminal.log"
check "velmo-terminal ends on SIGTERM" stops_on_sigterm "$pid"
check "display face written to the working folder" cmp resources/sevenseg.ttf "$tmp/work/sevenseg.ttf"

# The station against the packaged simulator, driven by Hamlib's client.
"$bin/velmo-sim" --link "$tmp/board" >"$tmp/sim.log" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do [ -e "$tmp/board" ] && break; sleep 0.1; done
# Outside /usr the settings stay beside the program.
printf '[ComPort]\nPort=%s\nBaudRate=9600\n' "$tmp/board" >"$bin/comsetup.ini"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
web=$(free_port)
while [ "$web" = "$port" ]; do web=$(free_port); done
start_station() {
  (cd "$tmp/work" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" \
    "$bin/velmo-station" "$@") >"$tmp/station.log" 2>&1 &
  pid=$!
  pids+=("$pid")
}
serves() { for _ in $(seq 100); do rigctl -m 2 -r "127.0.0.1:$port" f >/dev/null 2>&1 && return 0; sleep 0.1; done; false; }
tunes() { [ "$(rigctl -m 2 -r "127.0.0.1:$port" F 145512500 f)" = 145512500 ]; }
gui_mapped() { grep -Eo 'libQt6(Gui|Widgets)[^ ]*' "/proc/$pid/maps" | sort -u; }
# The page's module, and Qt's HTTP server and WebSockets with it, come only with the page.
page_mapped() { grep -Eo '[^ ]*(libQt6HttpServer|libQt6WebSockets|velmo-page)[^ ]*' "/proc/$pid/maps" | sort -u; }
module_mapped() { grep -q '/velmo-terminal/velmo-page\.so' "/proc/$pid/maps"; }
# Qt's HTTP server makes a TLS configuration as it is made, so only the page brings TLS.
tls_mapped() { grep -Eo '[^ ]*(libssl|libcrypto)\.so[^ ]*|[^ ]*/plugins/tls/[^ ]*' "/proc/$pid/maps" | sort -u; }

start_station --listen "$port"
check "velmo-station serves its port" serves
check "rigctl F 145512500 f through velmo-station prints 145512500" tunes
check "the station without the page has mapped no libQt6Gui or libQt6Widgets" none gui_mapped
check "the station without the page has mapped no libssl, libcrypto or TLS plugin" none tls_mapped
check "the station without the page has mapped no page module, HTTP server or WebSockets" none page_mapped
check "velmo-station without the page ends on SIGTERM with status 0" stops_on_sigterm "$pid"

start_station --listen "$port" --web "$web"
check "velmo-station with the page serves its port" serves
page_served() {
  /usr/bin/python3 - "$web" <<'PY'
import sys, urllib.request
base = "http://127.0.0.1:%s" % sys.argv[1]
page = urllib.request.urlopen(base + "/", timeout=5).read().decode()
font = urllib.request.urlopen(base + "/sevenseg.ttf", timeout=5).read()
sys.exit(0 if "seite.js" in page and len(font) > 1000 else 1)
PY
}
check "velmo-station serves the page and its face" page_served
check "velmo-station has loaded the page's module from the package's place" module_mapped
check "the station with the page has mapped no libQt6Gui or libQt6Widgets" none gui_mapped
check "velmo-station ends on SIGTERM with status 0" stops_on_sigterm "$pid"

echo "== installability"
# apt resolves the declared dependencies; `dpkg --dry-run -i` would pass even with one unmet.
check "apt-get install --simulate velmo-station" \
  apt-get install --simulate --no-install-recommends "$(realpath "$station_deb")"
# On another architecture's machine the window's cannot be resolved: Qt's translations are
# for all architectures but not marked Multi-Arch, so only the machine's own may satisfy them.
if [ "$arch" = "$host_arch" ]; then
  check "apt-get install --simulate velmo-station velmo-terminal" \
    apt-get install --simulate --no-install-recommends "$(realpath "$station_deb")" "$(realpath "$terminal_deb")"
fi

echo "== summary"
for deb in "$station_deb" "$terminal_deb"; do
  echo "package: $deb ($(du -k "$deb" | cut -f1) KiB, $(dpkg-deb -f "$deb" Installed-Size) KiB installed)"
  echo "Depends: $(dpkg-deb -f "$deb" Depends)"
done
echo "checks:  $((checks - failures)) of $checks passed, $((SECONDS - started)) s"
[ "$failures" -eq 0 ]
