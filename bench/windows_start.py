#!/usr/bin/env python3
"""The window's start under Wine beside the Linux window, in turn: from starting the program
to its window mapped on an Xvfb display (polled every 5 ms with xdotool) and on to its first
paint (the status bar's yellow in the window's pixels, polled with xwd), and Wine's own start
for comparison (velmo-station.exe --version, to its exit). Each program runs from a folder of
its own with its settings, not connected (AutoConnect=0).

windows_start.py PACKAGE_FOLDER LINUX_VELMO_TERMINAL [ROUNDS]
The environment names the prepared Wine prefix (WINEPREFIX); scripts/test-windows.sh makes it.
"""

import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

for folder in ("browser", "windows"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    folder))
import velmo_harness as h  # noqa: E402
from web_page_test import Display  # noqa: E402
from window_test import CLIENT_SIZE, client_offset  # noqa: E402

WINE = os.environ.get("VELMO_WINE", "/usr/lib/wine/wine64")
STATUS_POINT = (100, 267)  # in the status bar's first panel, yellow once painted


def pixel(display, window, x, y):
    """The colour (r, g, b) of one pixel of a window, from xwd's dump (24-bit TrueColor)."""
    dump = subprocess.run(["xwd", "-id", window, "-silent"], env=display.environment(),
                          capture_output=True, timeout=30).stdout
    if len(dump) < 100:
        return None
    header = struct.unpack(">25I", dump[:100])
    header_size, bytes_per_line, colours = header[0], header[12], header[19]
    byte_order, masks = header[7], header[14:17]
    width, height = header[4], header[5]
    if not (0 <= x < width and 0 <= y < height):
        return None
    offset = header_size + colours * 12 + y * bytes_per_line + x * 4
    value = struct.unpack("<I" if byte_order == 0 else ">I", dump[offset:offset + 4])[0]
    return tuple((value & mask) >> ((mask & -mask).bit_length() - 1) for mask in masks)


def is_yellow(colour):
    return colour is not None and colour[0] > 200 and colour[1] > 200 and colour[2] < 60


def until_painted(display, command, folder):
    """Milliseconds from the start to the window mapped, and to its first paint."""
    environment = dict(display.environment())
    environment.pop("QT_QPA_PLATFORM", None)
    began = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def waited(what):
        if process.poll() is not None or time.perf_counter() - began > 60:
            raise h.Failure(f"{command} showed no {what}")
        return (time.perf_counter() - began) * 1000

    try:
        while not (window := display.find(r"Velmo Terminal V\.")):
            waited("window")
            time.sleep(0.005)
        mapped = waited("window")
        left, top = client_offset(display, window, CLIENT_SIZE)
        point = STATUS_POINT[0] + left, STATUS_POINT[1] + top
        while not is_yellow(pixel(display, window, *point)):
            waited("paint")
        return mapped, waited("paint")
    finally:
        process.terminate()
        process.wait(30)


def main(package, linux_terminal, rounds="5"):
    display = Display()
    times = {"Windows window under Wine, mapped": [], "Windows window under Wine, painted": [],
             "Linux window, mapped": [], "Linux window, painted": [],
             "Wine's start and end of velmo-station.exe --version": []}
    try:
        with tempfile.TemporaryDirectory(prefix="velmo-start-") as scratch:
            windows = os.path.join(scratch, "windows")
            shutil.copytree(package, windows)
            linux = os.path.join(scratch, "linux")
            os.mkdir(linux)
            shutil.copy(linux_terminal, linux)
            for folder in (windows, linux):
                h.write_settings(folder, "COM9", auto_connect=False)
            # One start each first, not counted: the face is written, caches are filled.
            until_painted(display, [WINE, "velmo-terminal.exe"], windows)
            until_painted(display, [os.path.join(linux, "velmo-terminal")], linux)
            for _ in range(int(rounds)):
                for name, command, folder in (
                        ("Windows window under Wine", [WINE, "velmo-terminal.exe"], windows),
                        ("Linux window", [os.path.join(linux, "velmo-terminal")], linux)):
                    mapped, painted = until_painted(display, command, folder)
                    times[f"{name}, mapped"].append(mapped)
                    times[f"{name}, painted"].append(painted)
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
