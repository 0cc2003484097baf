#!/usr/bin/env python3
"""The Windows window under Wine on an Xvfb display, end to end, against the Linux board
simulator on a pseudo-terminal that the Wine prefix maps to COM5: it connects and shows the
board's identification in its status bar, "Setzen" sends exactly F145.5125 and turns the
display blue, memory 3 is read ("Auslesen": R3) and stored ("Speichern": F..., W3, L),
"Geräte Info" opens its box, the about box shows its picture (a JPEG, read through the
package's own image plugin), the settings dialog shows COM5 and writes its files beside the
.exe, comsetup.ini byte for byte as the Linux window writes it from the same files, and Alt+F4
ends the program with exit code 0. Texts on the screen are read with tesseract. Optionally
saves the screenshots of the window and the dialog.

window_test.py PACKAGE_FOLDER VELMO_SIM LINUX_VELMO_TERMINAL [SCREENSHOT_FOLDER]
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
# Letters only: Wine draws the default "1.0" so narrow at the status bar's size that
# tesseract cannot read it; and no "V", which it reads as "Y" in Tahoma at that size.
SIM_ID = "Wine Test Board"
# Middles of the controls in the window's client area (ui/THauptForm.cpp), below the menu bar.
CLIENT_SIZE = (445, 278)
SCROLL_RIGHT = (281, 96)
SETZEN = (356, 92)
MEMORY_3 = (16, 184)
AUSLESEN = (364, 133)
SPEICHERN = (364, 165)
GERAETE_INFO = (364, 237)
EINSTELLUNG_MENU = (114, -9)  # in the menu bar
INFO_MENU = (162, -9)
# The about box's client area and its picture's frame (ui/TAboutBox.cpp).
ABOUT_CLIENT = (329, 267)
ABOUT_PICTURE = (8 + 8, 8 + 8, 169, 105)
DISPLAY_AREA = (8, 8, 281, 73)
STATUS_PANEL = (2, 259, 346, 17)  # the status bar's first panel, inside its frame
# The settings dialog's client area and its port list, inside the group box "COM Port".
DIALOG_CLIENT = (327, 300)
PORT_LIST = (16 + 64 + 3, 16 + 16 + 2, 105 - 20, 21 - 4)  # inside the frame, no button


class ScreenWindow:
    def __init__(self, display, title):
        self.display = display
        self.id = h.wait_for(lambda: display.find(title), h.READY_TIMEOUT, 0.5)
        if not self.id:
            raise h.Failure(f"no window {title!r} appeared on the display")

    def area(self, area, client_size=CLIENT_SIZE):
        """A point or an area (x, y[, width, height]) of the client area, in the window's
        picture."""
        left, top = client_offset(self.display, self.id, client_size)
        return area[0] + left, area[1] + top, *area[2:]

    def click(self, point):
        x, y = self.area(point)
        self.display.xdotool("mousemove", "--window", self.id, str(x), str(y), "click", "1")

    def key(self, name):
        self.display.xdotool("windowfocus", self.id, "key", name)

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.id, path], env=self.display.environment(),
                       check=True, timeout=30)


def client_offset(display, window, client_size):
    """Where a window's client area starts in its picture: below the caption and the menu
    bar, inside the frame, which is as wide at the bottom as at the sides."""
    geometry = dict(line.split("=", 1) for line in
                    display.xdotool("getwindowgeometry", "--shell", window))
    side = (int(geometry["WIDTH"]) - client_size[0]) // 2
    return side, int(geometry["HEIGHT"]) - client_size[1] - side


def cropped(png, area):
    """ImageMagick's command that cuts an area out of a picture, to go on with."""
    x, y, width, height = area
    return ["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage"]


def read_text(png, area, characters=None):
    """The text in an area of a picture, as tesseract reads it (enlarged, in grey), from the
    given characters only if named."""
    enlarged = subprocess.run(
        [*cropped(png, area), "-colorspace", "Gray", "-resize", "400%", "png:-"],
        capture_output=True, check=True, timeout=30).stdout
    only = ["-c", f"tessedit_char_whitelist={characters}"] if characters else []
    return subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7", *only], input=enlarged,
                          capture_output=True, check=True, timeout=60).stdout.decode().strip()


def shows(text, expected):
    """Whether text read from the screen holds the expected text, blanks aside."""
    return "".join(expected.split()).lower() in "".join(text.split()).lower()


def blue_share(png, area):
    """The share of the area's pixels that are clearly blue (the confirmed display)."""
    histogram = subprocess.run([*cropped(png, area), "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, check=True).stdout
    blue = total = 0
    for line in histogram.splitlines():
        count, _, rest = line.strip().partition(":")
        rgb = rest.split("(")[1].split(")")[0].split(",")[:3]
        r, g, b = (float(v) for v in rgb)
        total += int(count)
        if b > 180 and r < 90 and g < 90:
            blue += int(count)
    return blue / total if total else 0.0


def colour_count(png, area):
    """How many different colours the area's pixels have: one for a bare panel."""
    return int(subprocess.run([*cropped(png, area), "-format", "%k", "info:"],
                              capture_output=True, text=True, check=True).stdout)


def settings_files(folder):
    """The bytes of both settings files in a folder."""
    files = {}
    for name in ("comsetup.ini", "setvelmo.cfg"):
        with open(os.path.join(folder, name), "rb") as file:
            files[name] = file.read()
    return files


def settled_settings(folder, quiet=0.5):
    """The settings files once they have stopped changing: the dialog writes them key by key,
    each key in a write of its own, so a file read at its first change may not be whole."""
    last = settings_files(folder)
    while True:
        time.sleep(quiet)
        now = settings_files(folder)
        if now == last:
            return now
        last = now


def linux_settings(display, linux_terminal, folder):
    """What the Linux window writes when its settings dialog is opened and closed with OK,
    from the files the Windows window started with (not connecting)."""
    os.mkdir(folder)
    program = os.path.join(folder, os.path.basename(linux_terminal))
    shutil.copy(linux_terminal, program)
    h.write_settings(folder, COM, auto_connect=False)
    before = settings_files(folder)
    environment = dict(display.environment())
    environment.pop("QT_QPA_PLATFORM", None)
    with open(os.path.join(folder, "window.log"), "w") as log:
        linux = subprocess.Popen([program], cwd=folder, env=environment,
                                 stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, preexec_fn=h.die_with_parent)
    try:
        window = ScreenWindow(display, r"Velmo Terminal V\.")
        window.click(EINSTELLUNG_MENU)
        ScreenWindow(display, "^Einstellungen$").key("Return")
        if not h.wait_for(lambda: settings_files(folder)["comsetup.ini"]
                          != before["comsetup.ini"], 10):
            raise h.Failure("the Linux window's dialog did not write comsetup.ini")
        return settled_settings(folder)
    finally:
        h.stop(linux)


def main(package, sim_path, linux_terminal, screenshots=None):
    prefix = os.environ["WINEPREFIX"]
    with tempfile.TemporaryDirectory(prefix="velmo-wine-window-") as scratch:
        board = h.Simulator(sim_path, os.path.join(scratch, "board"), "--id", SIM_ID)
        display = Display()
        program = None
        try:
            if not board.ready():
                raise h.Failure("the simulator did not start")
            map_com_port(COM, board.device)
            folder = os.path.join(scratch, "program")
            shutil.copytree(package, folder)
            h.write_settings(folder, COM)
            # Wine passes no QT_ variables on: the Windows platform is the window's own.
            environment = dict(display.environment())
            log = open(os.path.join(folder, "window.log"), "w")
            program = subprocess.Popen([WINE, "velmo-terminal.exe"], cwd=folder, env=environment,
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, preexec_fn=h.die_with_parent)
            window = ScreenWindow(display, r"Velmo Terminal V\.")
            # No window manager gives focus; the first activation connects (AutoConnect=1).
            window.key("Escape")
            if not h.wait_for(lambda: board.received()[-1:] == ["L"], h.READY_TIMEOUT):
                raise h.Failure(f"the window did not connect; the board received "
                                f"{board.received()}")
            board.wait_until_quiet(10)
            shot = os.path.join(scratch, "main.png")
            window.screenshot(shot)
            status = read_text(shot, window.area(STATUS_PANEL))
            if not shows(status, SIM_ID):
                raise h.Failure(f"the status bar does not show {SIM_ID!r}: read {status!r}")
            print(f"connected: the board received {board.received()}, the status bar reads "
                  f"{status!r}")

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
            share = blue_share(shot, window.area(DISPLAY_AREA))
            if share < 0.05:
                raise h.Failure(f"the display is not blue after Setzen ({share:.1%} blue)")
            if screenshots:
                shutil.copy(shot, os.path.join(screenshots, "windows-main-window.png"))

            window.click(MEMORY_3)
            expect("Auslesen of memory 3", lambda: window.click(AUSLESEN), ["R3"])
            expect("Speichern of memory 3", lambda: window.click(SPEICHERN),
                   ["F...", "W3", "L"])

            window.click(GERAETE_INFO)
            box = ScreenWindow(display, "^Velmo Terminal$")
            box.key("Return")
            if not h.wait_for(lambda: not display.find("^Velmo Terminal$"), 10):
                raise h.Failure("the information box did not close")
            print("Geräte Info: the box opened and closed")

            window.click(INFO_MENU)
            about = ScreenWindow(display, "^Info$")
            time.sleep(0.5)
            about_shot = os.path.join(scratch, "about.png")
            about.screenshot(about_shot)
            colours = colour_count(about_shot, about.area(ABOUT_PICTURE, ABOUT_CLIENT))
            if colours < 100:
                raise h.Failure(f"the about box shows no picture ({colours} colours in its "
                                f"frame)")
            about.key("Return")
            if not h.wait_for(lambda: not display.find("^Info$"), 10):
                raise h.Failure("the about box did not close")
            print(f"Info: the about box shows its picture ({colours} colours) and closed")

            before = settings_files(folder)
            window.click(EINSTELLUNG_MENU)
            dialog = ScreenWindow(display, "^Einstellungen$")
            time.sleep(0.5)
            dialog_shot = os.path.join(scratch, "settings.png")
            dialog.screenshot(dialog_shot)
            if screenshots:
                shutil.copy(dialog_shot, os.path.join(screenshots, "windows-settings.png"))
            port = read_text(dialog_shot, dialog.area(PORT_LIST, DIALOG_CLIENT), "COM0123456789")
            if not shows(port, COM):
                raise h.Failure(f"the settings dialog's port list does not show {COM}: "
                                f"read {port!r}")
            dialog.key("Return")
            if not h.wait_for(lambda: settings_files(folder)["comsetup.ini"]
                              != before["comsetup.ini"], 10):
                raise h.Failure("the settings dialog did not write comsetup.ini beside the .exe")
            roaming = os.path.join(prefix, "drive_c", "users", os.environ.get("USER", "root"),
                                   "AppData", "Roaming", "Velmo Terminal")
            if os.path.exists(roaming):
                raise h.Failure(f"the portable program wrote into {roaming}")
            written = settled_settings(folder)
            print(f"Einstellung: the port list shows {port!r}; the settings stay beside the .exe")

            window.key("alt+F4")
            try:
                code = program.wait(30)
            except subprocess.TimeoutExpired:
                raise h.Failure("the window did not end on Alt+F4")
            if code != 0:
                raise h.Failure(f"the window ended with exit code {code}")
            print("Alt+F4 ended velmo-terminal.exe with exit code 0")

            # The Linux window from the same files, through the same dialog.
            linux_written = linux_settings(display, linux_terminal,
                                           os.path.join(scratch, "linux"))
            if written["comsetup.ini"] != linux_written["comsetup.ini"]:
                raise h.Failure(f"comsetup.ini differs: Windows {written['comsetup.ini']!r}, "
                                f"Linux {linux_written['comsetup.ini']!r}")
            # Only AutoConnect differs: the Linux window must not try to connect to COM5.
            if written["setvelmo.cfg"] != linux_written["setvelmo.cfg"].replace(
                    b"AutoConnect=0", b"AutoConnect=1"):
                raise h.Failure(f"setvelmo.cfg differs: Windows {written['setvelmo.cfg']!r}, "
                                f"Linux {linux_written['setvelmo.cfg']!r}")
            print(f"comsetup.ini is byte for byte the Linux window's: "
                  f"{written['comsetup.ini']!r}")
        finally:
            if program is not None:
                h.stop(program)
            display.stop()
            board.stop()


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    try:
        h.run_with_deadline(main, 300, *sys.argv[1:])
    except h.Failure as failure:
        sys.exit(f"FAILED: {failure}")
