#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while on a copy of its seed
# corpus. Fails when any target reports a crash, a broken invariant, a leak or a sanitizer
# finding; reproducers and logs are then kept in the build folder, never in the repository.
#
#   scripts/fuzz.sh                   all targets, 30 s each
#   scripts/fuzz.sh fuzz_inifile      only the named targets
#   VELMO_FUZZ_SECONDS=300 VELMO_FUZZ_BUILD_DIR=/tmp/fz scripts/fuzz.sh
#   VELMO_FUZZ_JOBS=2 scripts/fuzz.sh two targets at a time, each on a core of its own
# A build folder made before keeps its options: scripts/test.sh fuzzes in its sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scripts/bootstrap.sh

build=${VELMO_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${VELMO_FUZZ_SECONDS:-30}
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_reply fuzz_teiletext fuzz_integer fuzz_readback fuzz_inifile fuzz_rigctl fuzz_page
    fuzz_memorycsv)
fi

jobs=${VELMO_FUZZ_JOBS:-1}
started=$(date +%s)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMO_FUZZ=ON -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF >/dev/null
fi
grep -q '^VELMO_FUZZ:BOOL=ON' "$build/CMakeCache.txt" ||
  { echo "fuzz.sh: $build is no fuzzing build (VELMO_FUZZ is off there)" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]}" -j2
build=$(cd "$build" && pwd)

# Working corpora, logs and the files fuzz_inifile writes live here. A RAM disk spares the
# settings writes their disk syncs, which would otherwise cost most of that target's speed.
tmp_parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_parent=/dev/shm; fi
work=$(mktemp -d "$tmp_parent/velmo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt's libraries keep no frame pointers, so full allocation stacks walked through them come out
# different every time: ASan's store of stacks then grows without end and costs half the
# speed. Short stacks avoid that; rerun a reproducer by hand for the full ones.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=3}
findings="$build/fuzz-findings"
# run_target <target>: fuzzes one target and leaves its result line in its work folder.
run_target() {
  local target=$1
  local corpus="$work/$target/corpus"
  local artifacts="$work/$target/artifacts"
  local log="$work/$target/log"
  mkdir -p "$corpus" "$artifacts" "$work/$target/tmp"
  cp "$repo/fuzz/corpus/$target/"* "$corpus/"

  local rc=0
  (cd "$work/$target" && TMPDIR="$work/$target/tmp" "$build/bin/$target" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus") >"$log" 2>&1 || rc=$?

  local runs speed cov result
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  # A finding always ends the run with a non-zero status; the report lines are a second net.
  if ((rc == 0)) && ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken' "$log"; then
    result=$(printf '%-15s ok      %9s runs %7s exec/s  cov %s' "$target" "${runs:-?}" "${speed:-?}" "${cov:-?}")
  else
    local kept="$findings/$target" what
    rm -rf "$kept" && mkdir -p "$kept"
    cp "$log" "$kept/log"
    cp "$artifacts/"* "$kept/" 2>/dev/null || true
    what=$(grep -m1 -oE 'invariant broken: .*|ERROR: [A-Za-z]+: [^ ]+( [^ ]+)?|runtime error: .*' "$log" || echo "exit status $rc")
    result=$(printf '%-15s FAILED  %s; log and reproducer in %s' "$target" "$what" "$kept")
  fi
  echo "$result" >"$work/$target/result"
  echo "$result"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
results=()
for target in "${targets[@]}"; do
  results+=("$(cat "$work/$target/result" 2>/dev/null || echo "$target FAILED  no result")")
  [[ ${results[-1]} == *" ok "* ]] || failed=1
done

echo
echo "fuzzing ${#targets[@]} target(s) for ${seconds} s each, $jobs at a time, took $(($(date +%s) - started)) s in all:"
printf '  %s\n' "${results[@]}"
exit "$failed"
