#!/usr/bin/env python3
"""The Windows station under Wine, end to end, against the Linux board simulator on a
pseudo-terminal that the Wine prefix maps to COM5: rigctl tunes through it, the board
receives the command, Chromium on Linux uses the page it serves (its first state, then
typing 145,5125 and Setzen, which the board receives), and Ctrl+C ends it with exit code 0;
so do Ctrl+Break and closing its console, sent by velmo-console-event.exe, also to the
station that velmo-terminal.exe --headless runs. Last, the board's simulator ends while no
client sends anything, and the station says so by itself, in German.

Also times "F" through it with the board paced at 9600 baud, each taken in turn with the
same exchange written straight on a second paced board ("direct"), and the same through the
Linux station when one is given.

station_test.py PACKAGE_FOLDER VELMO_SIM CONSOLE_EVENT_EXE [LINUX_VELMO_STATION]

PACKAGE_FOLDER holds velmo-station.exe with its DLLs (the unpacked zip). The environment
names the prepared prefix (WINEPREFIX) and the loader (VELMO_WINE).
"""

import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
import velmo_harness as h  # noqa: E402
from wine_prefix import WINE, map_com_port  # noqa: E402
import web_page_test as page_test  # noqa: E402

COM = "COM5"
FREQUENCY = "145512500"
ROUNDS = 40


class DirectLine:
    """The "F" exchange written straight on a paced board's line: the serial part alone."""

    def __init__(self, sim_path, scratch):
        self.board = h.Simulator(sim_path, os.path.join(scratch, "direct"), "--baud", "9600")
        if not self.board.ready():
            raise h.Failure("the second simulator did not start")
        self.fd = os.open(self.board.device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def set(self, command):
        began = time.perf_counter()
        os.write(self.fd, command.encode() + b"\r")
        answer = b""
        while not answer.endswith(b"\r\n"):
            answer += os.read(self.fd, 64)
        took = (time.perf_counter() - began) * 1000
        if answer != b"OK\r\n":
            raise h.Failure(f"{command} straight on the line answered {answer!r}")
        return took

    def close(self):
        os.close(self.fd)
        self.board.stop()


def set_frequency_times(port, direct, rounds=ROUNDS):
    """Milliseconds per "F" over one connection, answered RPRT 0, alternating two channels,
    each followed by the same exchange on the direct line."""
    times, direct_times = [], []
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        reader = client.makefile("rb")
        for i in range(rounds):
            hz, command = (145500000, "F145.5000") if i % 2 else (145512500, "F145.5125")
            began = time.perf_counter()
            client.sendall(f"F {hz}\n".encode())
            answer = reader.readline().strip()
            times.append((time.perf_counter() - began) * 1000)
            if answer != b"RPRT 0":
                raise h.Failure(f"F {hz} answered {answer!r}")
            direct_times.append(direct.set(command))
    return times, direct_times


def check_page(board, web_port, scratch):
    missing = h.missing_tools()
    if missing:
        raise h.Failure(f"missing for the page's check: {missing}")
    page = page_test.Page(h.start_browser(os.path.join(scratch, "phone"), mobile=True),
                          "on the phone")
    try:
        page_test.check_phone_page(page, f"http://127.0.0.1:{web_port}/")
        board.wait_until_quiet(10)
        mark = len(board.received())
        page.type_frequency("145,4000")
        page.click("setzen")
        page.wait("the confirmed frequency in blue", page_test.confirmed("145400 0"))
        if not h.wait_for(lambda: board.received()[mark:] == ["F145.4000"], 10):
            raise h.Failure(f"Setzen on the page: the board received {board.received()[mark:]}")
        print("Chromium: the page served by velmo-station.exe set F145.4000 on the board")
    finally:
        h.quit_browser(page.driver)


def start(command, folder, log_name, environment):
    log = open(os.path.join(folder, log_name), "w")
    return subprocess.Popen(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=subprocess.STDOUT, preexec_fn=h.die_with_parent)


def wait_until_serving(port, process, log_path):
    if not h.wait_for(lambda: process.poll() is not None or h.is_frequency(h.ask(port, "f")),
                      h.READY_TIMEOUT):
        raise h.Failure("the station never answered f; its log:\n" + open(log_path).read())
    if process.poll() is not None:
        raise h.Failure(f"the station ended with {process.returncode}; its log:\n"
                        + open(log_path).read())


def end_by_console_event(folder, console_event, event, command=("velmo-station.exe",)):
    """Starts the station (or the window's --headless, which runs it as its child), sends the
    station a console event and expects the program to end with 0."""
    program = command[0]
    port = h.free_port()
    log_name = f"{program}-{event}.log"
    log_path = os.path.join(folder, log_name)
    station = start([WINE, *command, "--listen", f"127.0.0.1:{port}"], folder, log_name,
                    dict(os.environ))
    try:
        wait_until_serving(port, station, log_path)
        sent = subprocess.run([WINE, console_event, "velmo-station.exe", event],
                              capture_output=True, text=True, timeout=60)
        if sent.returncode != 0:
            raise h.Failure(f"velmo-console-event {event}: {sent.stderr.strip()}")
        code = station.wait(30)
    except subprocess.TimeoutExpired:
        raise h.Failure(f"the station did not end on the console event {event}")
    finally:
        h.stop(station)
    if code != 0:
        raise h.Failure(f"{program} ended with {code} on the console event {event}; its "
                        f"log:\n{open(log_path).read()}")
    print(f"the console event {event} ended {program} with exit code 0")


def check_board_lost(folder, board):
    """The board's simulator ends while no client sends anything: the station notices by
    itself and says so in German, once."""
    port = h.free_port()
    log_path = os.path.join(folder, "lost.log")
    station = start([WINE, "velmo-station.exe", "--listen", f"127.0.0.1:{port}"], folder,
                    "lost.log", dict(os.environ))
    try:
        wait_until_serving(port, station, log_path)
        board.process.kill()
        board.process.wait()
        said = lambda: open(log_path, encoding="utf-8", errors="replace").read()
        if not h.wait_for(lambda: "verloren" in said(), 20):
            raise h.Failure("the station did not notice the lost board without a command; its "
                            "log:\n" + said())
        if said().count(f"Die Verbindung zum Gerät an {COM} ist abgebrochen.") != 1:
            raise h.Failure("the lost line's German cause is not in the log once:\n" + said())
        print("the board's simulator ended: velmo-station.exe said so by itself, in German")
    finally:
        station.send_signal(signal.SIGINT)
        try:
            station.wait(30)
        except subprocess.TimeoutExpired:
            station.kill()


def main(package, sim_path, console_event, linux_station=None):
    figures = {}
    with tempfile.TemporaryDirectory(prefix="velmo-wine-") as scratch:
        board = h.Simulator(sim_path, os.path.join(scratch, "board"), "--baud", "9600",
                            "--id", page_test.SIM_ID)
        direct = None
        try:
            if not board.ready():
                raise h.Failure("the simulator did not start")
            map_com_port(COM, board.device)

            # A portable copy: the settings files beside the .exe, as in the unpacked zip.
            folder = os.path.join(scratch, "program")
            shutil.copytree(package, folder)
            h.write_settings(folder, COM)
            port, web_port = h.free_port(), h.free_port()
            log_path = os.path.join(folder, "station.log")
            station = start([WINE, "velmo-station.exe", "--listen", f"127.0.0.1:{port}",
                             "--web", f"127.0.0.1:{web_port}"],
                            folder, "station.log", dict(os.environ))
            try:
                wait_until_serving(port, station, log_path)
                rigctl = subprocess.run(
                    ["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}", "F", FREQUENCY, "f"],
                    capture_output=True, text=True, timeout=30)
                if FREQUENCY not in rigctl.stdout.split():
                    raise h.Failure(f"rigctl printed {rigctl.stdout!r} {rigctl.stderr!r}")
                if not h.wait_for(lambda: "F145.5125" in board.received(), 10):
                    raise h.Failure(f"the board received {board.received()}")
                print(f"rigctl F {FREQUENCY} f through velmo-station.exe: {rigctl.stdout.split()}")
                check_page(board, web_port, scratch)
                direct = DirectLine(sim_path, scratch)
                figures["Windows station under Wine"] = set_frequency_times(port, direct)
            finally:
                # Ctrl+C: Wine hands SIGINT to the console's control handlers.
                station.send_signal(signal.SIGINT)
                try:
                    code = station.wait(30)
                except subprocess.TimeoutExpired:
                    station.kill()
                    raise h.Failure("the station did not end on Ctrl+C")
            log = open(log_path).read()
            if code != 0:
                raise h.Failure(f"the station ended with {code} on Ctrl+C; its log:\n{log}")
            print("Ctrl+C ended velmo-station.exe with exit code 0")
            # Windows' console host calls the same handler on a thread of its own.
            end_by_console_event(folder, console_event, "break")
            end_by_console_event(folder, console_event, "close")
            # The window's --headless hands over to the station and passes on its exit code.
            end_by_console_event(folder, console_event, "break",
                                 ("velmo-terminal.exe", "--headless"))

            if linux_station:
                linux_folder = os.path.join(scratch, "linux")
                os.mkdir(linux_folder)
                shutil.copy(linux_station, linux_folder)
                h.write_settings(linux_folder, board.link)
                port = h.free_port()
                linux = start([os.path.join(linux_folder, os.path.basename(linux_station)),
                               "--listen", f"127.0.0.1:{port}"], linux_folder, "station.log",
                              dict(os.environ))
                try:
                    wait_until_serving(port, linux, os.path.join(linux_folder, "station.log"))
                    figures["Linux station"] = set_frequency_times(port, direct)
                finally:
                    h.stop(linux)
            check_board_lost(folder, board)
        finally:
            if direct is not None:
                direct.close()
            board.stop()
    for name, (times, direct_times) in figures.items():
        over = statistics.median(times) - statistics.median(direct_times)
        print(f"F through the {name}, board paced at 9600 baud: median "
              f"{statistics.median(times):.2f} ms (max {max(times):.2f}), the direct exchange in "
              f"turn {statistics.median(direct_times):.2f} ms: {over:.2f} ms over it "
              f"({len(times)} commands)")


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    try:
        h.run_with_deadline(main, 300, *sys.argv[1:])
    except h.Failure as failure:
        sys.exit(f"FAILED: {failure}")
