#!/usr/bin/python3
"""The program's page, end to end, in a real headless Chromium against the board simulator.

Usage: web_page_test.py --face station|window PROGRAM PATH/velmo-sim

PROGRAM is velmo-station (--face station) or velmo-terminal (--face window). The window runs
on an Xvfb display of its own, so that xdotool can open one of its boxes; the browser is
headless either way. Checks, in one run of the program:
  - the page on a phone (390 px): no sideways scrolling, controls usable once the state came;
  - a typed frequency and Setzen reach the board, and the display turns blue; so does Enter
    in the frequency field alone;
  - a memory's Auslesen and Speichern send their commands in order; Geraete Info shows the
    board's text;
  - the channel list: "Exportieren" downloads the memories as a CHIRP CSV file; a file chosen
    under "Importieren" is shown as its channels and stored only after "Speichern", a bad one
    is refused with its reason and sends nothing;
  - a rigctld client's change and a second page's change show on the page;
  - a page from another origin, or a request naming another host, achieves nothing;
  - (window) while a box of the window is open, a page's command is refused as "belegt";
  - a board that stops answering turns the display red with a message;
  - a board whose simulator ends: the page says "Nicht verbunden" without a command, and
    shows the connection again when a board is back (the station finds it by itself, the
    window after its error box and the page's Verbinden);
  - the page says so when the program has gone.
With --face station, a second station then listens on 0.0.0.0, where the page asks for the
access token: refused without it and with a wrong one, working after the login form.

Exits 0 on pass, 1 on failure, 2 on a wrong command line or missing tool. Needs Debian's
chromium, chromium-driver and python3-selenium; the window face also Xvfb and xdotool.
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velmo_harness import (READY_TIMEOUT, Failure, Program, Simulator, ask,  # noqa: E402
                           copy_program, die_with_parent, free_port, is_frequency,
                           run_in_folder, quit_browser, raw_http, read_setting, serve_page,
                           start_browser, stop, wait_for, run_with_deadline, write_settings)

XVFB = "/usr/bin/Xvfb"
XDOTOOL = "/usr/bin/xdotool"
OVERALL_DEADLINE = 220  # seconds; CTest allows 240
WAIT = 20.0             # for anything the page or the board should do by itself
BLUE, RED = "rgb(0, 0, 255)", "rgb(255, 0, 0)"
SIM_ID = "Velmo-Sim E2E"
VERLOREN = "Verbindung zum Programm verloren"
OUTSIDE_THE_BAND = "Die Frequenz muss zwischen 144,000 und 146,000 MHz liegen."
# Whatever a page can operate once the state has come; Verbinden is off while connected,
# Auslesen and Speichern until a memory is chosen.
CONTROLS = (["regler", "eingabe", "uebernehmen", "schritt-ab", "schritt-auf", "setzen", "info",
             "trennen", "raster-12500", "raster-20000"] + [f"speicher-{n}" for n in range(1, 11)])

STATE_JS = """
const $ = (id) => document.getElementById(id);
const a = $('anzeige');
if (!a || !$('setzen')) return null;
const radio = (name) => { const r = document.querySelector(`input[name=${name}]:checked`);
                          return r ? r.value : null; };
return {anzeige: a.textContent, zustand: a.dataset.zustand || '', farbe: getComputedStyle(a).color,
        meldung: $('meldung').textContent, verbindung: $('verbindung').textContent,
        ergebnis: $('ergebnis').hidden ? '' : $('ergebnis').textContent,
        info: $('info-text').hidden ? null : $('info-text').textContent,
        raster: radio('raster'), speicher: radio('speicher'),
        speicher3: $('speicher-3').nextElementSibling.textContent,
        suchlauf: $('suchlauf-zustand') ? $('suchlauf-zustand').textContent : null,
        disabled: Array.from(document.querySelectorAll('button[id], input[id]'))
                       .filter((e) => e.disabled).map((e) => e.id)};
"""


class Page:
    """One browser showing one page of the program."""

    def __init__(self, driver, name):
        self.driver = driver
        self.name = name

    def open(self, url):
        self.driver.get(url)

    def state(self):
        try:
            return self.driver.execute_script(STATE_JS)
        except Exception as error:  # a page in the middle of loading
            return {"error": str(error).splitlines()[0]}

    def wait(self, what, predicate, timeout=WAIT):
        last = {}

        def holds():
            last["state"] = self.state()
            state = last["state"]
            return state is not None and "error" not in state and predicate(state)
        if not wait_for(holds, timeout):
            raise Failure(f"page {self.name}: {what} did not happen within {timeout:.0f} s; "
                          f"it shows {json.dumps(last.get('state'), ensure_ascii=False)}")
        return last["state"]

    def element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def click(self, element_id):
        self.element(element_id).click()

    def choose(self, element_id):
        # The radio itself lies under its label, which is what a person taps.
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.XPATH, f"//input[@id='{element_id}']/..").click()

    def type_frequency(self, text, enter=False):
        """Types a frequency and takes it with "Übernehmen", or with Enter, which also sets it."""
        from selenium.webdriver.common.keys import Keys
        field = self.element("eingabe")
        field.clear()
        if enter:
            field.send_keys(text + Keys.ENTER)
        else:
            field.send_keys(text)
            self.click("uebernehmen")


def shows(text, zustand, colour):
    return lambda s: s["anzeige"] == text and s["zustand"] == zustand and s["farbe"] == colour


def confirmed(text):
    return shows(text, "bestaetigt", BLUE)


class Board:
    """The simulator's received lines, compared a step at a time."""

    def __init__(self, sim):
        self.sim = sim
        self.mark = len(sim.received())

    def since_mark(self):
        return self.sim.received()[self.mark:]

    def expect(self, what, expected):
        """After what was done, the board received exactly expected (and then nothing more)."""
        wait_for(lambda: len(self.since_mark()) >= len(expected), WAIT)
        self.sim.wait_until_quiet(WAIT)
        got = self.since_mark()
        self.mark += len(got)
        if got != expected:
            raise Failure(f"{what}: the board received {got}, not {expected}")

    def expect_nothing(self, what):
        self.sim.wait_until_quiet(WAIT)
        self.expect(what, [])


# ---- the window's display ---------------------------------------------------------------------

class Display:
    """An Xvfb display of its own, with xdotool to press the window's buttons."""

    def __init__(self):
        reader, writer = os.pipe()
        self.process = subprocess.Popen(
            [XVFB, "-displayfd", str(writer), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(writer,), preexec_fn=die_with_parent)
        os.close(writer)
        number = b""
        deadline = time.monotonic() + READY_TIMEOUT
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([reader], [], [], 1.0)[0]:
                chunk = os.read(reader, 16)
                if not chunk:
                    break
                number += chunk
        os.close(reader)
        if not number.strip().isdigit():
            stop(self.process)
            raise Failure("Xvfb did not start")
        self.name = ":" + number.strip().decode()

    def environment(self):
        environment = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        environment.pop("WAYLAND_DISPLAY", None)
        return environment

    def xdotool(self, *arguments):
        result = subprocess.run([XDOTOOL, *arguments], env=self.environment(), text=True,
                                capture_output=True, timeout=30)
        return result.stdout.split() if result.returncode == 0 else []

    def find(self, title_pattern):
        found = self.xdotool("search", "--onlyvisible", "--name", title_pattern)
        return found[0] if found else None

    def stop(self):
        stop(self.process)


class Window:
    """velmo-terminal's main window on the display."""

    CLIENT_HEIGHT = 278          # the client area is fixed; the menu bar sits above it
    INFO_BUTTON = (364, 237)     # btnInfo's middle: 328+73/2, 113+112+25/2 in the client area
    BOX_TITLE = "^Velmo Terminal$"  # a box carries the program's title alone

    def __init__(self, display):
        self.display = display
        self.id = wait_for(lambda: display.find(r"Velmo Terminal V\."), READY_TIMEOUT, 0.5)
        if not self.id:
            raise Failure("the window did not appear on the display")

    def activate(self):
        # No window manager gives focus; the first activation connects (AutoConnect=1).
        self.display.xdotool("windowfocus", self.id)

    def press_info(self):
        geometry = dict(line.split("=", 1) for line in
                        self.display.xdotool("getwindowgeometry", "--shell", self.id))
        menu = int(geometry["HEIGHT"]) - self.CLIENT_HEIGHT
        x, y = self.INFO_BUTTON
        self.display.xdotool("mousemove", "--window", self.id, str(x), str(y + menu), "click", "1")

    def box(self):
        return self.display.find(self.BOX_TITLE)

    def close_box(self, box):
        self.display.xdotool("windowfocus", box, "key", "Return")


# ---- checks -----------------------------------------------------------------------------------

def check_phone_page(page, url):
    page.open(url)
    state = page.wait("the first state of a connected board",
                      lambda s: s["anzeige"] and s["verbindung"].startswith("Verbunden")
                      and "setzen" not in s["disabled"])
    if SIM_ID not in state["verbindung"]:
        raise Failure(f"the page's connection line {state['verbindung']!r} lacks the board's "
                      f"identification {SIM_ID!r}")
    still_off = [c for c in CONTROLS if c in state["disabled"]]
    if still_off or "verbinden" not in state["disabled"]:
        raise Failure(f"after the first state, disabled: {state['disabled']} (expected usable: "
                      f"{CONTROLS}; Verbinden off while connected)")
    widths = page.driver.execute_script(
        "const d = document.documentElement; return [d.scrollWidth, d.clientWidth, "
        "document.body.scrollWidth, window.innerWidth];")
    if widths[3] != 390 or widths[0] > widths[1] or widths[2] > widths[1]:
        raise Failure(f"on a 390 px phone the page scrolls sideways: scrollWidth {widths[0]}, "
                      f"body {widths[2]}, clientWidth {widths[1]}, innerWidth {widths[3]}")


def check_tuning(page, board):
    # The band's edges are in it, a step beyond either is not, and the page itself says so.
    # Refusals and acceptances take turns, since an accepted frequency clears the message a
    # refusal left.
    for text, display in [("147", None), ("146", "146000 0"), ("146,0125", None),
                          ("146,000", "146000 0"), ("143,9875", None), ("144", "144000 0")]:
        page.type_frequency(text)
        if display is None:
            page.wait(f"the page's refusal of {text} MHz, outside the band",
                      lambda s: s["meldung"] == OUTSIDE_THE_BAND)
        else:
            page.wait(f"{text} MHz, in the band, on the display",
                      lambda s: shows(display, "offen", RED)(s) and not s["meldung"])
    page.type_frequency("145,5125")
    page.wait("the typed frequency on the display, not yet sent",
              shows("145512 5", "offen", RED))
    board.expect("typing a frequency (no sending)", [])
    page.click("setzen")
    page.wait("the confirmed frequency in blue", confirmed("145512 5"))
    board.expect("Setzen after typing 145,5125", ["F145.5125"])
    # Enter in the field takes the frequency and sets it: one action.
    page.type_frequency("145,3000", enter=True)
    page.wait("a frequency typed with Enter, confirmed", confirmed("145300 0"))
    board.expect("Enter after typing 145,3000", ["F145.3000"])


def check_memories(page, board):
    page.choose("speicher-3")
    state = page.wait("memory 3 chosen", lambda s: s["speicher"] == "3"
                      and "auslesen" not in s["disabled"] and "speichern" not in s["disabled"])
    board.expect("choosing a memory (no sending)", [])
    page.click("auslesen")
    page.wait("memory 3's frequency (144.5000) confirmed", confirmed("144500 0"))
    board.expect("Auslesen of memory 3", ["R3", "I"])
    page.type_frequency("145.0125 MHz")
    page.wait("the typed frequency on the display", shows("145012 5", "offen", RED))
    page.click("speichern")
    state = page.wait("the stored frequency confirmed and memory 3's caption new",
                      lambda s: confirmed("145012 5")(s) and "145.0125" in s["speicher3"])
    board.expect("Speichern into memory 3", ["F145.0125", "W3", "L", "I"])
    if state["speicher"] != "3":
        raise Failure(f"after Speichern memory {state['speicher']} is chosen, not 3")


def check_info(page, board):
    page.click("info")
    state = page.wait("the board's text under Geräte Info", lambda s: s["info"])
    board.expect("Geräte Info", ["I", "L"])
    # The board's lines one under the other, as the window's box shows them: its answer to I,
    # then to L.
    lines = state["info"].split("\n")
    expected = [f"V:{SIM_ID}", "F:145.0125", "B:144.0000-146.0000", "OK", "M1:144.0125"]
    if lines[:5] != expected or "M3:145.0125" not in lines:
        raise Failure(f"Geräte Info shows {state['info']!r}, not the board's lines {expected}, "
                      "... M3:145.0125 ...")


CHANNEL_LIST_JS = """
const $ = (id) => document.getElementById(id);
return {shown: !$('kanalliste-pruefung').hidden, text: $('kanalliste-text').textContent,
        confirm: !$('kanalliste-speichern').hidden, meldung: $('meldung').textContent};
"""
CSV_HEADER = ("Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
              "DtcsPolarity,RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,"
              "RPT2CALL,DVCODE")


def check_channel_list(page, board, folder):
    downloads = os.path.join(folder, "downloads")
    os.makedirs(downloads)
    page.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                {"behavior": "allow", "downloadPath": downloads})
    page.click("kanalliste-holen")
    saved = os.path.join(downloads, "kanalliste.csv")
    if not wait_for(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, WAIT):
        raise Failure(f"Exportieren downloaded no kanalliste.csv (there: {os.listdir(downloads)})")
    with open(saved, newline="", encoding="utf-8") as f:
        csv = f.read()
    if not csv.startswith(CSV_HEADER + "\r\n1,,144.012500,") or "\r\n3,,145.012500," not in csv:
        raise Failure(f"the downloaded list is {csv!r}")
    board.expect("Exportieren", ["L"])

    def choose(name, content):
        path = os.path.join(folder, name)
        with open(path, "w", newline="", encoding="utf-8") as f:
            f.write(content)
        field = page.element("kanalliste-datei")
        page.driver.execute_script("arguments[0].hidden = false", field)
        field.send_keys(path)

    def shows(what, predicate):
        last = {}

        def holds():
            last["list"] = page.driver.execute_script(CHANNEL_LIST_JS)
            return predicate(last["list"])
        if not wait_for(holds, WAIT):
            raise Failure(f"{what}: the page shows {last.get('list')}")

    choose("schlecht.csv", "Location,Frequency,Duplex\r\n1,145.500000,+\r\n")
    shows("a list with Duplex +, refused", lambda s: s["shown"] and not s["confirm"] and
          s["text"].startswith("Die Kanalliste wird nicht übernommen:\nZeile 2: Duplex „+“"))
    board.expect_nothing("a refused list")
    page.click("kanalliste-verwerfen")
    choose("gut.csv", "Location,Frequency,Skip\r\n2,144.800000,\r\n9,145.600000,S\r\n")
    shows("the list's channels, to be confirmed", lambda s: s["shown"] and s["confirm"] and
          s["text"].startswith("Speicher 2: 144,8000 MHz\nSpeicher 9: 145,6000 MHz (beim "
                               "Suchlauf übersprungen)\n"))
    board.expect_nothing("a checked list, not yet confirmed")
    page.click("kanalliste-speichern")
    shows("the list stored", lambda s: not s["shown"] and
          s["meldung"] == "2 Speicher aus der Kanalliste gespeichert.")
    board.expect("Speichern of the list",
                 ["F144.8000", "W2", "L", "I", "F145.6000", "W9", "L", "I"])
    # Back where the checks after this one expect the unit.
    page.type_frequency("145,0125", enter=True)
    page.wait("the frequency before the list, confirmed", confirmed("145012 5"))
    board.expect("Enter after typing 145,0125", ["F145.0125"])


def check_two_pages_and_rigctl(first, second, url, board, rigctl_port):
    second.open(url)
    second.wait("the same state on a second page", confirmed("145012 5"))
    second.click("schritt-auf")
    first.wait("the second page's step on the first page", shows("145025 0", "offen", RED))
    board.expect("a step of the slider (no sending)", [])
    answer = ask(rigctl_port, "F 145500000")
    if answer != "RPRT 0":
        raise Failure(f"a rigctld client's 'F 145500000' got {answer!r}, not 'RPRT 0'")
    for page in (first, second):
        page.wait("the rigctld client's frequency in blue", confirmed("145500 0"))
    board.expect("rigctld 'F 145500000'", ["F145.5000"])


def foreign_page(web_port):
    command = json.dumps({"id": 1, "befehl": "setzen", "hz": 144800000})
    return f"""<!doctype html><title>elsewhere</title><script>
window.settled = null;
const heard = [];
const command = {json.dumps(command)};
function socket(url) {{
  return new Promise((resolve) => {{
    let opened = false, s;
    try {{ s = new WebSocket(url); }} catch (e) {{ return resolve('throws ' + e.name); }}
    s.onopen = () => {{ opened = true; s.send(command); }};
    s.onmessage = (e) => heard.push(String(e.data).slice(0, 120));
    s.onclose = (e) => resolve((opened ? 'opened, closed ' : 'refused ') + e.code);
    setTimeout(() => resolve(opened ? 'opened' : 'undecided'), 15000);
  }});
}}
const post = (path, type, body) => fetch('http://127.0.0.1:{web_port}' + path,
    {{method: 'POST', mode: 'no-cors', headers: {{'Content-Type': type}}, body,
      signal: AbortSignal.timeout(5000)}}).then((r) => 'answered', (e) => e.name);
(async () => {{
  const out = [];
  out.push('ws 127.0.0.1: ' + await socket('ws://127.0.0.1:{web_port}/ws'));
  out.push('ws localhost: ' + await socket('ws://localhost:{web_port}/ws'));
  out.push('POST /ws: ' + await post('/ws', 'text/plain', command));
  out.push('POST /: ' + await post('/', 'text/plain', command));
  out.push('POST /anmelden: ' + await post('/anmelden', 'application/x-www-form-urlencoded',
                                            'schluessel=x'));
  window.settled = {{out, heard}};
}})();
</script>
""".encode()


def check_foreign_origin(first, second, board, web_port):
    server = serve_page(foreign_page(web_port))
    try:
        second.open(f"http://localhost:{server.server_address[1]}/")
        settled = wait_for(lambda: second.driver.execute_script("return window.settled"),
                           READY_TIMEOUT)
    finally:
        server.shutdown()
        server.server_close()
    if not settled:
        raise Failure("the page from another origin did not finish its tries")
    opened = [line for line in settled["out"] if "opened" in line or "undecided" in line]
    if opened or settled["heard"]:
        raise Failure(f"a page from another origin got a socket: {settled}")
    board.expect_nothing(f"a page from another origin ({'; '.join(settled['out'])})")
    first.wait("the own page unchanged", confirmed("145500 0"), timeout=1)


def upgrade(path, host, origin=None):
    lines = [f"GET {path} HTTP/1.1", f"Host: {host}", "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
             "Sec-WebSocket-Version: 13"]
    if origin:
        lines.append(f"Origin: {origin}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def get(path, host, extra=""):
    return f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{extra}Connection: close\r\n\r\n".encode()


def post_form(host, origin, body):
    return (f"POST /anmelden HTTP/1.1\r\nHost: {host}\r\nOrigin: {origin}\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}").encode()


def check_requests(port, cases, board):
    """Each case: (what, request bytes, expected status, body test or None)."""
    failures = []
    for what, request, status, body_test in cases:
        got, head, body = raw_http(port, request)
        if got != status or (body_test and not body_test(body)):
            failures.append(f"{what}: {got} ({len(body)} bytes: {body[:80]!r}), "
                            f"expected {status}")
    if failures:
        raise Failure("requests answered wrongly:\n  " + "\n  ".join(failures))
    board.expect_nothing("the raw requests")


def check_hosts(port, board):
    own, evil = f"127.0.0.1:{port}", f"evil.example:{port}"
    empty = lambda body: body == b""  # noqa: E731
    check_requests(port, [
        ("the page under its own name", get("/", own), 200, lambda b: b'id="anzeige"' in b),
        ("the page named localhost", get("/", f"localhost:{port}"), 200, None),
        ("the page under another name", get("/", evil), 421, empty),
        ("the page without the port", get("/", "127.0.0.1"), 421, empty),
        ("the script under another name", get("/seite.js", evil), 421, empty),
        ("a socket under another name, its own origin", upgrade("/ws", evil, f"http://{evil}"),
         421, empty),
        ("a socket from another origin", upgrade("/ws", own, "http://localhost:1"), 403, empty),
        ("a socket without an origin", upgrade("/ws", own), 403, empty),
        ("a socket from the page's own origin", upgrade("/ws", own, f"http://{own}"), 101, None),
    ], board)


def check_box_refuses(window, page, board):
    """While a box of the window is open, the page's Setzen is refused and reaches no board."""
    page.type_frequency("145,7000")
    page.wait("the typed frequency on the display", shows("145700 0", "offen", RED))
    window.press_info()
    board.expect("Geräte Info pressed in the window", ["I", "L"])
    box = wait_for(window.box, WAIT, 0.5)
    if not box:
        raise Failure("no box appeared after Geräte Info was pressed in the window")
    try:
        page.click("setzen")
        page.wait("'belegt' while the window's box is open", lambda s: s["meldung"] == "belegt")
        board.expect_nothing("Setzen on the page while the window's box is open")
    finally:
        window.close_box(box)
    if not wait_for(lambda: not window.box(), WAIT, 0.5):
        raise Failure("the window's box did not close on Return")
    page.click("setzen")
    page.wait("the frequency confirmed once the box is closed", confirmed("145700 0"))
    board.expect("Setzen on the page after the box", ["F145.7000"])


def check_board_fault(page, sim, board):
    """A board that stops answering: the display turns red and the page says why."""
    page.type_frequency("145,2000")
    page.wait("the typed frequency on the display", shows("145200 0", "offen", RED))
    os.kill(sim.process.pid, signal.SIGSTOP)
    try:
        page.click("setzen")
        state = page.wait("the failure of a silent board in red",
                          lambda s: s["zustand"] == "fehler" and s["farbe"] == RED
                          and s["meldung"], timeout=60)
    finally:
        os.kill(sim.process.pid, signal.SIGCONT)
    if state["meldung"] in ("belegt", VERLOREN):
        raise Failure(f"a silent board's failure says {state['meldung']!r}")
    return state["meldung"]


def check_board_lost(page, sim, sim_path, link, window, timings):
    """The board's simulator ends while nobody sends a command: the page learns of it by
    itself and never shows "OK" beside "Nicht verbunden"; a new board is found again. Returns
    the new simulator."""
    page.wait("the page connected before the board goes",
              lambda s: s["verbindung"].startswith("Verbunden"))
    sim.process.kill()
    sim.process.wait()
    gone = time.monotonic()
    state = page.wait("'Nicht verbunden' without a command",
                      lambda s: s["verbindung"] == "Nicht verbunden")
    timings.append(f"board lost shown after {time.monotonic() - gone:.1f} s")
    if state["ergebnis"] == "OK":
        raise Failure("the page shows 'OK' beside 'Nicht verbunden'")
    if window is not None:
        box = wait_for(window.box, WAIT, 0.5)
        if not box:
            raise Failure("the window showed no error box for the lost line")
        window.close_box(box)
        if not wait_for(lambda: not window.box(), WAIT, 0.5):
            raise Failure("the window's error box did not close on Return")
    sim = Simulator(sim_path, link, "--id", SIM_ID)
    if not sim.ready():
        raise Failure("the second velmo-sim did not print its device path")
    if window is not None:
        page.click("verbinden")
    page.wait("the connection shown again once a board is back",
              lambda s: s["verbindung"].startswith("Verbunden"))
    return sim


def check_program_gone(page, program):
    program.stop()
    page.wait("the page saying the program is unreachable, its controls off",
              lambda s: s["meldung"] == VERLOREN and "setzen" in s["disabled"]
              and "eingabe" in s["disabled"])


def login_message(page):
    """The login page's message once the form's answer has come; None while the browser is
    still on the page it left (its elements then go stale under the test's hands)."""
    from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
    try:
        return page.driver.find_elements("id", "schluessel") and page.element("meldung").text
    except (NoSuchElementException, StaleElementReferenceException):
        return None


def check_token(station_path, sim_path, folder, page):
    """A station on 0.0.0.0 asks every browser for the token kept in its settings."""
    os.makedirs(folder)
    program_path = copy_program(station_path, folder)
    link = os.path.join(folder, "radio")
    sim = Simulator(sim_path, link, "--id", SIM_ID)
    program = None
    try:
        if not sim.ready():
            raise Failure("the second velmo-sim did not print its device path")
        write_settings(folder, link)
        port = free_port()
        program = Program(program_path, folder, ["--web", f"0.0.0.0:{port}"])
        settings = os.path.join(folder, "setvelmo.cfg")
        token = wait_for(lambda: program.running() and os.path.exists(settings)
                         and read_setting(settings, "Netzwerk", "WebToken"), READY_TIMEOUT)
        if not token:
            raise Failure("the station on 0.0.0.0 wrote no WebToken; its output:\n"
                          + program.log())
        if token in program.log():
            raise Failure("the station printed its token into a log that is not a terminal")
        own = f"127.0.0.1:{port}"
        if not wait_for(lambda: "L" in sim.received(), READY_TIMEOUT, 0.5):
            raise Failure("the station on 0.0.0.0 did not connect to the board; its output:\n"
                          + program.log())
        sim.wait_until_quiet(WAIT)
        board = Board(sim)
        is_login = lambda b: b'name="schluessel"' in b and b"seite.js" not in b  # noqa: E731
        check_requests(port, [
            ("the login page", get("/anmelden", own), 200, is_login),
            ("a wrong token in the form", post_form(own, f"http://{own}", "schluessel=falsch"),
             403, lambda b: "Falscher Zugangsschlüssel".encode() in b),
            ("the right token from another origin", post_form(own, "http://localhost:1",
                                                              f"schluessel={token}"), 403, None),
            ("two tokens in one form", post_form(own, f"http://{own}",
                                                 f"schluessel=x&schluessel={token}"), 400, None),
        ], board)

        # Without an access the page sends the browser to the login; a socket that shows a
        # wrong one is closed without a state.
        page.open(f"http://{own}/")
        if not wait_for(lambda: page.driver.find_elements("id", "schluessel"), WAIT):
            raise Failure("the browser was not shown the login page")
        refused = page.driver.execute_async_script(f"""
            const done = arguments[arguments.length - 1], heard = [];
            const s = new WebSocket("ws://{own}/ws");
            s.onmessage = (e) => {{
              heard.push(e.data);
              if (e.data === '{{"art":"anmelden"}}') s.send('{{"befehl":"zugang","zugang":"x.y"}}');
            }};
            s.onclose = (e) => done({{reason: e.reason, heard}});
            setTimeout(() => done({{reason: "still open", heard}}), 5000);""")
        if refused["reason"] != "Zugang abgelehnt" or len(refused["heard"]) != 1:
            raise Failure(f"a socket with a wrong access got {refused}")
        page.element("schluessel").send_keys("daneben")
        page.click("anmelden")
        message = wait_for(lambda: login_message(page), WAIT)
        if not message or "Falsch" not in message:
            shown = page.driver.execute_script("return document.body.innerText")
            raise Failure("after a wrong token in its login form the browser shows "
                          f"{' '.join(shown.split())[:200]!r}, not the login page with a message")
        page.element("schluessel").send_keys(token)
        page.click("anmelden")
        page.wait("the page after logging in, connected", lambda s: s["anzeige"]
                  and s["verbindung"].startswith("Verbunden") and "setzen" not in s["disabled"])
        # The access stays with this origin: no cookie, and what the page keeps is not the
        # token.
        cookies = page.driver.execute_script("return document.cookie")
        kept = page.driver.execute_script("return localStorage.getItem('velmo-zugang')") or ""
        if "velmo_zugang" in cookies or not kept or token in kept:
            raise Failure(f"the page keeps its access wrongly: cookies {cookies!r}, kept {kept!r}")
        seen = []
        server = serve_page(b"<!doctype html><title>elsewhere</title>", seen)
        try:
            page.open(f"http://127.0.0.1:{server.server_address[1]}/")
            wait_for(lambda: seen, WAIT)
            elsewhere = page.driver.execute_script("return localStorage.getItem('velmo-zugang')")
        finally:
            server.shutdown()
            server.server_close()
        if not seen or any(token in str(headers) or (kept and kept in str(headers))
                           for headers in seen) or elsewhere:
            raise Failure(f"another port of the same host got the access: {seen}, {elsewhere!r}")
        page.open(f"http://{own}/")
        page.wait("the page again, without logging in", lambda s: s["anzeige"]
                  and "setzen" not in s["disabled"])
        page.type_frequency("145,5125")
        page.wait("the typed frequency on the display", shows("145512 5", "offen", RED))
        page.click("setzen")
        page.wait("the confirmed frequency after logging in", confirmed("145512 5"))
        board.expect("Setzen after logging in", ["F145.5125"])
    finally:
        if program is not None:
            program.stop()
        sim.stop()


def check_scan(page, board):
    """The scan block: a band scan over one channel and its stop, a memory scan that the
    page's own "Setzen" stops. With ScanPause=30 and no audio only the first step comes."""
    page.element("suchlauf-von").send_keys("145,0000")
    page.element("suchlauf-bis").send_keys("145")
    page.click("suchlauf-band")
    page.wait("the band scan on its first channel",
              lambda s: s["suchlauf"] == "Sucht: 145,0000 MHz" and "suchlauf-stopp" not in s["disabled"])
    board.expect("a band scan from 145,0000 to 145 MHz", ["F145.0000"])
    page.click("suchlauf-stopp")
    page.wait("the stopped scan with the channel it stopped on",
              lambda s: s["suchlauf"] == "Aus – zuletzt 145,0000 MHz" and "suchlauf-stopp" in s["disabled"])
    page.click("suchlauf-speicher")
    page.wait("the memory scan on memory 1",
              lambda s: s["suchlauf"] == "Sucht: Speicher 1, 144,0125 MHz")
    board.expect("a memory scan", ["F144.0125"])
    page.click("setzen")
    page.wait("the memory scan stopped by Setzen",
              lambda s: s["suchlauf"] == "Aus – zuletzt Speicher 1, 144,0125 MHz")
    board.expect("Setzen during the scan", ["F144.0125"])
    page.element("suchlauf-von").send_keys("x")
    page.click("suchlauf-band")
    page.wait("the page's refusal of a range that is no frequency",
              lambda s: s["meldung"] == "Von und Bis als Frequenz in MHz eingeben, etwa 145,0000.")
    board.expect_nothing("a band scan refused by the page")
    page.element("suchlauf-von").clear()
    # Back where the memories left it, for the checks after this one.
    page.type_frequency("145,0125", enter=True)
    page.wait("145,0125 set again after the scans", confirmed("145012 5"))
    board.expect("Setzen after the scans", ["F145.0125"])


def run(face, program_path_given, sim_path, folder, timings):
    program_path = copy_program(program_path_given, folder)
    link = os.path.join(folder, "radio")
    sim = Simulator(sim_path, link, "--id", SIM_ID)
    display = program = first = second = None
    program_ended = False  # by the test itself
    started = time.monotonic()

    def lap(name):
        timings.append(f"{name} {time.monotonic() - started:.0f} s")
    try:
        if not sim.ready():
            raise Failure("velmo-sim did not print its device path")
        write_settings(folder, link)
        rigctl_port, web_port = free_port(), free_port()
        arguments = ["--listen", str(rigctl_port), "--web", str(web_port)]
        if face == "window":
            display = Display()
            program = Program(program_path, folder, arguments, display.environment())
            window = Window(display)
        else:
            program = Program(program_path, folder, arguments)

        def up():
            if face == "window" and not sim.received():
                window.activate()
            return not program.running() or (is_frequency(ask(rigctl_port, "f")) and
                                              "L" in sim.received())
        if not wait_for(up, READY_TIMEOUT, 0.5) or not program.running():
            raise Failure("the program did not connect to the board and answer 'f'; its "
                          "output:\n" + program.log())
        sim.wait_until_quiet(WAIT)
        board = Board(sim)
        url = f"http://127.0.0.1:{web_port}/"
        lap("program up")

        first = Page(start_browser(os.path.join(folder, "phone"), mobile=True), "on the phone")
        check_phone_page(first, url)
        check_tuning(first, board)
        check_memories(first, board)
        check_info(first, board)
        check_channel_list(first, board, folder)
        check_scan(first, board)
        lap("phone page")
        second = Page(start_browser(os.path.join(folder, "desktop")), "on the desktop")
        check_two_pages_and_rigctl(first, second, url, board, rigctl_port)
        check_foreign_origin(first, second, board, web_port)
        check_hosts(web_port, board)
        lap("second page, origins")
        if face == "window":
            check_box_refuses(window, first, board)
            lap("window's box")
        message = check_board_fault(first, sim, board)
        lap(f"silent board ({message!r})")
        sim = check_board_lost(first, sim, sim_path, link,
                               window if face == "window" else None, timings)
        lap("board lost and back")
        check_program_gone(first, program)
        program_ended = True
        quit_browser(second.driver)
        second = None
        if face == "station":
            check_token(program_path_given, sim_path, os.path.join(folder, "open"), first)
            lap("token")
    except Failure:
        if program is not None and not program_ended and not program.running():
            timings.append(f"program ended with {program.process.returncode}; its output:\n"
                           + program.log())
        raise
    finally:
        for page in (first, second):
            if page is not None:
                quit_browser(page.driver)
        if program is not None:
            program.stop()
        sim.stop()
        if display is not None:
            display.stop()


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--face", choices=("station", "window"), required=True)
    parser.add_argument("program")
    parser.add_argument("sim")
    try:
        options = parser.parse_args()
    except SystemExit:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    timings = []
    return run_in_folder(f"web_page_test --face {options.face}", "velmo-page-",
                         lambda folder: run(options.face, os.path.abspath(options.program),
                                            os.path.abspath(options.sim), folder, timings),
                         tools=(XVFB, XDOTOOL) if options.face == "window" else (),
                         notes=timings)


if __name__ == "__main__":
    run_with_deadline(main, OVERALL_DEADLINE)
