#!/usr/bin/python3
"""The receive audio on the page, end to end: ALSA's file plugin captures what the test feeds
into a FIFO in real time, the station serves it, and a headless Chromium plays it after a
real click on "Hören". The test reads what the page decoded and played (its AnalyserNode and
its player's own figures).

Usage: page_audio_test.py [--memory] velmo-station velmo-sim

Checks, for the Opus path (a page on loopback: a secure context, WebCodecs and an
AudioWorklet) and for the plain path (the page on this machine's LAN address over plain HTTP,
in token mode: IMA ADPCM decoded in plain JavaScript):
  - a 1 kHz tone is played at its frequency, within 2 %: at least 9.5 s of 10 s, with no
    gap longer than the player may hold;
  - bursts with silence between them: the "belegt" lamp goes on in each burst and off in each
    quiet spell, once each, and rigctld's \\get_dcd says 1 in a burst, 0 between.
How soon the lamp follows and how short the gaps are, bench/audio_page_bench.py measures.
  - in token mode a socket without the access gets no audio, and may not even ask for it;
  - the plain path's device is missing at the start, then appears, then fails while it
    captures: each shown on the page, the control going on.
With --memory instead: 15 WebSocket clients that ask for the audio and then read nothing keep
the station's memory flat for 60 s, and are not closed for it.

Exits 0 on pass, 1 on failure, 2 on a wrong command line or missing tool. Needs Debian's
chromium, chromium-driver and python3-selenium.
"""

import base64
import fcntl
import json
import math
import os
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velmo_harness import (READY_TIMEOUT, Failure, Program, Simulator, ask,  # noqa: E402
                           copy_program, is_frequency, run_in_folder, quit_browser,
                           read_setting, free_port, run_with_deadline, start_browser,
                           wait_for, write_settings)

F_SETPIPE_SZ = 1031
OVERALL_DEADLINE = 220  # seconds; CTest allows 240
WAIT = 20.0
RATE = 16000
FRAME = RATE // 50                  # 20 ms
TONE_HZ = 1000.0
TONE_AMPLITUDE = 0.316 * 32767      # -10 dBFS
BURST_MS, QUIET_MS = 600, 900
# A gap longer than all the player may hold (250 ms) is lost audio, not jitter that a busy
# machine can make; short gaps are the benchmark's to count.
MAX_GAP_MS = 250
MISSING = "Tonquelle velmotest nicht verfügbar: kein solches Gerät"
FAILED = "Tonquelle velmotest ausgefallen"
BACK = "Ton von velmotest wieder da."

# What the page shows of the audio, and what its player counted.
TON_JS = """
const $ = (id) => document.getElementById(id), t = window.velmoTon;
if (!$('ton') || !t) return null;
return {sichtbar: !$('ton').hidden, meldung: $('ton-meldung').textContent,
        belegt: $('belegt').classList.contains('an'), zahlen: t.zahlen,
        sicher: window.isSecureContext, verbindung: $('verbindung').textContent};
"""
# The played sound, as the AnalyserNode holds it, and its rate.
ANALYSER_JS = """
const a = window.velmoTon.analyser, d = new Float32Array(a.fftSize);
a.getFloatTimeDomainData(d);
return {rate: a.context.sampleRate, proben: Array.from(d)};
"""


class Feeder:
    """Writes 20 ms of sound every 20 ms into a FIFO, on the monotonic clock: the tone, hiss,
    or bursts of the tone. Writes that do not fit are dropped, so it never waits for the
    capture. Notes the wall-clock time at which each burst begins and ends."""

    def __init__(self, path):
        self.path = path
        if not os.path.exists(path):
            os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        # A FIFO holds 2 s of the sound by default, all read at once when the device opens;
        # a sound card's buffer is smaller.
        fcntl.fcntl(self.fd, F_SETPIPE_SZ, 4096)
        self.mode = "hiss"
        self.edges = []             # (tone on?, time.time() of its first sample written)
        self.lock = threading.Lock()
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def play(self, mode):
        with self.lock:
            self.mode = mode
            self.mode_started = None

    def _tone_now(self, frame):
        if self.mode == "tone":
            return True
        if self.mode == "bursts":
            if self.mode_started is None:
                self.mode_started = frame
            period = (BURST_MS + QUIET_MS) // 20
            return (frame - self.mode_started) % period < BURST_MS // 20
        return False

    def _run(self):
        sample = frame = 0
        seed = 1
        tone_before = False
        next_time = time.monotonic()
        while not self.stopped:
            with self.lock:
                tone = self._tone_now(frame)
            chunk = bytearray()
            for _ in range(FRAME):
                if tone:
                    value = round(TONE_AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * sample / RATE))
                else:
                    seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
                    value = (seed >> 16) % 21 - 10
                chunk += struct.pack("<h", value)
                sample += 1
            if tone != tone_before:
                self.edges.append((tone, time.time()))
                tone_before = tone
            try:
                os.write(self.fd, chunk)
            except BlockingIOError:
                pass
            frame += 1
            next_time += 0.02
            time.sleep(max(0.0, next_time - time.monotonic()))

    def close(self):
        self.stopped = True
        self.thread.join(5)
        os.close(self.fd)


class Drain:
    """Reads what the file plugin writes of the capture, until closed: the plugin's next write
    then fails, and with it the capture, as a sound card pulled out would."""

    def __init__(self, path):
        os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped:
            try:
                os.read(self.fd, 65536)
            except BlockingIOError:
                time.sleep(0.01)

    def close(self):
        self.stopped = True
        self.thread.join(5)
        os.close(self.fd)


def start_station(station_path, sim_path, folder, web, rigctld_port, infile, outfile):
    """A station in folder with its own board and the test's capture device, which reads
    infile and writes what it read to outfile."""
    os.makedirs(folder)
    with open(os.path.join(folder, "asound.conf"), "w") as config:
        config.write("pcm.velmotest {\n  type file\n  slave.pcm { type null }\n"
                     f'  file "{outfile}"\n  infile "{infile}"\n  format raw\n}}\n')
    program_path = copy_program(station_path, folder)
    link = os.path.join(folder, "radio")
    sim = Simulator(sim_path, link, "--id", "Velmo-Sim Ton")
    if not sim.ready():
        raise Failure("velmo-sim did not print its device path")
    write_settings(folder, link)
    with open(os.path.join(folder, "setvelmo.cfg"), "a") as cfg:
        cfg.write("[Ton]\nGeraet=velmotest\n")
    environment = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(folder, "asound.conf"))
    program = Program(program_path, folder, ["--web", web, "--listen", str(rigctld_port)],
                      environment)
    if not wait_for(lambda: not program.running() or is_frequency(ask(rigctld_port, "f")),
                    READY_TIMEOUT) or not program.running():
        sim.stop()
        raise Failure("the station did not come up; its output:\n" + program.log())
    return sim, program


def start_station_on_free_ports(station_path, sim_path, folder, host, infile, outfile):
    """start_station on ports free now; tried again on others when a test running beside
    took one first. Returns (sim, program, web port, rigctld port)."""
    for attempt in range(3):
        port, rigctld = free_port(), free_port()
        try:
            return start_station(station_path, sim_path, f"{folder}-{attempt}", f"{host}:{port}",
                                 rigctld, infile, outfile) + (port, rigctld)
        except Failure as failure:
            if "already in use" not in str(failure) or attempt == 2:
                raise


class Page:
    def __init__(self, driver, name):
        self.driver = driver
        self.name = name

    def ton(self):
        try:
            return self.driver.execute_script(TON_JS)
        except Exception as error:  # a page in the middle of loading
            return {"error": str(error).splitlines()[0]}

    def wait(self, what, predicate, timeout=WAIT):
        last = {}

        def holds():
            last["ton"] = self.ton()
            return last["ton"] and "error" not in last["ton"] and predicate(last["ton"])
        if not wait_for(holds, timeout):
            raise Failure(f"page {self.name}: {what} did not happen within {timeout:.0f} s; it "
                          f"shows {json.dumps(last.get('ton'), ensure_ascii=False)[:600]}")
        return last["ton"]

    def click(self, element_id):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.ID, element_id).click()


def frequency(samples, rate):
    """From the rising zero crossings, interpolated."""
    first = last = None
    crossings = 0
    for i in range(1, len(samples)):
        a, b = samples[i - 1], samples[i]
        if a < 0 <= b:
            at = i - 1 + a / (a - b)
            first = at if first is None else first
            last = at
            crossings += 1
    return 0.0 if crossings < 2 else (crossings - 1) * rate / (last - first)


def check_tone(page, feeder):
    """10 s of the tone: played at its frequency, nearly all of it, with no gap that is more
    than the player may hold."""
    feeder.play("tone")
    page.wait("the tone playing", lambda t: t["zahlen"]["gespieltMs"] > 1500)
    time.sleep(0.5)
    page.driver.execute_script("window.velmoTon.neu()")
    time.sleep(10)
    counts = page.ton()["zahlen"]
    gaps = counts["luecken"] + [counts["laufendeLueckeMs"]]
    if counts["gespieltMs"] < 9500 or max(gaps) > MAX_GAP_MS:
        raise Failure(f"page {page.name}: in 10 s of the tone it played {counts}")
    played = page.driver.execute_script(ANALYSER_JS)
    found = frequency(played["proben"], played["rate"])
    if abs(found - TONE_HZ) > TONE_HZ * 0.02:
        raise Failure(f"page {page.name}: the tone played at {found:.1f} Hz, not {TONE_HZ:.0f}")
    print(f"{page.name}: {found:.1f} Hz, {counts}", file=sys.stderr)


def check_bursts(page, feeder, rigctld_port, bursts=4):
    """The lamp follows the bursts; \\get_dcd says 1 in one, 0 between."""
    feeder.play("hiss")
    page.wait("the lamp off in the hiss", lambda t: not t["belegt"], 5)
    feeder.edges.clear()
    feeder.play("bursts")
    if not wait_for(lambda: feeder.edges, 5):
        raise Failure("the feeder wrote no burst")
    # Asked in the middle of each burst and each quiet spell, on the feeder's clock, so that
    # slow answers do not add up.
    began = feeder.edges[0][1]
    period = (BURST_MS + QUIET_MS) / 1000
    answers = []
    for burst in range(bursts):
        for at in (BURST_MS / 2000, (BURST_MS + QUIET_MS / 2) / 1000):
            time.sleep(max(0.0, began + burst * period + at - time.time()))
            answers.append(ask(rigctld_port, "\\get_dcd"))
    # In the last quiet spell, so that no burst begins as the bursts end.
    feeder.play("hiss")
    time.sleep(2)
    if answers != ["1", "0"] * bursts:
        raise Failure(f"\\get_dcd in the bursts and between them answered {answers}")
    edges = list(feeder.edges)
    lamp = page.driver.execute_script("return window.velmoTon.lampe")
    if [tone for tone, _ in edges] != [True, False] * bursts:
        raise Failure(f"the feeder wrote the bursts as {edges}")
    # Each edge's change before the next edge: the lamp on in each burst, off in each quiet
    # spell, however late a loaded machine makes it. The feeder notes an edge just before
    # writing it, so nothing the edge caused can come before (the 20 ms: the page's clock
    # against this one's).
    changes = [e for e in lamp if e["zeit"] >= edges[0][1] * 1000 - 20]
    ends = [at * 1000 for _, at in edges[1:]] + [math.inf]
    for (tone, at), change, end in zip(edges, changes, ends):
        if change["an"] != tone or not at * 1000 - 20 <= change["zeit"] < end:
            raise Failure(f"page {page.name}: the lamp did not go {'on' if tone else 'off'} "
                          f"between the burst's {'start' if tone else 'end'} and the next edge; "
                          f"bursts {edges}, lamp {lamp}")
    if len(changes) != len(edges):
        raise Failure(f"page {page.name}: the lamp changed {len(changes)} times over "
                      f"{len(edges)} edges of the bursts: {lamp}")


class RawPage:
    """A page's WebSocket as a bare client: the handshake, masked text, frames read as they
    are asked for."""

    def __init__(self, host, port, receive_buffer=None):
        self.socket = socket.socket()
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.connect((host, port))
        self.socket.settimeout(10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall(
            (f"GET /ws HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
             f"Origin: http://{host}:{port}\r\n\r\n").encode())
        self.data = b""
        while b"\r\n\r\n" not in self.data:
            self.data += self._recv()
        head, _, self.data = self.data.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise Failure(f"the WebSocket's handshake was answered {head[:200]!r}")

    def _recv(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise EOFError
        return chunk

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81, 0x80 | len(payload)]) if len(payload) < 126 else \
            bytes([0x81, 0xFE]) + struct.pack(">H", len(payload))
        self.socket.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def next(self, timeout=10):
        """(opcode, payload) of the next message; None when nothing came in time."""
        self.socket.settimeout(timeout)
        try:
            while True:
                if len(self.data) >= 2:
                    length, start = self.data[1] & 0x7F, 2
                    if length == 126:
                        length, start = (struct.unpack(">H", self.data[2:4])[0]
                                         if len(self.data) >= 4 else 1 << 62), 4
                    elif length == 127:
                        length, start = (struct.unpack(">Q", self.data[2:10])[0]
                                         if len(self.data) >= 10 else 1 << 62), 10
                    if len(self.data) >= start + length:
                        opcode = self.data[0] & 0x0F
                        payload = self.data[start:start + length]
                        self.data = self.data[start + length:]
                        return opcode, payload
                self.data += self._recv()
        except socket.timeout:
            return None

    def close(self):
        self.socket.close()


def check_without_access(host, port):
    """In token mode a socket that shows no access hears nothing, and may not ask to."""
    waiting = RawPage(host, port)
    asking = RawPage(host, port)
    try:
        for raw in (waiting, asking):
            if raw.next() != (1, b'{"art":"anmelden"}'):
                raise Failure("a socket in token mode was not asked for the access first")
        asking.send('{"id":1,"befehl":"hoeren","format":"adpcm"}')
        answer = asking.next()
        if not answer or answer[0] != 8 or "Ungültige Nachricht".encode() not in answer[1]:
            raise Failure(f"a socket asking for the audio without the access got {answer}")
        heard = waiting.next(3)
        if heard is not None:
            raise Failure(f"a socket without the access got {heard}")
    finally:
        waiting.close()
        asking.close()


def lan_address(log, port):
    found = re.findall(r"http://(\d+\.\d+\.\d+\.\d+):%d/" % port, log)
    found = [a for a in found if not a.startswith("127.") and a != "0.0.0.0"]
    return found[0] if found else None


def run(station_path, sim_path, folder):
    sims, programs, feeders = [], [], []
    browser = drain = None
    try:
        browser = start_browser(os.path.join(folder, "profile"))

        # The Opus path, on loopback.
        os.makedirs(os.path.join(folder, "fifos"))
        fifo = os.path.join(folder, "fifos", "loopback")
        feeders.append(Feeder(fifo))
        sim, program, port, rigctld = start_station_on_free_ports(
            station_path, sim_path, os.path.join(folder, "loopback"), "127.0.0.1", fifo,
            "/dev/null")
        sims.append(sim)
        programs.append(program)
        page = Page(browser, "on loopback")
        browser.get(f"http://127.0.0.1:{port}/")
        page.wait("the audio's controls, the source delivering",
                  lambda t: t["sichtbar"] and t["sicher"] and t["meldung"] == "")
        page.click("hoeren")
        page.wait("the Opus path chosen", lambda t: t["zahlen"]["format"] == "opus")
        check_tone(page, feeders[0])
        check_bursts(page, feeders[0], rigctld)

        # The plain path: this machine's LAN address over HTTP, in token mode. The device is
        # missing at the start.
        second = os.path.join(folder, "lan")
        fifo = os.path.join(folder, "fifos", "lan")
        output = os.path.join(folder, "fifos", "written")
        sim, program, port, rigctld = start_station_on_free_ports(
            station_path, sim_path, second, "0.0.0.0", fifo, output)
        second = os.path.dirname(program.log_path)
        sims.append(sim)
        programs.append(program)
        address = lan_address(program.log(), port)
        if not address:
            raise Failure("the station names no LAN address for the plain path:\n" + program.log())
        token = read_setting(os.path.join(second, "setvelmo.cfg"), "Netzwerk", "WebToken")
        page = Page(browser, "on the LAN address")
        browser.get(f"http://{address}:{port}/anmelden#{token}")
        shown = page.wait("the page logged in, the device missing",
                          lambda t: t["sichtbar"] and MISSING in t["meldung"])
        if shown["sicher"]:
            raise Failure("the page on the LAN address over HTTP is a secure context")
        if not is_frequency(ask(rigctld, "f")) or not wait_for(
                lambda: "L" in sim.received(), WAIT):
            raise Failure("without the audio the control does not go on")
        page.click("hoeren")
        page.wait("the plain path chosen", lambda t: t["zahlen"]["format"] == "adpcm")

        drain = Drain(output)
        feeders.append(Feeder(fifo))
        page.wait("the device found at a retry", lambda t: t["meldung"] == ""
                  and t["zahlen"]["empfangen"] > 10, 15)
        if program.log().count(MISSING) != 1 or program.log().count(BACK) != 1:
            raise Failure("the station's log does not say once each that the device was "
                          "missing and is back:\n" + program.log())
        check_without_access(address, port)
        check_tone(page, feeders[1])
        check_bursts(page, feeders[1], rigctld)

        # Gone while it captures: said on the page, the control going on.
        drain.close()
        drain = None
        page.wait("the failed device shown", lambda t: FAILED in t["meldung"], 10)
        if not program.running() or not is_frequency(ask(rigctld, "f")) or \
                ask(rigctld, "\\get_dcd") != "0":
            raise Failure("after the device failed the control does not go on:\n" + program.log())
        if program.log().count(FAILED) != 1:
            raise Failure("the station's log does not say once that the device failed:\n"
                          + program.log())
    finally:
        quit_browser(browser)
        if drain:
            drain.close()
        for program in programs:
            program.stop()
        for feeder in feeders:
            feeder.close()
        for sim in sims:
            sim.stop()


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


MEMORY_CLIENTS = 15
MEMORY_SECONDS = 60
# A page that queued without bound would hold 4.7 kB a second of the plain format; 15 such
# would grow by far more than this over the 50 s measured.
MEMORY_GROWTH_KIB = 512


def run_memory(station_path, sim_path, folder):
    """Pages that ask for the audio and read nothing cost the station a bounded memory."""
    feeder = sim = program = None
    clients = []
    try:
        fifo = os.path.join(folder, "sound")
        feeder = Feeder(fifo)
        feeder.play("tone")
        sim, program, port, rigctld = start_station_on_free_ports(
            station_path, sim_path, os.path.join(folder, "station"), "127.0.0.1", fifo,
            "/dev/null")
        for _ in range(MEMORY_CLIENTS):
            # A small receive window, so that the station's side, not the kernel's, must hold
            # what is not read.
            raw = RawPage("127.0.0.1", port, receive_buffer=4096)
            clients.append(raw)
            raw.send('{"id":1,"befehl":"hoeren","format":"adpcm"}')
            while True:
                message = raw.next()
                if message is None or message[0] == 8:
                    raise Failure(f"a page asking for the audio got {message}")
                if message[0] == 1 and b'"antwort"' in message[1]:
                    if b'"ok":true' not in message[1]:
                        raise Failure(f"asking for the audio was answered {message[1]!r}")
                    break
        time.sleep(10)
        before = resident_kib(program.process.pid)
        time.sleep(MEMORY_SECONDS - 10)
        after = resident_kib(program.process.pid)
        print(f"station's memory: {before} KiB, {after} KiB after {MEMORY_SECONDS - 10} s",
              file=sys.stderr)
        # AddressSanitizer's allocator keeps freed memory aside and grows its own tables: its
        # figure is not the program's. The rest holds there too.
        with open(station_path, "rb") as program_file:
            sanitized = b"__asan_init" in program_file.read()
        if after - before > MEMORY_GROWTH_KIB and not sanitized:
            raise Failure(f"with {MEMORY_CLIENTS} pages that read nothing the station grew from "
                          f"{before} to {after} KiB")
        # Still open, and hearing the audio once they read.
        for raw in clients:
            for _ in range(200):
                message = raw.next(5)
                if message is None or message[0] == 8:
                    raise Failure(f"a page that did not read was closed or starved: {message}")
                if message[0] == 2:
                    break
        if not program.running():
            raise Failure("the station ended:\n" + program.log())
    finally:
        for raw in clients:
            raw.close()
        if program:
            program.stop()
        if feeder:
            feeder.close()
        if sim:
            sim.stop()


def main():
    arguments = sys.argv[1:]
    memory = arguments[:1] == ["--memory"]
    if memory:
        arguments = arguments[1:]
    if len(arguments) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return run_in_folder("page_audio_test", "velmo-ton-", run_memory if memory else run,
                         os.path.abspath(arguments[0]), os.path.abspath(arguments[1]))


if __name__ == "__main__":
    run_with_deadline(main, OVERALL_DEADLINE)
