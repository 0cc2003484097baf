#!/usr/bin/env bash
# Installs what is missing, builds, starts the board simulator and the program connected to it.
# Closing the program stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh run

build=${VELMO_BUILD_DIR:-build}
# A first build leaves the tests and benchmarks out, whose libraries only scripts/test.sh
# installs; a build folder made before keeps its options (scripts/test.sh turns them on).
options=()
[ -f "$build/CMakeCache.txt" ] || options=(-DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
cmake --build "$build" -j"$(nproc)" --target velmo-terminal velmo-station velmo-sim

bin=$(cd "$build/bin" && pwd)
link="$bin/velmo-board"
"$bin/velmo-sim" --link "$link" > "$bin/velmo-sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$bin/velmo-sim.out" ] && break; sleep 0.1; done
echo "board simulator on $(head -n 1 "$bin/velmo-sim.out"), reachable as $link"

# First start: point the program at the simulator and let it connect by itself.
[ -e "$bin/comsetup.ini" ] || printf '[ComPort]\nPort=%s\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n' "$link" > "$bin/comsetup.ini"
[ -e "$bin/setvelmo.cfg" ] || printf '[Allgemein]\nScanPause=30\nAutoConnect=1\n' > "$bin/setvelmo.cfg"

# Started in its own folder, where it writes its display face, not into the tree.
cd "$bin"
./velmo-terminal "$@"
