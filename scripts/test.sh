#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the test suite in an ordinary build,
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. every fuzz target for a bounded time (VELMO_FUZZ_SECONDS, default 30),
#   4. the Debian package: built, checked, unpacked into a scratch root and started.
# Any failure, crash or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "build and test"
build=${VELMO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
asan=${VELMO_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_SANITIZE=ON \
    -DVELMO_BUILD_BENCH=OFF
cmake --build "$asan" -j"$jobs"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$asan" --output-on-failure -j"$jobs"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

step "fuzz"
scripts/fuzz.sh

step "package"
scripts/test-package.sh
