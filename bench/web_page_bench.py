#!/usr/bin/python3
"""The page's figures, for the station (velmo-station) and the window (velmo-terminal on the
offscreen platform), each run with --listen and --web beside a board simulator paced at 9600
baud, measured in headless Chromium:

  - the page's weight: the bodies of "/", "/seite.css", "/seite.js", "/sevenseg.ttf" and the
    receive audio's "/ton.js" and "/ton-worklet.js" (loaded by "Hören" in a secure context) as
    served;
  - time to a usable page: from navigation start to the page's performance mark "bedienbar"
    (set once the first state from the program is drawn and the controls are enabled), each
    load fresh, the station's and the window's loads taking turns;
  - from a rigctld "F" to the page's display: from the arrival of "RPRT 0" at a plain TCP
    client until the display on the open page shows the new frequency as confirmed, both on
    this machine's wall clock, the station's and the window's changes taking turns;
  - from the board's loss to the page: the simulator's process killed while nobody sends a
    command, until the open page says "Nicht verbunden" (once per program, last, as it ends
    that program's board).

Prints a table; "MISSED" marks a figure over its target. Exits non-zero only when something
could not be measured.

  /usr/bin/python3 bench/web_page_bench.py build/bin [--loads 20] [--changes 30]
"""

import argparse
import http.client
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
from velmo_harness import copy_program  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
LOST_TARGET_MS = 1000.0
CHROMEDRIVER = "/usr/bin/chromedriver"
BAUD = 9600
START_TIMEOUT = 30.0
REPLY_TIMEOUT = 5.0
PAGE_FILES = ["/", "/seite.css", "/seite.js", "/sevenseg.ttf", "/ton.js", "/ton-worklet.js"]
WEIGHT_TARGET = 100 * 1000       # bytes
DISPLAY_TARGET_MS = 50.0         # after the unit's answer
# Two channels of the 12.5 kHz raster, taken in turn so that every "F" really tunes.
TUNINGS = [145500000, 145512500]


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def display_text(hz):
    """What the page's display shows for hz: "145512 5"."""
    digits = str(round(hz / 100))
    return digits[:-1] + " " + digits[-1]


def median(values):
    return statistics.median(values)


def p95(values):
    ordered = sorted(values)
    return ordered[int(0.95 * (len(ordered) - 1))]


class RigClient:
    """A rigctld client as the programs that poll a rig are: one line out, one line back."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def ask(self, line):
        """Sends the line; returns the answer line and the wall-clock ms of its arrival."""
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(512)
            if not chunk:
                raise Failure(f'the server closed the connection after "{line}"')
            self.buffer += chunk
        arrived = time.time() * 1000.0
        answer, self.buffer = self.buffer.split(b"\n", 1)
        return answer.decode(errors="replace"), arrived

    def close(self):
        self.sock.close()


class Server:
    """One of our programs in a folder of its own with its settings, connected to a board
    simulator paced at 9600 baud, serving rigctld and the page on loopback."""

    def __init__(self, bin_dir, kind):
        self.kind = kind
        self.name = "velmo-station" if kind == "station" else "velmo-terminal"
        self.folder = tempfile.mkdtemp(prefix="velmo-web-bench-")
        self.sim = None
        self.child = None
        board = os.path.join(self.folder, "board")
        self.sim_log = open(os.path.join(self.folder, "velmo-sim.log"), "wb")
        self.sim = subprocess.Popen(
            [os.path.join(bin_dir, "velmo-sim"), "--baud", str(BAUD), "--link", board],
            stdout=self.sim_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(board):
            if self.sim.poll() is not None or time.monotonic() > deadline:
                raise Failure("velmo-sim did not make its device: " + self.log("velmo-sim"))
            time.sleep(0.01)
        program = copy_program(os.path.join(bin_dir, self.name), self.folder)
        with open(os.path.join(self.folder, "comsetup.ini"), "w") as f:
            f.write(f"[ComPort]\nPort={board}\nBaudRate={BAUD}\nStopBits=1\nDataBits=8\n"
                    "Parity=None\nFlowControl=None\n")
        with open(os.path.join(self.folder, "setvelmo.cfg"), "w") as f:
            f.write("[Allgemein]\nScanPause=30\nAutoConnect=1\n")
        env = dict(os.environ)
        if kind == "station":
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                env.pop(name, None)
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.rig_port = free_port()
        self.web_port = free_port()
        self.url = f"http://127.0.0.1:{self.web_port}/"
        self.child_log = open(os.path.join(self.folder, self.name + ".log"), "wb")
        self.child = subprocess.Popen(
            [program, "--listen", str(self.rig_port), "--web", str(self.web_port)],
            cwd=self.folder, env=env, stdout=self.child_log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        self.wait_until_serving(deadline=time.monotonic() + START_TIMEOUT)

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name + ".log"), errors="replace") as f:
                text = f.read().strip()
        except OSError:
            text = ""
        return text[-600:].replace("\n", "|") or "nothing"

    def describe(self):
        state = "still running" if self.child.poll() is None else \
            f"ended with {self.child.returncode}"
        return f"{self.name} {state}; it printed: {self.log(self.name)}"

    def wait_until_serving(self, deadline):
        """Until "f" is answered with a frequency (the board is connected) and "/" is served."""
        last = "no connection"
        while time.monotonic() < deadline:
            if self.child.poll() is not None:
                raise Failure(self.describe())
            try:
                client = RigClient(self.rig_port)
                try:
                    answer, _ = client.ask("f")
                finally:
                    client.close()
                if answer.isdigit() and self.get("/")[0] == 200:
                    return
                last = f'"f" answered "{answer}"'
            except (OSError, Failure) as e:
                last = str(e)
            time.sleep(0.05)
        raise Failure(f"{self.name} did not serve within {START_TIMEOUT:.0f} s "
                      f"(last: {last}); {self.describe()}")

    def get(self, path):
        """Status, headers and body of a plain GET, as a browser without a cookie gets it."""
        connection = http.client.HTTPConnection("127.0.0.1", self.web_port,
                                                timeout=REPLY_TIMEOUT)
        try:
            connection.request("GET", path, headers={"Host": f"127.0.0.1:{self.web_port}"})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def stop(self):
        for process in (self.child, self.sim):
            if process is None or process.poll() is not None:
                continue
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for log in (self.child_log, self.sim_log):
            log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-proxy-server", "--no-first-run",
                     "--disable-extensions", "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding",
                     "--disable-backgrounding-occluded-windows"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(15)
    driver.set_page_load_timeout(30)
    return driver


# ---- 1. weight ----------------------------------------------------------------------------

def page_weight(server):
    sizes = {}
    for path in PAGE_FILES:
        status, _, body = server.get(path)
        if status != 200 or not body:
            raise Failure(f"{server.name} answered GET {path} with {status}, {len(body)} bytes")
        sizes[path] = len(body)
    return sizes


# ---- 2. time to a usable page -------------------------------------------------------------

# Resolves with the mark's start time once the page has set it, null after 10 s.
WAIT_FOR_MARK = """
const done = arguments[arguments.length - 1];
const mark = () => {
  const e = performance.getEntriesByName("bedienbar");
  return e.length ? e[0].startTime : null;
};
if (mark() !== null) return done(mark());
const observer = new PerformanceObserver(() => {
  if (mark() !== null) { observer.disconnect(); done(mark()); }
});
observer.observe({ type: "mark" });
setTimeout(() => { observer.disconnect(); done(mark()); }, 10000);
"""


def usable_ms(driver, server):
    driver.get("about:blank")
    driver.get(server.url)
    ms = driver.execute_async_script(WAIT_FOR_MARK)
    if ms is None:
        raise Failure(f'the page of {server.name} set no mark "bedienbar" within 10 s; '
                      + server.describe())
    return float(ms)


def time_to_usable(driver, servers, loads):
    for server in servers:  # once each unmeasured, so that every measured load is alike
        usable_ms(driver, server)
    times = {server.kind: [] for server in servers}
    for i in range(loads):
        turn = servers if i % 2 == 0 else servers[::-1]
        for server in turn:
            times[server.kind].append(usable_ms(driver, server))
    return times


# ---- 4. from a rigctld "F" to the page's display ------------------------------------------

# Records each change of the display: wall-clock ms, text and whether it is confirmed.
OBSERVE_DISPLAY = """
const anzeige = document.getElementById("anzeige");
window.__aenderungen = [];
new MutationObserver(() => {
  window.__aenderungen.push([performance.timeOrigin + performance.now(),
                             anzeige.textContent, anzeige.dataset.zustand || ""]);
}).observe(anzeige, { childList: true, characterData: true, subtree: true,
                      attributes: true, attributeFilter: ["data-zustand"] });
"""

# Resolves with the first recorded change to the given text, confirmed; null after 5 s.
WAIT_FOR_DISPLAY = """
const [text, done] = [arguments[0], arguments[arguments.length - 1]];
const found = () => window.__aenderungen.find((a) => a[1] === text && a[2] === "bestaetigt");
const started = performance.now();
(function look() {
  const a = found();
  if (a || performance.now() - started > 5000) return done(a || null);
  setTimeout(look, 5);
})();
"""


class OpenPage:
    """The page open in a browser of its own, its display observed, and a rigctld client."""

    def __init__(self, driver, server):
        self.driver = driver
        self.server = server
        driver.get("about:blank")
        usable_ms(driver, server)
        driver.execute_script(OBSERVE_DISPLAY)
        self.client = RigClient(server.rig_port)

    def shown_text(self):
        return self.driver.execute_script('return document.getElementById("anzeige").textContent')

    def change(self, hz):
        """Sends "F hz"; returns (display ms after the answer, answer round trip ms)."""
        text = display_text(hz)
        if self.shown_text() == text:
            raise Failure(f"the page of {self.server.name} already shows {text}")
        self.driver.execute_script("window.__aenderungen.length = 0")
        sent = time.time() * 1000.0
        answer, arrived = self.client.ask(f"F {hz}")
        if answer != "RPRT 0":
            raise Failure(f'"F {hz}" answered "{answer}"; {self.server.describe()}')
        shown = self.driver.execute_async_script(WAIT_FOR_DISPLAY, text)
        if shown is None:
            raise Failure(f"the page of {self.server.name} did not show {text} as confirmed "
                          f"within 5 s of the answer to \"F {hz}\"; {self.server.describe()}")
        return shown[0] - arrived, arrived - sent

    def close(self):
        self.client.close()


def lost_board_shown(page):
    """Kills the page's board simulator; ms until the page says "Nicht verbunden"."""
    shown = 'return document.getElementById("verbindung").textContent'
    if page.driver.execute_script(shown) == "Nicht verbunden":
        raise Failure(f"the page of {page.server.name} is not connected before the loss")
    gone = time.monotonic()
    page.server.sim.kill()
    page.server.sim.wait()
    while time.monotonic() - gone < 10:
        if page.driver.execute_script(shown) == "Nicht verbunden":
            return (time.monotonic() - gone) * 1000.0
        time.sleep(0.01)
    raise Failure(f"the page of {page.server.name} did not say \"Nicht verbunden\" within 10 s "
                  f"of the board's loss; {page.server.describe()}")


def display_after_answer(pages, changes):
    for page in pages:  # both channels once unmeasured, ending on TUNINGS[1]
        for hz in TUNINGS:
            if page.shown_text() != display_text(hz):
                page.change(hz)
    after = {page.server.kind: [] for page in pages}
    round_trip = {page.server.kind: [] for page in pages}
    for i in range(changes):
        hz = TUNINGS[i % len(TUNINGS)]
        turn = pages if i % 2 == 0 else pages[::-1]
        for page in turn:
            shown, answered = page.change(hz)
            after[page.server.kind].append(shown)
            round_trip[page.server.kind].append(answered)
    return after, round_trip


# ---- the table ----------------------------------------------------------------------------

def row(name, values, target="", missed=()):
    """missed: the columns over the target."""
    cells = "".join(f"{v:>12}" for v in values)
    flag = "MISSED (" + ", ".join(missed) + ")" if missed else ""
    return f"{name:<44}{cells}  {target:<12}{flag}".rstrip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir", help="the build's bin folder (velmo-station, "
                        "velmo-terminal, velmo-sim)")
    parser.add_argument("--loads", type=int, default=20, help="page loads per program")
    parser.add_argument("--changes", type=int, default=30, help="display changes per program")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)

    # An interrupted run takes its children along (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    servers, drivers, pages = [], [], []
    try:
        servers = [Server(bin_dir, "station"), Server(bin_dir, "window")]
        sizes = page_weight(servers[0])
        if page_weight(servers[1]) != sizes:
            raise Failure("the station and the window serve different page files")
        weight = sum(sizes.values())

        drivers = [browser(), browser()]
        usable = time_to_usable(drivers[0], servers, args.loads)
        pages = [OpenPage(driver, server) for driver, server in zip(drivers, servers)]
        after, round_trip = display_after_answer(pages, args.changes)
        lost = {page.server.kind: lost_board_shown(page) for page in pages}
    except (Failure, OSError, subprocess.SubprocessError) as e:
        print(f"web_page_bench: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # the browser's errors: still a failure to measure
        print(f"web_page_bench: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    finally:
        for page in pages:
            page.close()
        for driver in drivers:
            driver.quit()
        for server in servers:
            server.stop()

    kinds = ["station", "window"]
    print(row("figure", kinds, "target"))
    detail = ", ".join(f"{path} {size}" for path, size in sizes.items())
    print(row("page weight, bytes (bodies as served)", [weight, weight], "<= 100 KB",
              kinds if weight > WEIGHT_TARGET else ()))
    print(f"    {detail}")
    print(row(f"usable page, ms from navigation, median/{args.loads}",
              [f"{median(usable[k]):.1f}" for k in kinds]))
    print(row("usable page, ms, 95th percentile", [f"{p95(usable[k]):.1f}" for k in kinds]))
    for name, figure in ((f"F answer to display, ms, median/{args.changes}", median),
                         ("F answer to display, ms, 95th percentile", p95)):
        print(row(name, [f"{figure(after[k]):.1f}" for k in kinds], "<= 50 ms",
                  [k for k in kinds if figure(after[k]) > DISPLAY_TARGET_MS]))
    print(row("  (rigctld F round trip, ms, median)",
              [f"{median(round_trip[k]):.1f}" for k in kinds]))
    print(row("board lost to \"Nicht verbunden\", ms", [f"{lost[k]:.0f}" for k in kinds],
              "<= 1000 ms", [k for k in kinds if lost[k] > LOST_TARGET_MS]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
