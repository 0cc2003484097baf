#!/usr/bin/env bash
# Takes a screenshot of the main window connected to the board simulator, under Xvfb.
#   scripts/screenshot.sh [output.png]   (default docs/main-window.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/main-window.png}")
build=${VELMO_BUILD_DIR:-build}
cmake --build "$build" --target velmo-terminal velmo-sim >/dev/null

work=$(mktemp -d)
cleanup() {
    kill "${app:-}" "${sim:-}" "${xvfb:-}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private copy of the program, so its settings files point at this simulator only.
cp "$build/bin/velmo-terminal" "$work/"
"$build/bin/velmo-sim" --link "$work/board" --frequency 145.5000 > "$work/sim.out" &
sim=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
printf '[ComPort]\nPort=%s\nBaudRate=9600\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n' \
    "$work/board" > "$work/comsetup.ini"
printf '[Allgemein]\nScanPause=30\nAutoConnect=1\n' > "$work/setvelmo.cfg"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
(cd "$work" && DISPLAY=$display ./velmo-terminal) &
app=$!
window=""
for _ in $(seq 50); do
    window=$(DISPLAY=$display xdotool search --name 'KARDO Velmo Terminal' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "screenshot: the window did not appear" >&2; exit 1; }
# The window connects on its first activation; give it the focus and a moment to do so.
DISPLAY=$display xdotool windowactivate "$window" 2>/dev/null || DISPLAY=$display xdotool windowfocus "$window" || true
sleep 1.5
mkdir -p "$(dirname "$out")"
DISPLAY=$display import -window "$window" "$out"
echo "screenshot: $out"
