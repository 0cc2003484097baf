#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the test suite in an ordinary build (RelWithDebInfo: the packages' -O2, with debugging
#      data),
#   2. the same suite built by clang with AddressSanitizer and UndefinedBehaviorSanitizer, in
#      the build that holds the fuzz targets too,
#   3. every fuzz target of that build for a bounded time (VELMO_FUZZ_SECONDS, default 30),
#   4. the Debian packages made of the ordinary build's programs: built, checked, unpacked
#      into a scratch root and started,
#   5. for arm64 and armhf: the packages and the core's test program cross-built, the tests
#      and the packaged programs run under qemu-user, and for arm64 the README's recipe for
#      a Raspberry Pi, and the page and its receive audio in Chromium against the station.
#      VELMO_CROSS=0 leaves these out.
#   6. for Windows, when the cross-built Qt is in its cache or its prebuilt archive is in
#      ../shared/vendor/ (unpacked then, in seconds; building Qt, most of an hour, is never
#      done from here): the programs, the zip and the installer cross-built, the core's
#      tests, the window's captions and the station end to end under Wine. VELMO_WINDOWS=0
#      leaves it out.
# Any failure, crash or sanitizer report fails the run. Each stage's wall and CPU time is
# printed at the end, of a failed run too. The CPU time is what decides how long a machine
# with fewer cores takes.
#
# A test stage that passed before is not run again while all it depends on is byte for byte
# the same: the sources and every other file of the tree, the programs it tests and the
# installed packages (their versions). VELMO_RETEST=1 runs every stage all the same.
set -euo pipefail
cd "$(dirname "$0")/.."

cross=${VELMO_CROSS:-1}
windows=${VELMO_WINDOWS:-1}
jobs=$(nproc)
run_started=$SECONDS
stage_names=()
stage_seconds=()
stage_cpu=()
current=""
stage_began=$SECONDS
ticks=$(getconf CLK_TCK)
# CPU seconds of this script and every program it has waited for, from the kernel's own
# count (fields 14 to 17 of /proc/PID/stat), so it holds for whatever a stage starts.
cpu_seconds() {
  local stat
  stat=$(cut -d')' -f2- "/proc/$$/stat")
  awk -v t="$ticks" '{ print int(($12 + $13 + $14 + $15) / t) }' <<<"$stat"
}
run_cpu=$(cpu_seconds)
stage_cpu_began=$run_cpu
stage() { # stage <name>: ends the stage before, if any, and starts the next
  finish_stage
  current=$1
  stage_began=$SECONDS
  stage_cpu_began=$(cpu_seconds)
  printf '\n=== %s\n' "$current"
}
finish_stage() {
  if [ -n "$current" ]; then
    stage_names+=("$current")
    stage_seconds+=($((SECONDS - stage_began)))
    stage_cpu+=($(($(cpu_seconds) - stage_cpu_began)))
  fi
  current=""
}
report_times() {
  local status=$?
  finish_stage
  printf '\n=== stage times%s\n' "$( ((status == 0)) || echo " (the run FAILED in the last one)")"
  printf '  %-44s %6s %8s\n' "" "wall" "CPU"
  for i in "${!stage_names[@]}"; do
    printf '  %-44s %4d s %6d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_cpu[$i]}"
  done
  local total=$((SECONDS - run_started)) cpu=$(($(cpu_seconds) - run_cpu))
  printf '  %-44s %4d s %6d s (wall %d min %d s, CPU %d min %d s)\n' "all" "$total" "$cpu" \
    $((total / 60)) $((total % 60)) $((cpu / 60)) $((cpu % 60))
}
trap report_times EXIT

# One hash of the tree's files (tracked, and untracked but not ignored), the named build
# outputs and the installed packages' versions.
inputs_key() { # inputs_key <build output>...
  {
    git ls-files -z --cached --others --exclude-standard | xargs -0 sha256sum 2>/dev/null || true
    find "$@" -type f -print0 2>/dev/null | sort -z | xargs -0 sha256sum
    dpkg-query -W -f='${Package}:${Architecture} ${Version}\n'
  } | sha256sum | cut -d' ' -f1
}
unless_passed() { # unless_passed <stamp> <key> <command>...: the command, unless it passed with key
  local stamp=$1 key=$2
  shift 2
  if [ "${VELMO_RETEST:-0}" != 1 ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    echo "passed before on the same files, programs and packages; not run again (VELMO_RETEST=1)"
    return 0
  fi
  rm -f "$stamp"
  "$@"
  mkdir -p "$(dirname "$stamp")"
  echo "$key" >"$stamp"
}

qt_windows=${VELMO_QT_WINDOWS:-$HOME/.cache/velmo/qt-6.4.2-mingw64}
if [ "$windows" = 1 ] && ! VELMO_QT_WINDOWS=$qt_windows scripts/build-qt-windows.sh --check &&
  [ ! -f "${VELMO_VENDOR_DIR:-../shared/vendor}/qt-6.4.2-mingw64-built.tar.xz" ]; then
  windows=0
  windows_skipped="Windows: skipped, no cross-built Qt with today's options in $qt_windows and no prebuilt archive in ../shared/vendor/ (scripts/build-qt-windows.sh builds it)"
fi

stage "install what is missing"
scripts/bootstrap.sh
if [ "$cross" = 1 ]; then scripts/bootstrap.sh cross; fi
if [ "$windows" = 1 ]; then scripts/bootstrap.sh windows; fi

stage "build"
build=${VELMO_BUILD_DIR:-build}
# On: a build folder that scripts/run.sh made first has the tests and benchmarks off.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=ON \
  -DVELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs"

stage "test"
unless_passed "$build/passed/test" "$(inputs_key "$build/bin" "$build/tests")" \
  ctest --test-dir "$build" --output-on-failure -j"$jobs"

stage "build with sanitizers and the fuzz targets"
# One build for both: the fuzz targets need ASan and UBSan anyway, and the coverage hooks they
# add to the unit's libraries change nothing the tests see.
san=${VELMO_SAN_BUILD_DIR:-build-san}
CC=clang CXX=clang++ cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMO_FUZZ=ON -DVELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$san" -j"$jobs"

stage "test with sanitizers"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unless_passed "$san/passed/test" "$(inputs_key "$san/bin" "$san/tests")" \
  ctest --test-dir "$san" --output-on-failure -j"$jobs"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

stage "fuzz"
unless_passed "$san/passed/fuzz" "$(inputs_key "$san/bin")" \
  env VELMO_FUZZ_BUILD_DIR="$san" VELMO_FUZZ_JOBS="$jobs" scripts/fuzz.sh

stage "package"
unless_passed "$build/passed/package" "$(inputs_key "$build/bin")" \
  env VELMO_PKG_BUILD_DIR="$build" scripts/test-package.sh

if [ "$cross" = 1 ]; then
  qemu_excluded='^(StationProgram|StationHandOver|SettingsCrash|TokenFile|StationToken|WindowPage|WindowSiege)\.'
  qemu_excluded+='|^(StationHostileBoard|StationModule|ProgramHelp|AudioProgram|ScanProgram|StationMemories)\.'
  qemu_excluded+='|^PageSettings\.ServesHttpsWithTheNamedCertificateAndKey$'
  qemu_excluded+='|^PageSiege\.HttpsConnectionsCountAndAreBoundedFromTheAccept$'
  for arch in arm64 armhf; do
    stage "$arch: cross build"
    scripts/build-cross.sh "$arch" >/dev/null

    cross_build=build-cross-$arch
    key=$(inputs_key "$cross_build/bin" "$cross_build/tests")
    stage "$arch: core tests under qemu"
    # Left out, each for the same reason: it starts a program through QProcess, which Qt 6.4
    # does with clone(CLONE_VM | CLONE_VFORK | CLONE_PIDFD), and Debian 12's qemu-user (7.2)
    # refuses that clone with EINVAL. The programs themselves run under qemu in the next
    # stages: the packaged station and simulator, rigctl through the station, the page.
    unless_passed "$cross_build/passed/test" "$key" \
      ctest --test-dir "$cross_build" -L velmo-core-tests --output-on-failure -j"$jobs" \
      --timeout 120 -E "$qemu_excluded"

    stage "$arch: package"
    unless_passed "$cross_build/passed/package" "$key" scripts/test-package.sh "$arch"

    if [ "$arch" = arm64 ]; then
      stage "$arch: the README's Pi recipe"
      # Its package and station under qemu-user, the build machine's simulator and rigctl.
      unless_passed "$cross_build/passed/recipe" "$(inputs_key "$cross_build/bin" "$build/bin")" \
        /usr/bin/python3 tests/readme_recipes.py --bin "$build/bin" --cross-build "$cross_build" \
        pi-build pi
    fi

    if [ "$arch" = arm64 ]; then
      stage "$arch: the station's page in Chromium"
      unless_passed "$cross_build/passed/page" "$(inputs_key "$cross_build/bin" "$build/bin")" \
        /usr/bin/python3 tests/browser/web_page_test.py --face station \
        "$cross_build/bin/velmo-station" "$build/bin/velmo-sim"

      stage "$arch: the station's audio in Chromium"
      # Captured under qemu from ALSA's file plugin, which the test feeds through a FIFO, as
      # on this machine; both of the page's paths.
      unless_passed "$cross_build/passed/audio" "$(inputs_key "$cross_build/bin" "$build/bin")" \
        /usr/bin/python3 tests/browser/page_audio_test.py \
        "$cross_build/bin/velmo-station" "$build/bin/velmo-sim"
    fi
  done
fi

if [ -n "${windows_skipped:-}" ]; then
  echo "$windows_skipped"
elif [ "$windows" = 1 ]; then
  stage "windows: Qt for Windows"
  # Building Qt takes most of an hour: that is for scripts/build-qt-windows.sh, by hand. An
  # archive made with other Qt options than today's does not fit, and is not built here.
  if ! VELMO_QT_WINDOWS=$qt_windows scripts/build-qt-windows.sh --unpack-only; then
    echo "Windows: skipped, the prebuilt archive in ../shared/vendor/ was made with other Qt options than today's (scripts/build-qt-windows.sh builds it)"
  else
    stage "windows: cross build, zip and installer"
    windows_build=${VELMO_WINDOWS_BUILD_DIR:-build-windows}
    VELMO_JOBS=$jobs scripts/build-windows.sh

    stage "windows: tests under Wine"
    unless_passed "$windows_build/passed/test" \
      "$(inputs_key "$windows_build/bin" "$windows_build/package" "$build/bin")" \
      env VELMO_BUILD_DIR="$build" scripts/test-windows.sh
  fi
fi
finish_stage
