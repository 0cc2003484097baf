#!/usr/bin/env python3
"""The installer under Wine: installed silently (/S) into Program Files with its Start menu
entries and its entry among the installed programs; the installed station runs with its
settings in %APPDATA%\\Velmo Terminal (none beside it), against the Linux board simulator on
COM12, and rigctl reads its frequency; the silent uninstaller removes it all.

installer_test.py SETUP_EXE VELMO_SIM
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
import velmo_harness as h  # noqa: E402
from wine_prefix import WINE, map_com_port  # noqa: E402

# From COM10 up a port opens only by its device name (\\.\COM12); the plain name fails.
COM = "COM12"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo Terminal"


def wine(*arguments, **options):
    return subprocess.run([WINE, *arguments], capture_output=True, text=True, timeout=120,
                          **options)


def main(setup, sim_path):
    prefix = os.environ["WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")
    installed = os.path.join(drive_c, "Program Files", "Velmo Terminal")
    user = os.environ.get("USER", "root")
    roaming = os.path.join(drive_c, "users", user, "AppData", "Roaming", "Velmo Terminal")
    menu = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                        "Velmo Terminal")

    result = wine(os.path.abspath(setup), "/S")
    if result.returncode != 0:
        raise h.Failure(f"the installer ended with {result.returncode}: {result.stderr}")
    for name in ("velmo-terminal.exe", "velmo-station.exe", "uninstall.exe", "qt.conf",
                 "Qt6Core.dll", os.path.join("plugins", "platforms", "qwindows.dll"),
                 os.path.join("plugins", "imageformats", "qjpeg.dll"),
                 os.path.join("licences", "Qt-third-party.txt")):
        if not os.path.isfile(os.path.join(installed, name)):
            raise h.Failure(f"{name} is not in {installed}")
    for name in ("Velmo Terminal.lnk", "Velmo Terminal Station.lnk"):
        if not os.path.isfile(os.path.join(menu, name)):
            raise h.Failure(f"the Start menu lacks {name}")
    # The window starts in a folder of the user's own, where it can write its display face.
    with open(os.path.join(menu, "Velmo Terminal.lnk"), "rb") as link:
        shortcut = link.read()
    if "%TEMP%".encode("utf-16-le") not in shortcut and b"%TEMP%" not in shortcut:
        raise h.Failure("the window's Start menu entry does not start it in %TEMP%")
    query = wine("reg", "query", UNINSTALL_KEY, "/v", "UninstallString")
    if "uninstall.exe" not in query.stdout:
        raise h.Failure(f"no entry among the installed programs: {query.stdout}{query.stderr}")
    print(f"installed into {installed}, with Start menu entries and an uninstaller")

    with tempfile.TemporaryDirectory(prefix="velmo-wine-installed-") as scratch:
        board = h.Simulator(sim_path, os.path.join(scratch, "board"))
        station = None
        try:
            if not board.ready():
                raise h.Failure("the simulator did not start")
            map_com_port(COM, board.device)
            os.makedirs(roaming, exist_ok=True)
            h.write_settings(roaming, COM)
            port = h.free_port()
            log_path = os.path.join(scratch, "station.log")
            with open(log_path, "w") as log:
                station = subprocess.Popen(
                    [WINE, os.path.join(installed, "velmo-station.exe"), "--listen",
                     f"127.0.0.1:{port}"], cwd=scratch, stdin=subprocess.DEVNULL, stdout=log,
                    stderr=subprocess.STDOUT, preexec_fn=h.die_with_parent)
            answer = h.wait_for(lambda: station.poll() is not None or h.ask(port, "f"),
                                h.READY_TIMEOUT)
            if station.poll() is not None or not h.is_frequency(answer):
                raise h.Failure(f"the installed station did not serve its board (f: {answer!r});"
                                f" its log:\n{open(log_path).read()}")
            if "I" not in board.received():
                raise h.Failure(f"the installed station never spoke to the board on {COM}")
            station.send_signal(signal.SIGINT)
            if station.wait(30) != 0:
                raise h.Failure(f"the installed station ended with {station.returncode}")
            beside = [n for n in ("comsetup.ini", "setvelmo.cfg")
                      if os.path.exists(os.path.join(installed, n))]
            if beside:
                raise h.Failure(f"settings files in Program Files: {beside}")
            print(f"the installed station read its settings from {roaming} and served the board "
                  f"on {COM}: f answered {answer}")
        finally:
            if station is not None:
                h.stop(station)
            board.stop()
            # The next run's portable window must find no settings of ours there.
            shutil.rmtree(roaming, ignore_errors=True)

    wine(os.path.join(installed, "uninstall.exe"), "/S")
    # The uninstaller runs on as a copy of itself and returns at once.
    if not h.wait_for(lambda: not os.path.exists(installed) and not os.path.exists(menu), 60):
        raise h.Failure(f"the uninstaller left {installed} or the Start menu entries")
    query = wine("reg", "query", UNINSTALL_KEY)
    if query.returncode == 0:
        raise h.Failure("the entry among the installed programs stayed")
    print("the uninstaller removed the program, its Start menu entries and its entry")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        h.run_with_deadline(main, 300, *sys.argv[1:])
    except h.Failure as failure:
        sys.exit(f"FAILED: {failure}")
