#!/usr/bin/env bash
# Builds the Debian package and checks it without touching the system: control data,
# contents, desktop integration, a start of the extracted program, and that dpkg would
# install it here with its dependencies met. Exits non-zero when any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

scripts/bootstrap.sh

build=${VELMO_PKG_BUILD_DIR:-build-pkg}
app_id=io.github.velmoterminal.VelmoTerminal
version=$(sed -n 's/^project(VelmoTerminal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== building the package in $build"
# -O2 as Debian builds its packages; g++ 12 at -O3 raises a false -Wrestrict on string
# concatenation (GCC bug 105329), which -Werror turns into a failed build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF -DVELMO_FUZZ=OFF -DVELMO_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2
rm -f "$build"/velmo-terminal_*.deb
(cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/velmo-terminal_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: expected one package in $build, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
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

echo "== control data"
control_field() { dpkg-deb -f "$deb" "$1"; }
field_is() { [ "$(control_field "$1")" = "$2" ] || { echo "$1: '$(control_field "$1")', expected '$2'"; false; }; }
check "Package is velmo-terminal" field_is Package velmo-terminal
check "Version is $version-1" field_is Version "$version-1"
check "Section is hamradio" field_is Section hamradio
check "Architecture is the machine's" field_is Architecture "$(dpkg --print-architecture)"
has_mail_address() { [[ $(control_field Maintainer) =~ \<[^@\>]+@[^\>]+\>$ ]]; }
has_long_description() { [ "$(control_field Description | wc -l)" -ge 3 ]; }
check "Maintainer has a mail address" has_mail_address
check "Description has a long part" has_long_description

# Package names in Depends, alternatives included, without versions.
depends=$(control_field Depends)
depends_names=$(tr ',|' '\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//' | sort -u)
# The xcb platform plugin is loaded at run time, so shlibdeps cannot see it: whichever
# package ships it must be among the dependencies by some other route.
xcb_owner=$(dpkg -S '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1 | sed 's/[:,].*//')
# qt6-translations-l10n carries Qt's German texts, which the program loads at run time.
for dep in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 \
  qt6-translations-l10n; do
  check "Depends on $dep" grep -qx -- "$dep" <<<"$depends_names"
done
check "Depends on ${xcb_owner:-the package with the xcb plugin} (xcb plugin)" \
  grep -qx -- "${xcb_owner:-xcb-plugin-package-not-found}" <<<"$depends_names"

echo "== contents"
dpkg-deb -c "$deb" >"$tmp/contents"
has_entry() { awk '{print $6}' "$tmp/contents" | grep -qx -- "./$1"; }
for path in usr/bin/velmo-terminal usr/bin/velmo-sim \
  usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml \
  usr/share/man/man1/velmo-terminal.1.gz usr/share/man/man1/velmo-sim.1.gz \
  usr/share/doc/velmo-terminal/copyright; do
  check "contains /$path" has_entry "$path"
done
check "contains the headless station's systemd unit" has_entry "usr/lib/systemd/system/velmo-terminal@.service"
for size in 16 32 48 64 128 256; do
  check "contains the ${size}px icon" has_entry "usr/share/icons/hicolor/${size}x${size}/apps/velmo-terminal.png"
done
# Each lister prints the offending entries; `none` fails when there are any.
none() { ! "$@" | grep .; }
not_root_owned() { awk '$2 != "root/root"' "$tmp/contents"; }
outside_usr() { awk '{print $6}' "$tmp/contents" | grep -Ev '^\./(usr(/.*)?)?$'; }
writable_by_others() { awk '$1 ~ /^.....w|^........w/' "$tmp/contents"; }
programs_not_755() { grep -E '\./usr/bin/velmo-(terminal|sim)$' "$tmp/contents" | awk '$1 != "-rwxr-xr-x"'; }
check "everything is owned by root" none not_root_owned
check "nothing outside /usr" none outside_usr
check "nothing is group- or world-writable" none writable_by_others
check "programs are executable by all" none programs_not_755

echo "== extracted copy"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
programs=("$root/usr/bin/velmo-terminal" "$root/usr/bin/velmo-sim")
unstripped() { file -L "${programs[@]}" | grep -v ', stripped'; }
unresolved_libraries() { ldd "${programs[@]}" | grep 'not found'; }
check "programs are stripped" none unstripped
check "all shared libraries resolve" none unresolved_libraries
if command -v groff >/dev/null; then
  man_warnings() { zcat "$root/usr/share/man/man1/$1.1.gz" | groff -man -ww -z 2>&1; }
  for page in velmo-terminal velmo-sim; do
    check "man page $page renders cleanly" none man_warnings "$page"
  done
fi
check "velmo-sim --help" "$root/usr/bin/velmo-sim" --help
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
check "velmo-terminal --help without a display server" no_display "$root/usr/bin/velmo-terminal" --help
check "velmo-terminal --version without a display server" no_display "$root/usr/bin/velmo-terminal" --version
if command -v systemd-analyze >/dev/null; then
  unit_problems() {
    systemd-analyze verify --man=no --root="$root" \
      "$root/usr/lib/systemd/system/velmo-terminal@.service" 2>&1 | grep -v '^$'
  }
  check "systemd unit verifies" none unit_problems
fi
# Qt warns at every start of the station without a runtime folder of its own.
runtime_folder() {
  grep -qx 'RuntimeDirectory=.*' "$1" && grep -qx 'Environment=XDG_RUNTIME_DIR=%t/.*' "$1"
}
check "systemd unit gives the station a runtime folder" \
  runtime_folder "$root/usr/lib/systemd/system/velmo-terminal@.service"

echo "== starting the extracted program"
mkdir -p "$tmp/work" "$tmp/config" "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
(cd "$tmp/work" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config" HOME="$tmp/home" \
  XDG_RUNTIME_DIR="$tmp/runtime" exec "$root/usr/bin/velmo-terminal") >"$tmp/run.log" 2>&1 &
pid=$!
sleep 2
alive() { kill -0 "$pid" 2>/dev/null || { echo "exited early; its output:"; cat "$tmp/run.log"; false; }; }
check "program still running after 2 s" alive
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
stopped() { ! kill -0 "$pid" 2>/dev/null; }
check "program ends on SIGTERM" stopped
wait "$pid" 2>/dev/null || true
pid=
check "display face written to the working folder" cmp resources/sevenseg.ttf "$tmp/work/sevenseg.ttf"

echo "== installability"
# apt resolves the declared dependencies; `dpkg --dry-run -i` would pass even with one unmet.
check "apt-get install --simulate" apt-get install --simulate --no-install-recommends "$(realpath "$deb")"

echo "== summary"
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB, $(dpkg-deb -f "$deb" Installed-Size) KiB installed)"
echo "Depends: $depends"
echo "checks:  $((checks - failures)) of $checks passed, $((SECONDS - started)) s"
[ "$failures" -eq 0 ]
