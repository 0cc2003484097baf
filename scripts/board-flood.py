#!/usr/bin/env python3
"""Measures what a hostile board costs velmo-station.

Starts the board simulator with a fault mode and a station in a temporary folder (rigctld on
127.0.0.1), then for SECONDS asks rigctld's "f" every 100 ms and samples the station's
resident memory. Prints, per mode, the memory at rest (the same station against a good board),
the peak, the slowest "f", the station's log lines about bytes nobody asked for, and how long
SIGTERM took to end the station, sent in the middle of an exchange where the mode keeps one
going:

  babble       every command answered with endless short lines, at 9600 baud
  listflood    "L" answered with endless memory lines, as fast as the line takes them
  unsolicited  good replies, and 1 MB/s that nobody asked for between them

Exit code 0 when the peak stayed within 32 MiB of rest and SIGTERM ended the station within
1 s; 1 otherwise; 2 when the programs could not be started.

Usage: scripts/board-flood.py [--build DIR] [--sim PATH] [--seconds N] [MODE...]
(--sim measures an older station, whose own simulator lacks these modes, with this one's)
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
MODES = {"babble": 9600, "listflood": 0, "unsolicited": 0}
MEMORY_LIMIT = 32 * MIB
STOP_LIMIT = 1.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def ask_f(port, timeout):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"f\n")
            s.settimeout(timeout)
            s.recv(64)
    except OSError:
        return timeout
    return time.monotonic() - start


def run(build, sim_path, mode, baud, seconds):
    folder = tempfile.mkdtemp(prefix="board-flood-")
    station = os.path.join(folder, "velmo-station")
    subprocess.run(["cp", os.path.join(build, "velmo-station"), station], check=True)
    arguments = [sim_path or os.path.join(build, "velmo-sim")]
    if mode != "none":
        arguments += ["--fault", mode]
    if baud:
        arguments += ["--baud", str(baud)]
    sim = subprocess.Popen(arguments, stdout=subprocess.PIPE, text=True)
    device = sim.stdout.readline().strip()
    with open(os.path.join(folder, "comsetup.ini"), "w") as f:
        f.write(f"[ComPort]\nPort={device}\nBaudRate=9600\n")
    with open(os.path.join(folder, "setvelmo.cfg"), "w") as f:
        f.write("[Allgemein]\nAutoConnect=0\n")
    port = free_port()
    log = open(os.path.join(folder, "log"), "w+")
    program = subprocess.Popen([station, "--listen", str(port)], stderr=log, cwd=folder)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        peak = 0
        slowest = 0.0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            slowest = max(slowest, ask_f(port, 30.0))
            peak = max(peak, rss(program.pid))
            time.sleep(0.1)
        # In the middle of an exchange where the mode keeps one going: right after "f".
        asking = socket.create_connection(("127.0.0.1", port), timeout=5)
        asking.sendall(b"f\n")
        time.sleep(0.2)
        stopped_at = time.monotonic()
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(60)
            took = time.monotonic() - stopped_at
        except subprocess.TimeoutExpired:
            program.kill()
            took = float("inf")
        asking.close()
        log.seek(0)
        said = log.read().count("sendet ungefragt")
        return peak, slowest, said, took
    finally:
        if program.poll() is None:
            program.kill()
        sim.terminate()
        sim.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "..", "build", "bin"))
    parser.add_argument("--sim", help="the simulator to use (default: the build's)")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("modes", nargs="*", default=list(MODES))
    options = parser.parse_args()
    if not os.path.exists(os.path.join(options.build, "velmo-station")):
        print(f"board-flood: no velmo-station in {options.build}", file=sys.stderr)
        return 2
    rest, _, _, _ = run(options.build, options.sim, "none", 0, 3.0)
    print(f"at rest: {rest / MIB:.1f} MiB")
    print("| mode | rest | peak | slowest f | lines about unasked bytes | SIGTERM took |")
    print("|---|---|---|---|---|---|")
    failed = False
    for mode in options.modes:
        peak, slowest, said, took = run(options.build, options.sim, mode, MODES[mode],
                                       options.seconds)
        print(f"| {mode} | {rest / MIB:.1f} | {peak / MIB:.1f} | {slowest * 1000:.0f} ms | "
              f"{said} | {took * 1000:.0f} ms |", flush=True)
        if peak - rest > MEMORY_LIMIT or took > STOP_LIMIT:
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
