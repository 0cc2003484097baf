#!/usr/bin/env python3
"""The window's start under Wine beside the Linux window, in turn: from starting the program
to its window mapped on an Xvfb display (polled every 5 ms with xdotool), and Wine's own
start for comparison (velmo-station.exe --version, to its exit). Each program runs from a
folder of its own with its settings, not connected (AutoConnect=0).

windows_start.py PACKAGE_FOLDER LINUX_VELMO_TERMINAL [ROUNDS]
The environment names the prepared Wine prefix (WINEPREFIX); scripts/test-windows.sh makes it.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
import velmo_harness as h  # noqa: E402
from web_page_test import Display  # noqa: E402

WINE = os.environ.get("VELMO_WINE", "/usr/lib/wine/wine64")


def until_mapped(display, command, folder):
    environment = dict(display.environment())
    environment.pop("QT_QPA_PLATFORM", None)
    began = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not display.find(r"Velmo Terminal V\."):
            if process.poll() is not None or time.perf_counter() - began > 60:
                raise h.Failure(f"{command} showed no window")
            time.sleep(0.005)
        return (time.perf_counter() - began) * 1000
    finally:
        process.terminate()
        process.wait(30)


def main(package, linux_terminal, rounds="5"):
    display = Display()
    times = {"Windows window under Wine": [], "Linux window": [],
             "Wine's start and end of velmo-station.exe --version": []}
    try:
        with tempfile.TemporaryDirectory(prefix="velmo-start-") as scratch:
            windows = os.path.join(scratch, "windows")
            shutil.copytree(package, windows)
            linux = os.path.join(scratch, "linux")
            os.mkdir(linux)
            shutil.copy(linux_terminal, linux)
            for folder in (windows, linux):
                h.write_settings(folder, "COM9")
                with open(os.path.join(folder, "setvelmo.cfg"), "w") as cfg:
                    cfg.write("[Allgemein]\nScanPause=30\nAutoConnect=0\n")
            # One start each first, not counted: the face is written, caches are filled.
            until_mapped(display, [WINE, "velmo-terminal.exe"], windows)
            until_mapped(display, [os.path.join(linux, "velmo-terminal")], linux)
            for _ in range(int(rounds)):
                times["Windows window under Wine"].append(
                    until_mapped(display, [WINE, "velmo-terminal.exe"], windows))
                times["Linux window"].append(
                    until_mapped(display, [os.path.join(linux, "velmo-terminal")], linux))
                began = time.perf_counter()
                subprocess.run([WINE, "velmo-station.exe", "--version"], cwd=windows,
                               capture_output=True, check=True, timeout=60)
                times["Wine's start and end of velmo-station.exe --version"].append(
                    (time.perf_counter() - began) * 1000)
    finally:
        display.stop()
    for name, values in times.items():
        print(f"{name}: median {statistics.median(values):.0f} ms "
              f"(min {min(values):.0f}, max {max(values):.0f}, {len(values)} runs)")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except h.Failure as failure:
        sys.exit(f"FAILED: {failure}")
