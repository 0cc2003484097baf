#!/usr/bin/python3
"""A phone logs in with the station's QR code, and the page's message line on a phone.

Usage: phone_login_test.py PATH/velmo-station PATH/velmo-sim

The station listens on 0.0.0.0 with its output on a pseudo-terminal, as at a person's
terminal, and its log (standard error) in a file, as in a journal. Checks:
  - the log names addresses a phone can open, never 0.0.0.0, and never the token;
  - the QR code on the terminal, drawn in half blocks, decodes with zbarimg to the page's
    address with the token in the fragment (.../anmelden#TOKEN);
  - Chromium (as a phone) opened at that address is logged in with nothing typed, and the
    token is neither in its address bar nor in its history;
  - with the board gone, a failed "Setzen" shows a message that lies over no control, and
    the message goes once the board is back.

Exits 0 on pass, 1 on failure, 2 on a wrong command line or missing tool. Needs Debian's
chromium, chromium-driver, python3-selenium and zbar-tools.
"""

import os
import pty
import re
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velmo_harness import (READY_TIMEOUT, Failure, Simulator, copy_program,  # noqa: E402
                           die_with_parent, free_port, run_in_folder, quit_browser,
                           read_setting, run_with_deadline, start_browser, stop, wait_for,
                           write_settings)
from web_page_test import Page  # noqa: E402

ZBARIMG = "/usr/bin/zbarimg"
OVERALL_DEADLINE = 200  # seconds; CTest allows 220
WAIT = 20.0
SIM_ID = "Velmo-Sim Telefon"
UPPER, LOWER, FULL = "\u2580", "\u2584", "\u2588"
# Every control a person can operate on the page.
CONTROLS_JS = """
const m = document.getElementById('meldung').getBoundingClientRect();
const covered = [];
const cut = (a, b) => ({left: Math.max(a.left, b.left), right: Math.min(a.right, b.right),
                        top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom)});
for (const e of document.querySelectorAll('button, input, select, textarea, label.wahl')) {
  // Only what is in view: a control scrolled out of its scrolling box is hidden, not covered.
  let r = e.getBoundingClientRect();
  for (let p = e.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (style.overflowY !== 'visible' || style.overflowX !== 'visible')
      r = cut(r, p.getBoundingClientRect());
  }
  if (r.right <= r.left || r.bottom <= r.top) continue;
  if (r.left < m.right && m.left < r.right && r.top < m.bottom && m.top < r.bottom)
    covered.push(e.id || e.textContent.trim());
}
return {covered, text: document.getElementById('meldung').textContent,
        height: m.height, bottom: m.bottom, inner: window.innerHeight};
"""


def read_terminal(master, until, timeout):
    """What the program wrote to its terminal, until `until` holds for it or time is up."""
    text = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not until(text.decode(errors="replace")):
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
    return text.decode(errors="replace")


def qr_rows(terminal):
    """The code's modules from the terminal's half blocks: a list of rows of 0/1 (1 dark).
    Only lines drawn black on white count; each gives two rows of modules."""
    rows = []
    for line in terminal.splitlines():
        if "\x1b[30;47m" not in line:
            continue
        body = re.sub(r"\x1b\[[0-9;]*m", "", line).rstrip("\r")
        top = [1 if c in (UPPER, FULL) else 0 for c in body]
        bottom = [1 if c in (LOWER, FULL) else 0 for c in body]
        rows += [top, bottom]
    return rows


def decode(rows, folder):
    """zbarimg's reading of the modules, drawn 6 pixels each into a PGM picture."""
    if not rows:
        return ""
    scale = 6
    width = max(len(r) for r in rows)
    pixels = bytearray()
    for row in rows:
        line = bytearray()
        for x in range(width):
            dark = x < len(row) and row[x]
            line += bytes([0 if dark else 255]) * scale
        pixels += bytes(line) * scale
    path = os.path.join(folder, "terminal-qr.pgm")
    with open(path, "wb") as picture:
        picture.write(f"P5 {width * scale} {len(rows) * scale} 255\n".encode() + pixels)
    result = subprocess.run([ZBARIMG, "--raw", "-q", path], capture_output=True, text=True,
                            timeout=30)
    return result.stdout.strip()


def check_message_line(page, sim_path, link, sim):
    """The board goes; Setzen fails with a message over no control; the board comes back and
    the message goes."""
    sim.stop()
    page.click("setzen")
    state = page.wait("a message after Setzen without a board", lambda s: s["meldung"])
    for where in ("top", "bottom"):
        page.driver.execute_script(
            "const r = document.querySelector('.rolle') || document.scrollingElement;"
            f"r.scrollTop = {'0' if where == 'top' else 'r.scrollHeight'};")
        seen = page.driver.execute_script(CONTROLS_JS)
        if seen["covered"] or seen["bottom"] > seen["inner"] + 1:
            raise Failure(f"scrolled to the {where}, the message {seen['text']!r} lies over "
                          f"{seen['covered']} or out of view: {seen}")
    replacement = Simulator(sim_path, link, "--id", SIM_ID)
    if not replacement.ready():
        raise Failure("the second velmo-sim did not print its device path")
    page.wait(f"the message {state['meldung']!r} gone once the board is back",
              lambda s: not s["meldung"] and s["verbindung"].startswith("Verbunden"),
              timeout=WAIT + 10)
    return replacement


def run(station_given, sim_path, folder):
    station_path = copy_program(station_given, folder)
    link = os.path.join(folder, "radio")
    sim = Simulator(sim_path, link, "--id", SIM_ID)
    station = browser = None
    master = -1
    try:
        if not sim.ready():
            raise Failure("velmo-sim did not print its device path")
        write_settings(folder, link)
        port = free_port()
        master, slave = pty.openpty()
        log_path = os.path.join(folder, "station.log")
        with open(log_path, "w") as log:
            station = subprocess.Popen(
                [station_path, "--web", f"0.0.0.0:{port}"], cwd=folder, stdin=subprocess.DEVNULL,
                stdout=slave, stderr=log, preexec_fn=die_with_parent)
        os.close(slave)
        terminal = read_terminal(master, lambda t: t.count("\x1b[0m") >= 10 and
                                 t.rstrip(" \n").endswith("\x1b[0m"), READY_TIMEOUT)
        settings = os.path.join(folder, "setvelmo.cfg")
        token = read_setting(settings, "Netzwerk", "WebToken") if os.path.exists(settings) else None
        with open(log_path, errors="replace") as log_file:
            log = log_file.read()
        if not token:
            raise Failure(f"the station wrote no token; its log:\n{log}")
        if token in log:
            raise Failure("the station's log holds the token")
        if "0.0.0.0" in log or f"Webseite auf http://" not in log:
            raise Failure(f"the station's log names no address a phone can open:\n{log}")
        url = decode(qr_rows(terminal), folder)
        expected = re.compile(r"^http://(\d+\.\d+\.\d+\.\d+):%d/anmelden#%s$" % (port, token))
        match = expected.match(url)
        if not match or match.group(1) == "0.0.0.0":
            raise Failure(f"the terminal's QR code reads {url!r}, not the page's address with "
                          f"the token; the terminal showed:\n{terminal}")
        if match.group(1) not in log:
            raise Failure(f"the QR code's address {match.group(1)} is not in the log:\n{log}")

        browser = start_browser(os.path.join(folder, "phone"), mobile=True)
        page = Page(browser, "on the phone")
        page.open(url)
        page.wait("the page logged in from the QR code, connected",
                  lambda s: s["anzeige"] and s["verbindung"].startswith("Verbunden")
                  and "setzen" not in s["disabled"])
        if token in browser.current_url:
            raise Failure(f"the address bar still holds the token: {browser.current_url}")
        browser.back()
        wait_for(lambda: token not in browser.current_url and browser.current_url != "", WAIT)
        if token in browser.current_url:
            raise Failure(f"the history holds the token: {browser.current_url}")
        page.open(f"http://{match.group(1)}:{port}/")
        page.wait("the page again without a login", lambda s: s["anzeige"]
                  and "setzen" not in s["disabled"])

        sim = check_message_line(page, sim_path, link, sim)
        with open(log_path, errors="replace") as log_file:
            if token in log_file.read():
                raise Failure("the station's log holds the token")
    finally:
        quit_browser(browser)
        if station is not None:
            stop(station)
        if master >= 0:
            os.close(master)
        sim.stop()


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return run_in_folder("phone_login_test", "velmo-phone-", run, os.path.abspath(sys.argv[1]),
                         os.path.abspath(sys.argv[2]), tools=(ZBARIMG,))


if __name__ == "__main__":
    run_with_deadline(main, OVERALL_DEADLINE)
