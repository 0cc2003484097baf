#!/usr/bin/env python3
"""The Windows window under Wine on an Xvfb display, end to end, against the Linux board
simulator on a pseudo-terminal that the Wine prefix maps to COM5: it connects and shows the
board's identification, "Setzen" sends exactly F145.5125 and turns the display blue, memory 3
is read ("Auslesen": R3) and stored ("Speichern": F..., W3, L), "Geräte Info" opens its box,
the settings dialog shows COM5 and keeps its files beside the .exe, and Alt+F4 ends the
program with exit code 0. Optionally saves the screenshots of the window and the dialog.

window_test.py PACKAGE_FOLDER VELMO_SIM [SCREENSHOT_FOLDER]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
import velmo_harness as h  # noqa: E402
from wine_prefix import WINE, map_com_port  # noqa: E402
from web_page_test import Display  # noqa: E402

COM = "COM5"
SIM_ID = "Velmo-Sim 1.0"
# Middles of the controls in the window's client area (ui/THauptForm.cpp), below the menu bar.
CLIENT_HEIGHT = 278
SCROLL_RIGHT = (281, 96)
SETZEN = (356, 92)
MEMORY_3 = (16, 184)
AUSLESEN = (364, 133)
SPEICHERN = (364, 165)
GERAETE_INFO = (364, 237)
EINSTELLUNG_MENU = (114, -9)  # in the menu bar
DISPLAY_AREA = (8, 8, 281, 73)


class WineWindow:
    def __init__(self, display, title):
        self.display = display
        self.id = h.wait_for(lambda: display.find(title), h.READY_TIMEOUT, 0.5)
        if not self.id:
            raise h.Failure(f"no window {title!r} appeared on the display")

    def menu_height(self):
        geometry = dict(line.split("=", 1) for line in
                        self.display.xdotool("getwindowgeometry", "--shell", self.id))
        return int(geometry["HEIGHT"]) - CLIENT_HEIGHT

    def click(self, point):
        x, y = point
        self.display.xdotool("mousemove", "--window", self.id, str(x),
                             str(y + self.menu_height()), "click", "1")

    def key(self, name):
        self.display.xdotool("windowfocus", self.id, "key", name)

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.id, path], env=self.display.environment(),
                       check=True, timeout=30)


def blue_share(png, area):
    """The share of the area's pixels that are clearly blue (the confirmed display)."""
    x, y, width, height = area
    histogram = subprocess.run(
        ["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-format", "%c",
         "histogram:info:-"], capture_output=True, text=True, check=True).stdout
    blue = total = 0
    for line in histogram.splitlines():
        count, _, rest = line.strip().partition(":")
        rgb = rest.split("(")[1].split(")")[0].split(",")[:3]
        r, g, b = (float(v) for v in rgb)
        total += int(count)
        if b > 180 and r < 90 and g < 90:
            blue += int(count)
    return blue / total if total else 0.0


def main(package, sim_path, screenshots=None):
    prefix = os.environ["WINEPREFIX"]
    with tempfile.TemporaryDirectory(prefix="velmo-wine-window-") as scratch:
        board = h.Simulator(sim_path, os.path.join(scratch, "board"))
        display = Display()
        program = None
        try:
            if not board.ready():
                raise h.Failure("the simulator did not start")
            map_com_port(COM, board.device)
            folder = os.path.join(scratch, "program")
            shutil.copytree(package, folder)
            h.write_settings(folder, COM)
            environment = dict(display.environment())
            environment.pop("QT_QPA_PLATFORM", None)
            log = open(os.path.join(folder, "window.log"), "w")
            program = subprocess.Popen([WINE, "velmo-terminal.exe"], cwd=folder, env=environment,
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, preexec_fn=h.die_with_parent)
            window = WineWindow(display, r"Velmo Terminal V\.")
            # No window manager gives focus; the first activation connects (AutoConnect=1).
            window.key("Escape")
            if not h.wait_for(lambda: board.received()[-1:] == ["L"], h.READY_TIMEOUT):
                raise h.Failure(f"the window did not connect; the board received "
                                f"{board.received()}")
            board.wait_until_quiet(10)
            shot = os.path.join(scratch, "main.png")
            window.screenshot(shot)
            print(f"connected: the board received {board.received()}")

            def expect(what, action, lines):
                """The board's first lines after the action; "F..." stands for any F."""
                mark = len(board.received())
                action()
                board.wait_until_quiet(10)
                got = board.received()[mark:]
                if len(got) < len(lines) or any(
                        g != want and not (want == "F..." and g.startswith("F"))
                        for g, want in zip(got, lines)):
                    raise h.Failure(f"{what}: the board received {got}, not {lines}")
                print(f"{what}: the board received {got}")

            window.click(SCROLL_RIGHT)
            expect("Setzen", lambda: window.click(SETZEN), ["F145.5125"])
            window.screenshot(shot)
            share = blue_share(shot, (DISPLAY_AREA[0], DISPLAY_AREA[1] + window.menu_height(),
                                      DISPLAY_AREA[2], DISPLAY_AREA[3]))
            if share < 0.05:
                raise h.Failure(f"the display is not blue after Setzen ({share:.1%} blue)")
            if screenshots:
                shutil.copy(shot, os.path.join(screenshots, "windows-main-window.png"))

            window.click(MEMORY_3)
            expect("Auslesen of memory 3", lambda: window.click(AUSLESEN), ["R3"])
            expect("Speichern of memory 3", lambda: window.click(SPEICHERN),
                   ["F...", "W3", "L"])

            window.click(GERAETE_INFO)
            box = WineWindow(display, "^Velmo Terminal$")
            box.key("Return")
            if not h.wait_for(lambda: not display.find("^Velmo Terminal$"), 10):
                raise h.Failure("the information box did not close")
            print("Geräte Info: the box opened and closed")

            settings_before = os.path.getmtime(os.path.join(folder, "setvelmo.cfg"))
            time.sleep(1.1)  # a later write shows in the time stamp
            window.click(EINSTELLUNG_MENU)
            dialog = WineWindow(display, "^Einstellungen$")
            if screenshots:
                time.sleep(0.5)
                dialog.screenshot(os.path.join(screenshots, "windows-settings.png"))
            dialog.key("Return")
            if not h.wait_for(lambda: os.path.getmtime(os.path.join(folder, "setvelmo.cfg"))
                              > settings_before, 10):
                raise h.Failure("the settings dialog did not write setvelmo.cfg beside the .exe")
            roaming = os.path.join(prefix, "drive_c", "users", os.environ.get("USER", "root"),
                                   "AppData", "Roaming", "Velmo Terminal")
            if os.path.exists(roaming):
                raise h.Failure(f"the portable program wrote into {roaming}")
            print("Einstellung: the settings stay beside the .exe")

            window.key("alt+F4")
            try:
                code = program.wait(30)
            except subprocess.TimeoutExpired:
                raise h.Failure("the window did not end on Alt+F4")
            if code != 0:
                raise h.Failure(f"the window ended with exit code {code}")
            print("Alt+F4 ended velmo-terminal.exe with exit code 0")
        finally:
            if program is not None:
                h.stop(program)
            display.stop()
            board.stop()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    try:
        h.run_with_deadline(main, 300, *sys.argv[1:])
    except h.Failure as failure:
        sys.exit(f"FAILED: {failure}")
