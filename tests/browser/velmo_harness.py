"""Shared machinery of the browser tests: the simulator, the program under test, a headless
Chromium, and small waits. Nothing here asserts on timing; every wait is generous, for a
loaded 2-core machine.

Needs Debian's chromium, chromium-driver and python3-selenium.
"""

import ctypes
import importlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
READY_TIMEOUT = 60.0
# How long the simulator must stay quiet before its received list counts as settled.
QUIET = 2.0


class Failure(Exception):
    pass


def missing_tools(*tools):
    """What of selenium and the given executables is missing, as a sentence; "" when none."""
    missing = []
    try:
        importlib.import_module("selenium")
    except ImportError:
        missing.append("selenium (Debian package python3-selenium)")
    missing.extend(tool for tool in (CHROMIUM, CHROMEDRIVER) + tools
                   if not os.access(tool, os.X_OK))
    return ", ".join(missing)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def die_with_parent():
    # A test runner that kills the script on a time-out must not leave the children behind.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, int(signal.SIGTERM))  # PR_SET_PDEATHSIG


def wait_for(predicate, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(5)


class Simulator:
    """velmo-sim --log, with every command line it received."""

    LOG_LINE = re.compile(r'^\S+ \S+ "(.*)"$')

    def __init__(self, path, link, *extra):
        self.process = subprocess.Popen(
            [path, "--log", "--link", link, *extra], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            preexec_fn=die_with_parent)
        self.link = link
        self.lock = threading.Lock()
        self.lines = []
        self.changed_at = time.monotonic()
        self.device = None
        threading.Thread(target=self._read_device, daemon=True).start()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_device(self):
        self.device = self.process.stdout.readline().strip()
        self.process.stdout.read()  # keeps the pipe drained

    def _read_log(self):
        for line in self.process.stderr:
            match = self.LOG_LINE.match(line.rstrip("\n"))
            with self.lock:
                self.lines.append(match.group(1) if match else "?? " + line.rstrip())
                self.changed_at = time.monotonic()

    def ready(self, timeout=READY_TIMEOUT):
        return wait_for(lambda: self.device and os.path.exists(self.link), timeout)

    def received(self):
        with self.lock:
            return list(self.lines)

    def wait_until_quiet(self, timeout, quiet=QUIET):
        def settled():
            with self.lock:
                return time.monotonic() - self.changed_at >= quiet
        return wait_for(settled, timeout)

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGCONT)  # a paused board must be able to end
        stop(self.process)


def copy_program(path, folder):
    """Copies a program into folder, with the page's module that the station loads from
    beside itself; returns the copy's path."""
    copy = os.path.join(folder, os.path.basename(path))
    shutil.copy2(path, copy)
    module = os.path.join(os.path.dirname(path), "velmo-page.so")
    if os.path.exists(module):
        shutil.copy2(module, os.path.join(folder, "velmo-page.so"))
    return copy


def write_settings(folder, link, extra_general="", auto_connect=True):
    """The port settings and the general settings a program in folder reads at start."""
    with open(os.path.join(folder, "comsetup.ini"), "w") as ini:
        ini.write(f"[ComPort]\nPort={link}\nBaudRate=9600\n")
    with open(os.path.join(folder, "setvelmo.cfg"), "w") as cfg:
        cfg.write(f"[Allgemein]\nScanPause=30\nAutoConnect={int(auto_connect)}\n"
                  + extra_general)


def read_setting(path, section, key):
    current = None
    with open(path, encoding="utf-8", errors="replace") as file:
        for line in file:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
            elif current == section and "=" in line:
                name, value = line.split("=", 1)
                if name.strip() == key:
                    return value.strip()
    return None


class Program:
    """The program under test, with its output in a log file in its folder."""

    def __init__(self, path, folder, arguments, environment=None):
        self.log_path = os.path.join(folder, os.path.basename(path) + ".log")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [path, *arguments], cwd=folder, env=environment or dict(os.environ),
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                preexec_fn=die_with_parent)

    def running(self):
        return self.process.poll() is None

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read().strip() or "(nothing)"

    def stop(self):
        stop(self.process)


def ask(port, line, timeout=5.0):
    """One rigctld command on a fresh connection; the first answer line, or None."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
            client.sendall(line.encode() + b"\n")
            answer = b""
            while b"\n" not in answer:
                chunk = client.recv(4096)
                if not chunk:
                    break
                answer += chunk
            return answer.split(b"\n")[0].decode(errors="replace") if answer else None
    except OSError:
        return None


def is_frequency(answer):
    return answer is not None and answer.isdigit()


def raw_http(port, request, timeout=10.0):
    """Sends request bytes as they are; (status code, headers text, body bytes). Reads until
    the server closes, or the body's Content-Length has arrived, or a 101 head is complete."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
        client.sendall(request)
        data = b""
        while True:
            head_end = data.find(b"\r\n\r\n")
            if head_end >= 0:
                head = data[:head_end].decode("latin-1")
                if head.startswith("HTTP/1.1 101"):
                    break
                length = re.search(r"(?im)^content-length:\s*(\d+)", head)
                if length and len(data) - head_end - 4 >= int(length.group(1)):
                    break
            try:
                chunk = client.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status_line = head.split(b"\r\n", 1)[0].decode("latin-1")
    match = re.match(r"HTTP/1\.[01] (\d{3})", status_line)
    return (int(match.group(1)) if match else None), head.decode("latin-1"), body


def serve_page(html, seen=None):
    """Serves html at / of a loopback port of its own: another origin than the program's.
    Each request's headers are added to the list seen, when one is given."""
    class Page(BaseHTTPRequestHandler):
        def do_GET(self):
            if seen is not None:
                seen.append(dict(self.headers))
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(html)))
            self.end_headers()
            self.wfile.write(html)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(profile, mobile=False, size=(1280, 800)):
    """Headless Chromium; mobile=True emulates a phone 390 px wide (touch, device pixel ratio 1)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                 "--disable-backgrounding-occluded-windows", "--force-color-profile=srgb",
                 "--lang=de-DE", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if mobile:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 1, "touch": True}})
    else:
        options.add_argument(f"--window-size={size[0]},{size[1]}")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(READY_TIMEOUT)
    driver.set_script_timeout(READY_TIMEOUT)
    return driver


def quit_browser(driver):
    if driver is None:
        return
    try:
        driver.quit()
    except Exception:  # a browser already gone has nothing left to end
        pass


def _interrupt(number, _frame):
    raise Failure(f"stopped by {signal.Signals(number).name} before the end")


def run_in_folder(name, prefix, test, *arguments, tools=(), notes=None):
    """Runs test(*arguments, folder) in a fresh temporary folder and says how it went: 0 when it
    passed, 1 when it raised Failure, 2 when a tool it needs is missing. `notes`, when given, is
    a list the test fills with figures for the closing line."""
    missing = missing_tools(*tools)
    if missing:
        print(f"{name}: missing: {missing}", file=sys.stderr)
        return 2
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        test(*arguments, folder)
    except Failure as failure:
        print(f"{name}: FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        figures = "".join(f"{note}; " for note in notes or ())
        print(f"{name}: {figures}took {time.monotonic() - started:.1f} s", file=sys.stderr)
    print(f"{name}: pass")
    return 0


def run_with_deadline(main, seconds, *arguments):
    """Runs main(*arguments) and exits with its status. Ending early, by a test runner's SIGTERM
    or by the deadline, still runs main's clean-up (ahead of CTest's time-out, which would kill
    without it)."""
    signal.signal(signal.SIGTERM, _interrupt)
    signal.signal(signal.SIGALRM, _interrupt)
    signal.alarm(seconds)
    sys.exit(main(*arguments))
