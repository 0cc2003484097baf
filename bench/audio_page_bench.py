#!/usr/bin/python3
"""The receive audio's figures, measured side by side in one run: two stations (velmo-station,
each beside a board simulator on loopback), one capturing from an ALSA device that this
benchmark feeds in real time, the other without audio.

  - the delay from a burst's first sample entering the capture (the moment this benchmark
    writes it into the FIFO that ALSA's file plugin reads, on the monotonic clock) to its
    detection in the page in headless Chromium, the Opus page and the plain (ADPCM) page
    open at the same time, each burst timed on both;
  - in the same pages, the "belegt" lamp's delay after each burst's start and end (from the
    page's own record of the lamp, window.velmoTon.lampe; the end's includes the detect's
    hold, Haltezeit, 100 ms by default), and the longest gap in the playback over 10 s of
    continuous tone (the player's own figures, window.velmoTon.zahlen);
  - the bytes per second that reach each listener, over the WebSocket (the TCP payload:
    WebSocket headers included, IP and TCP headers not), for each format;
  - the station's CPU time per second of audio with no listener, 1 and 16 listeners, beside
    the station without audio over the same seconds;
  - the station's peak memory (VmHWM) after the seconds with 16 listeners, beside the
    station without audio.

The listeners are small WebSocket clients of this benchmark's own (the standard library
only): a page's handshake, then "hoeren" with the format, then they read every frame. The
phases take turns for --rounds rounds, since this machine's speed drifts from minute to
minute; the figures are medians. Prints a table; "MISSED" marks a figure over its target.
Exits non-zero only when something could not be measured.

  /usr/bin/python3 bench/audio_page_bench.py build/bin [--seconds 10] [--rounds 3]
      [--bursts 20] [--no-browser] [--station PATH]

--station measures another velmo-station (the arm64 one under qemu-user, say) with the
simulator of build/bin.
"""

import argparse
import base64
import json
import math
import os
import random
import selectors
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
from velmo_harness import Failure, ask, copy_program, free_port  # noqa: E402

RATE = 16000
FRAME_MS = 20
FRAME_SAMPLES = RATE * FRAME_MS // 1000
START_TIMEOUT = 30.0
REPLY_TIMEOUT = 5.0
DELAY_TARGET_MS = 150.0
HOLD_MS = 100.0        # the detect's hold after a burst, Haltezeit's default
GAP_TARGET_MS = 40.0
TONE_SECONDS = 10.0    # of continuous tone, for the playback's gaps
BITRATE_TARGET = {"opus": 32000, "adpcm": 64000}  # bit/s per listener
LISTENERS = 16
DEVICE = "velmobench"
# Bursts of a 1 kHz tone at -10 dBFS, with hiss at about -75 dBFS between them.
BURST_MS = 400
PAUSE_MS = 1100


def median(values):
    return statistics.median(values) if values else float("nan")


def p95(values):
    ordered = sorted(values)
    return ordered[int(0.95 * (len(ordered) - 1))] if ordered else float("nan")


# ---- the sound card: ALSA's file plugin reading a FIFO ------------------------------------

def pcm(samples):
    return struct.pack(f"<{len(samples)}h", *samples)


TONE = pcm([round(0.316 * 32767 * math.sin(2 * math.pi * 1000 * i / RATE))
            for i in range(FRAME_SAMPLES)])  # 20 whole periods: every chunk alike
_noise = random.Random(1)
HISS = [pcm([_noise.randint(-10, 10) for _ in range(FRAME_SAMPLES)]) for _ in range(8)]


class Feeder(threading.Thread):
    """Writes 20 ms into the FIFO every 20 ms on the monotonic clock: hiss, and while bursts
    are on, bursts of BURST_MS with PAUSE_MS to PAUSE_MS + 380 ms between them; while tone
    is on, the tone throughout. Keeps the monotonic time of each write that began a burst,
    and of each that ended one. Opened for reading and writing, so that the capture's open
    never waits for a writer; what does not fit is dropped, so it never waits for a reader."""

    def __init__(self, fifo):
        super().__init__(daemon=True)
        os.mkfifo(fifo, 0o600)
        self.fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.stopping = threading.Event()
        self.bursts = False
        self.tone = False
        self.lock = threading.Lock()
        self.starts = []  # monotonic seconds
        self.ends = []
        self.dropped = 0

    def run(self):
        chunk = 0
        next_at = time.monotonic()
        pauses = random.Random(2)
        left = 0  # chunks until the next change between tone and hiss
        tone = False
        while not self.stopping.is_set():
            starts = ends = False
            if self.tone:
                tone, left = True, 0
            elif not self.bursts:
                tone, left = False, 0
            elif left == 0:
                # Pauses of uneven length, so that no delay can pass for a shorter one.
                tone = not tone
                starts, ends = tone, not tone
                left = (BURST_MS if tone else PAUSE_MS + 20 * pauses.randrange(20)) // FRAME_MS
            left = max(left - 1, 0)
            data = TONE if tone else HISS[chunk % len(HISS)]
            written_at = time.monotonic()
            try:
                os.write(self.fd, data)
                if starts or ends:
                    with self.lock:
                        (self.starts if starts else self.ends).append(written_at)
            except BlockingIOError:
                self.dropped += 1
            chunk += 1
            next_at += FRAME_MS / 1000
            pause = next_at - time.monotonic()
            if pause > 0:
                time.sleep(pause)

    def burst_starts(self):
        with self.lock:
            return list(self.starts)

    def burst_ends(self):
        with self.lock:
            return list(self.ends)

    def stop(self):
        self.stopping.set()
        self.join(5)
        os.close(self.fd)


def write_alsa_config(folder, fifo):
    path = os.path.join(folder, "asound.conf")
    with open(path, "w") as f:
        f.write(f'pcm.{DEVICE} {{\n  type file\n  slave.pcm {{ type null }}\n'
                f'  file "/dev/null"\n  infile "{fifo}"\n  format raw\n}}\n')
    return path


# ---- the stations -------------------------------------------------------------------------

class Station:
    """velmo-station in a folder of its own beside a board simulator, serving rigctld and
    the page on loopback; with audio, from the FIFO that the feeder fills."""

    def __init__(self, bin_dir, station_path, audio):
        self.audio = audio
        self.name = "station with audio" if audio else "station without audio"
        self.folder = tempfile.mkdtemp(prefix="velmo-audio-bench-")
        self.sim = self.child = self.feeder = None
        board = os.path.join(self.folder, "board")
        self.sim_log = open(os.path.join(self.folder, "velmo-sim.log"), "wb")
        self.sim = subprocess.Popen(
            [os.path.join(bin_dir, "velmo-sim"), "--link", board],
            stdout=self.sim_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(board):
            if self.sim.poll() is not None or time.monotonic() > deadline:
                raise Failure("velmo-sim did not make its device")
            time.sleep(0.01)
        program = copy_program(station_path, self.folder)
        with open(os.path.join(self.folder, "comsetup.ini"), "w") as f:
            f.write(f"[ComPort]\nPort={board}\nBaudRate=9600\n")
        with open(os.path.join(self.folder, "setvelmo.cfg"), "w") as f:
            f.write("[Allgemein]\nScanPause=30\nAutoConnect=1\n")
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        arguments = []
        if audio:
            fifo = os.path.join(self.folder, "sound")
            self.feeder = Feeder(fifo)
            self.feeder.start()
            env["ALSA_CONFIG_PATH"] = write_alsa_config(self.folder, fifo)
            arguments = ["--audio", DEVICE]
        self.rig_port = free_port()
        self.web_port = free_port()
        self.url = f"http://127.0.0.1:{self.web_port}/"
        self.log_path = os.path.join(self.folder, "velmo-station.log")
        self.child_log = open(self.log_path, "wb")
        self.child = subprocess.Popen(
            [program, "--listen", str(self.rig_port), "--web", str(self.web_port), *arguments],
            cwd=self.folder, env=env, stdout=self.child_log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        self.wait_until_serving(deadline)

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read().strip()[-600:].replace("\n", "|") or "nothing"
        except OSError:
            return "nothing"

    def describe(self):
        state = "still running" if self.child.poll() is None else \
            f"ended with {self.child.returncode}"
        return f"the {self.name} {state}; it printed: {self.log()}"

    def wait_until_serving(self, deadline):
        last = "no connection"
        while time.monotonic() < deadline:
            if self.child.poll() is not None:
                raise Failure(self.describe())
            answer = ask(self.rig_port, "f", REPLY_TIMEOUT)
            if answer and answer.isdigit() and (not self.audio or "Ton von" in self.log()):
                return
            last = f'"f" answered "{answer}"' if answer is not None else "no connection"
            time.sleep(0.05)
        raise Failure(f"the {self.name} did not serve within {START_TIMEOUT:.0f} s "
                      f"(last: {last}); {self.describe()}")

    def cpu_ns(self):
        """The process's CPU time so far, from the scheduler's count in nanoseconds of each
        of its threads (finer than /proc/PID/stat's clock ticks)."""
        total = 0
        task = f"/proc/{self.child.pid}/task"
        for tid in os.listdir(task):
            try:
                with open(f"{task}/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:  # a thread that ended meanwhile
                pass
        return total

    def peak_kib(self):
        with open(f"/proc/{self.child.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise Failure("no VmHWM in /proc")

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
        if self.feeder is not None:
            self.feeder.stop()
        for log in (self.child_log, self.sim_log):
            log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


# ---- the listeners: a page's WebSocket, by hand -------------------------------------------

class Listener:
    """One page's WebSocket that asks for the audio in a format and reads all that comes."""

    def __init__(self, station, audio_format, number):
        self.format = audio_format
        port = station.web_port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
             f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failure(f"the {station.name} closed a page's handshake: {head[:80]!r}")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise Failure(f"the {station.name} refused a page: {head.splitlines()[0]!r}")
        self.sock.setblocking(False)
        self.reset()
        self.answer = None
        self.send_text(json.dumps({"id": number, "befehl": "hoeren", "format": audio_format}))

    def reset(self):
        self.wire_bytes = 0    # all that came after the handshake
        self.audio_bytes = 0   # of it, the binary messages with their WebSocket headers
        self.frames = 0

    def send_text(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        else:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.setblocking(True)
        self.sock.sendall(head + mask + masked)
        self.sock.setblocking(False)

    def readable(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return True
        if not data:
            return False
        self.wire_bytes += len(data)
        self.buffer += data
        self.parse()
        return True

    def parse(self):
        while len(self.buffer) >= 2:
            opcode = self.buffer[0] & 0x0F
            length = self.buffer[1] & 0x7F
            at = 2
            if length == 126:
                if len(self.buffer) < 4:
                    return
                length, at = struct.unpack(">H", self.buffer[2:4])[0], 4
            elif length == 127:
                if len(self.buffer) < 10:
                    return
                length, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
            if len(self.buffer) < at + length:
                return
            payload = self.buffer[at:at + length]
            self.buffer = self.buffer[at + length:]
            if opcode == 0x2:
                self.frames += 1
                self.audio_bytes += at + length
            elif opcode == 0x1:
                message = json.loads(payload)
                if message.get("art") == "antwort":
                    self.answer = message

    def close(self):
        self.sock.close()


class Listeners:
    """Listeners read on a thread of their own, so that each reads as it comes."""

    def __init__(self):
        self.selector = selectors.DefaultSelector()
        self.listeners = []
        self.lock = threading.Lock()
        self.stopping = False
        self.gone = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def add(self, listener):
        with self.lock:
            self.listeners.append(listener)
            self.selector.register(listener.sock, selectors.EVENT_READ, listener)

    def run(self):
        while not self.stopping:
            with self.lock:
                events = self.selector.select(0.05) if self.listeners else []
                for key, _ in events:
                    if not key.data.readable():
                        self.selector.unregister(key.fileobj)
                        self.gone.append(key.data)
            if not events:
                time.sleep(0.001)

    def snapshot(self):
        with self.lock:
            return [(l.format, l.wire_bytes, l.audio_bytes, l.frames) for l in self.listeners]

    def close_all(self):
        with self.lock:
            for listener in self.listeners:
                self.selector.unregister(listener.sock)
                listener.close()
            self.listeners = []

    def stop(self):
        self.close_all()
        self.stopping = True
        self.thread.join(5)


def open_listeners(station, pool, formats):
    for i, audio_format in enumerate(formats):
        listener = Listener(station, audio_format, 100 + i)
        pool.add(listener)
        deadline = time.monotonic() + REPLY_TIMEOUT
        while listener.answer is None and time.monotonic() < deadline:
            time.sleep(0.005)
        if listener.answer is None or not listener.answer.get("ok"):
            raise Failure(f'"hoeren" with "{audio_format}" was answered '
                          f"{listener.answer}; {station.describe()}")
    # Until the audio flows to each.
    deadline = time.monotonic() + REPLY_TIMEOUT
    while any(frames == 0 for _, _, _, frames in pool.snapshot()):
        if time.monotonic() > deadline:
            raise Failure(f"a listener got no audio frame; {station.describe()}")
        time.sleep(0.02)


# ---- the phases: CPU, bytes, memory -------------------------------------------------------

def measure(stations, pool, seconds):
    """CPU ms per second of audio of each station, and bytes per second of each listener,
    over the same seconds."""
    before_cpu = [s.cpu_ns() for s in stations]
    before = pool.snapshot()
    began = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - began
    cpu = [(s.cpu_ns() - b) / 1e6 / elapsed for s, b in zip(stations, before_cpu)]
    after = pool.snapshot()
    rates = [(a[0], (a[1] - b[1]) / elapsed, (a[2] - b[2]) / elapsed, (a[3] - b[3]) / elapsed)
             for a, b in zip(after, before)]
    return cpu, rates


def phases(audio, silent, seconds, rounds):
    cpu = {"off": [], "0": [], "1": [], "16": []}
    rate = {"opus": [], "adpcm": []}
    audio_rate = {"opus": [], "adpcm": []}
    frames = []
    peak = None
    pool = Listeners()
    # The bursts go on throughout: the detect's changes send the state too, which counts.
    audio.feeder.bursts = True
    try:
        for _ in range(rounds):
            c, _ = measure([audio, silent], pool, seconds)
            cpu["0"].append(c[0])
            cpu["off"].append(c[1])
            for audio_format in ("opus", "adpcm"):
                open_listeners(audio, pool, [audio_format])
                c, r = measure([audio, silent], pool, seconds)
                cpu["1"].append(c[0])
                cpu["off"].append(c[1])
                rate[audio_format].append(r[0][1])
                audio_rate[audio_format].append(r[0][2])
                frames.append(r[0][3])
                pool.close_all()
            formats = ["opus", "adpcm"] * (LISTENERS // 2)
            open_listeners(audio, pool, formats)
            c, r = measure([audio, silent], pool, seconds)
            cpu["16"].append(c[0])
            cpu["off"].append(c[1])
            for audio_format, wire, frames_bytes, count in r:
                rate[audio_format].append(wire)
                audio_rate[audio_format].append(frames_bytes)
                frames.append(count)
            peak = (audio.peak_kib(), silent.peak_kib())
            pool.close_all()
            if pool.gone:
                raise Failure(f"the {audio.name} closed {len(pool.gone)} listeners; "
                              + audio.describe())
    finally:
        pool.stop()
        audio.feeder.bursts = False
    return cpu, rate, audio_rate, frames, peak


# ---- the delay to the page in Chromium ----------------------------------------------------

def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-proxy-server", "--no-first-run",
                     "--disable-extensions", "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding", "--autoplay-policy=no-user-gesture-required",
                     "--disable-backgrounding-occluded-windows"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(30)
    driver.set_page_load_timeout(30)
    return driver


# Put into each page before its own script: every node the page connects to its audio's
# output is also fed to an analyser, read every 2 ms; each rise of the output's peak over
# -30 dBFS after at least 200 ms below is kept, on the wall clock (the page's time origin and
# its monotonic clock).
TAP = """
(() => {
  const taps = [], rises = [];
  window.__velmoTap = { rises, taps: () => taps.length,
    latency: () => taps.map((t) => [t.context.baseLatency * 1000,
                                    (t.context.outputLatency || 0) * 1000]) };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (target instanceof AudioDestinationNode) {
      const context = this.context;
      let tap = taps.find((t) => t.context === context);
      if (!tap) {
        const analyser = context.createAnalyser();
        analyser.fftSize = 256;
        tap = { context, analyser, samples: new Float32Array(256) };
        taps.push(tap);
      }
      connect.call(this, tap.analyser);
    }
    return connect.call(this, target, ...rest);
  };
  let above = false, quietSince = 0;
  setInterval(() => {
    const now = performance.timeOrigin + performance.now();
    let peak = 0;
    for (const t of taps) {
      t.analyser.getFloatTimeDomainData(t.samples);
      for (const v of t.samples) peak = Math.max(peak, Math.abs(v));
    }
    if (peak >= 0.0316) {
      if (!above && now - quietSince >= 200) rises.push(now);
      above = true;
    } else {
      if (above) quietSince = now;
      above = false;
    }
  }, 2);
})();
"""

# A page without a secure context has neither the browser's Opus decoder nor the worklet:
# what the page sees here, on loopback, once these are taken away before its script runs.
INSECURE = """
Object.defineProperty(window, "isSecureContext", { value: false });
delete window.AudioDecoder;
delete window.AudioWorkletNode;
"""

LISTENING = """
const t = window.__velmoTap;
return t ? t.taps() : 0;
"""


def open_page(station, secure):
    driver = browser()
    try:
        for source in (TAP,) if secure else (INSECURE, TAP):
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": source})
        driver.get(station.url)
        deadline = time.monotonic() + START_TIMEOUT
        button = None
        while button is None:
            buttons = [b for b in driver.find_elements("css selector", "button")
                       if b.text.strip() == "H\u00f6ren" and b.is_enabled()]
            if buttons:
                button = buttons[0]
            elif time.monotonic() > deadline:
                raise Failure('the page shows no button "H\u00f6ren"')
            else:
                time.sleep(0.05)
        button.click()
        while not driver.execute_script(LISTENING):
            if time.monotonic() > deadline:
                raise Failure("the page connected nothing to its audio's output")
            time.sleep(0.05)
        return driver
    except BaseException:
        driver.quit()
        raise


LAMP = "return window.velmoTon.lampe"
TON_FIGURES = "return window.velmoTon.zahlen"


def after_each(times, events, limit_ms=1000):
    """Ms from each time to the first event at or after it, within limit_ms; None where
    none came."""
    found = []
    for at in times:
        after = [e - at for e in events if 0 <= e - at < limit_ms]
        found.append(min(after) if after else None)
    return found


def page_delays(station, bursts):
    """Ms from each burst's first sample written into the FIFO to its rise in each page, and
    to the lamp going on; from its end (the first write of hiss after it) to the lamp going
    off. Then the playback's gaps over TONE_SECONDS of the tone."""
    drivers = {}
    try:
        drivers["opus"] = open_page(station, True)
        drivers["adpcm"] = open_page(station, False)
        time.sleep(1)  # the playback settled
        for driver in drivers.values():
            driver.execute_script("window.__velmoTap.rises.length = 0")
        feeder = station.feeder
        # The monotonic clock's offset to the wall clock, which the pages' times are on.
        offset = time.time() - time.monotonic()
        first = len(feeder.burst_starts())
        first_end = len(feeder.burst_ends())
        feeder.bursts = True
        deadline = time.monotonic() + (bursts + 2) * (BURST_MS + PAUSE_MS + 400) / 1000 + 10
        # Until the last burst has ended: in the pause after it, the bursts stop.
        while len(feeder.burst_ends()) < first_end + bursts:
            if time.monotonic() > deadline:
                raise Failure("the feeder fell behind")
            time.sleep(0.1)
        feeder.bursts = False
        time.sleep(1)
        starts = [(t + offset) * 1000 for t in feeder.burst_starts()[first:first + bursts]]
        ends = [(t + offset) * 1000 for t in feeder.burst_ends()[first_end:first_end + bursts]]
        delays, latency, lamp = {}, {}, {}
        for kind, driver in drivers.items():
            changes = driver.execute_script(LAMP)
            on = after_each(starts, [c["zeit"] for c in changes if c["an"]])
            off = after_each(ends, [c["zeit"] for c in changes if not c["an"]])
            if None in on or None in off:
                raise Failure(f"the {kind} page's lamp did not follow the bursts within 1 s: "
                              f"on {on}, off {off}; it changed {changes}")
            lamp[kind] = (on, off)
            latency[kind] = driver.execute_script("return window.__velmoTap.latency()")[0]
            rises = driver.execute_script("return window.__velmoTap.rises")
            found = []
            for start in starts:
                after = [r - start for r in rises if 0 <= r - start < 1000]
                if not after:
                    raise Failure(f"the {kind} page did not play the burst at "
                                  f"{start:.0f} within 1 s; it saw rises at {rises[:40]}")
                found.append(min(after))
            delays[kind] = found
        # The tone throughout, and what each page's player made of it.
        feeder.tone = True
        time.sleep(1.5)  # playing again after the last pause
        for driver in drivers.values():
            driver.execute_script("window.velmoTon.neu()")
        time.sleep(TONE_SECONDS)
        gaps = {}
        for kind, driver in drivers.items():
            figures = driver.execute_script(TON_FIGURES)
            gaps[kind] = (max(figures["luecken"] + [figures["laufendeLueckeMs"], 0]),
                          figures["gespieltMs"] / 1000, figures["unterlaeufe"])
        feeder.tone = False
        return delays, latency, lamp, gaps
    finally:
        for driver in drivers.values():
            driver.quit()


# ---- the table ----------------------------------------------------------------------------

def row(name, values, target="", missed=False):
    cells = "".join(f"{v:>14}" for v in values)
    return f"{name:<52}{cells}  {target:<14}{'MISSED' if missed else ''}".rstrip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin_dir", help="the build's bin folder (velmo-station, velmo-sim)")
    parser.add_argument("--station", help="the velmo-station to measure (default: bin_dir's)")
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds per phase")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the phases")
    parser.add_argument("--bursts", type=int, default=20, help="bursts timed in the page")
    parser.add_argument("--no-browser", action="store_true", help="leave out the page's delay")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    station_path = os.path.abspath(args.station or os.path.join(bin_dir, "velmo-station"))

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    stations = []
    try:
        stations = [Station(bin_dir, station_path, True), Station(bin_dir, station_path, False)]
        audio, silent = stations
        delays, latency, lamp, gaps = (None,) * 4 if args.no_browser else \
            page_delays(audio, args.bursts)
        cpu, rate, audio_rate, frames, peak = phases(audio, silent, args.seconds, args.rounds)
        dropped = audio.feeder.dropped
    except (Failure, OSError, subprocess.SubprocessError) as e:
        print(f"audio_page_bench: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # the browser's errors: still a failure to measure
        print(f"audio_page_bench: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    finally:
        for station in stations:
            station.stop()

    if delays is not None:
        print(row("figure", ["Opus page", "plain page"], "target"))
        for name, figure in ((f"burst into the capture to the page, ms, median/{args.bursts}",
                              median), ("  95th percentile", p95), ("  largest", max)):
            values = [figure(delays[k]) for k in ("opus", "adpcm")]
            print(row(name, [f"{v:.1f}" for v in values], "<= 150 ms",
                      any(v > DELAY_TARGET_MS for v in values)))
        print(row("  (then the output: Chromium's base, output latency, ms)",
                  [f"{latency[k][0]:.1f}, {latency[k][1]:.1f}" for k in ("opus", "adpcm")]))
        for edge, which, target, limit in (
                ("start", 0, "<= 150 ms", DELAY_TARGET_MS),
                ("end", 1, "<= 150+100 ms", DELAY_TARGET_MS + HOLD_MS)):
            for name, figure in ((f"lamp after the burst's {edge}, ms, median/{args.bursts}",
                                  median), ("  95th percentile", p95), ("  largest", max)):
                values = [figure(lamp[k][which]) for k in ("opus", "adpcm")]
                print(row(name, [f"{v:.1f}" for v in values], target,
                          any(v > limit for v in values)))
        values = [gaps[k][0] for k in ("opus", "adpcm")]
        print(row(f"longest playback gap in {TONE_SECONDS:.0f} s of tone, ms",
                  [f"{v:.1f}" for v in values], "<= 40 ms",
                  any(v > GAP_TARGET_MS for v in values)))
        print(row("  (of it played, s; times run dry)",
                  [f"{gaps[k][1]:.2f}; {gaps[k][2]}" for k in ("opus", "adpcm")]))
        print()
    print(row("figure", ["Opus", "ADPCM"], "target"))
    values = [median(rate[k]) for k in ("opus", "adpcm")]
    print(row("bytes on the wire per listener, kbit/s", [f"{v * 8 / 1000:.1f}" for v in values],
              "<= 32 / 64", values[0] * 8 > BITRATE_TARGET["opus"] or
              values[1] * 8 > BITRATE_TARGET["adpcm"]))
    print(row("  of it the audio's binary messages, kbit/s",
              [f"{median(audio_rate[k]) * 8 / 1000:.1f}" for k in ("opus", "adpcm")]))
    print(row("  (frames a second per listener, median)", [f"{median(frames):.1f}", ""]))
    print()
    print(row("the station's CPU, ms per second of audio", ["median", "range"]))
    for key, name in (("off", "audio off (the other station, same seconds)"),
                      ("0", "audio on, no listener"), ("1", "audio on, 1 listener"),
                      ("16", f"audio on, {LISTENERS} listeners")):
        print(row(name, [f"{median(cpu[key]):.2f}",
                         f"{min(cpu[key]):.2f}-{max(cpu[key]):.2f}"]))
    print()
    print(row("peak memory (VmHWM), MiB", ["audio, 16 l.", "audio off"]))
    print(row("  after the phases", [f"{peak[0] / 1024:.1f}", f"{peak[1] / 1024:.1f}"]))
    if dropped:
        print(f"(the feeder found the FIFO full {dropped} times)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
