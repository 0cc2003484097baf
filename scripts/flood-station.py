#!/usr/bin/env python3
"""Repeats the known floods against a running velmo-station and measures what they cost it.

Starts the board simulator at 9600 baud and a station in a temporary folder, with the rigctld
port on 127.0.0.1 and the page on 0.0.0.0 (so the page asks for the access token). For each
flood it prints the station's resident memory before, at its peak during and 2 s after the
flood, the slowest answer to rigctld's "f" that a second client, asking every 100 ms, got
from the flood's start to that last reading, and what became of the attacker or the owner:

  pipelined  one connection pipelines 80,000 GETs and reads nothing
  pings      one WebSocket sends up to 1,000,000 pings and reads nothing
  idle       48 idle connections, reopened as they drop, while the owner opens /anmelden
  rigctld    one rigctld client pipelines 400 "F"
  page       a logged-in page sends 30 "setzen" at once
  tokens     400 wrong tokens from 100 addresses, 25 at a time; the station's log lines
  churn      idle connections from 200 addresses, reopened as they are pushed out, while the
             owner opens its WebSocket from another address and shows its access 200 ms later
  shared     a guesser behind the owner's address sends a wrong token every 50 ms, while the
             owner logs in with the right token and comes back with its stored access
  spread     wrong tokens from 3000 rotating addresses for 10 s, 40 at a time; how many were
             looked at, and whether the owner's right token still got in meanwhile
  binary     a logged-in page sends 20,000 binary messages
  rigidle    16 idle rigctld clients from 16 addresses, while another client connects anew
  tls        a second station with HTTPS: 30 connections from one address send part of a
             ClientHello and close after 1 s, round after round, while the owner connects

For comparison, the slowest "f" of Hamlib's dummy rigctld (rigctld -m 1, Debian's
libhamlib-utils) at rest. Every flood is bounded in count and time and ends by itself.
Exit code 0 when every check held, 1 otherwise (each failed check is named), 2 when the
programs could not be started.

Usage: scripts/flood-station.py [--build DIR] [FLOOD...]
(DIR defaults to build/bin of the repo; FLOOD names one of the floods above, all by default)
Run it on an otherwise quiet machine, e.g. nice -n 5 scripts/flood-station.py.
"""

import argparse
import base64
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
from velmo_harness import (Failure, copy_program, die_with_parent, free_port,  # noqa: E402
                           read_setting, stop, wait_for, write_settings)

MIB = 1024 * 1024
HOST = "127.0.0.1"
FLOODS = ("pipelined", "pings", "idle", "rigctld", "page", "tokens", "churn", "shared",
          "spread", "binary", "rigidle", "tls")
OWNER = "127.0.0.2"
READY_TIMEOUT = 60.0
POLL_INTERVAL = 0.1
SAMPLE_INTERVAL = 0.05
AFTER_PAUSE = 2.0
F_TIMEOUT = 10.0
LOG_WORDS = "falsche Zugangsschlüssel"

# What each flood must keep to: the slowest "f" meanwhile, and the memory the peak may add.
F_LIMIT = {"pipelined": 1.0, "pings": 1.0, "idle": 1.0, "rigctld": 0.5, "page": 0.5,
           "churn": 1.0, "binary": 0.5}
MEMORY_LIMIT = 32 * MIB


def interrupted(number, _frame):
    raise Failure(f"stopped by {signal.Signals(number).name}")


def resident(pid):
    """VmRSS of the process in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise Failure(f"process {pid} has no VmRSS")


def connect(port, source=None, timeout=5.0, receive_buffer=None):
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_buffer:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source:
            client.bind((source, 0))
        client.settimeout(timeout)
        client.connect((HOST, port))
    except OSError:
        client.close()
        raise
    return client


def ask_once(port, line, timeout=2.0):
    """One rigctld command on a fresh connection; the first answer line, or None."""
    try:
        with connect(port, timeout=timeout) as client:
            client.sendall(line.encode() + b"\n")
            answer = b""
            while b"\n" not in answer:
                chunk = client.recv(4096)
                if not chunk:
                    break
                answer += chunk
            return answer.split(b"\n")[0].decode(errors="replace") if b"\n" in answer else None
    except OSError:
        return None


def http(port, request, source=None, timeout=10.0):
    """Sends request bytes; (status, body) once the answer is complete or the server closed."""
    with connect(port, source, timeout) as client:
        client.sendall(request)
        data = b""
        while True:
            head_end = data.find(b"\r\n\r\n")
            if head_end >= 0:
                length = re.search(rb"(?im)^content-length:\s*(\d+)", data[:head_end])
                if length and len(data) - head_end - 4 >= int(length.group(1)):
                    break
            chunk = client.recv(65536)
            if not chunk:
                break
            data += chunk
    match = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return (int(match.group(1)) if match else None), data.partition(b"\r\n\r\n")[2]


def form_post(port, body, source=None):
    own = f"{HOST}:{port}"
    request = (f"POST /anmelden HTTP/1.1\r\nHost: {own}\r\nOrigin: http://{own}\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}").encode()
    return http(port, request, source)


def frame(opcode, payload):
    """A masked client frame."""
    mask = os.urandom(4)
    length = len(payload)
    if length < 126:
        head = bytes([0x80 | opcode, 0x80 | length])
    elif length < 65536:
        head = bytes([0x80 | opcode, 0x80 | 126]) + length.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 0x80 | 127]) + length.to_bytes(8, "big")
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class WebSocket:
    """The page's WebSocket as a browser on the page's own origin opens it."""

    def __init__(self, port, timeout=10.0, source=None):
        self.sock = connect(port, source, timeout=timeout)
        own = f"{HOST}:{port}"
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: {own}\r\nOrigin: http://{own}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        # Byte by byte: nothing after the head is taken from the line.
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = self.sock.recv(1)
            if not byte:
                break
            head += byte
        if not head.startswith(b"HTTP/1.1 101"):
            self.sock.close()
            raise Failure("the WebSocket was refused: "
                          + head.split(b"\r\n", 1)[0].decode("latin-1", "replace"))
        self.buffer = b""

    def send_text(self, text):
        self.sock.sendall(frame(0x1, text.encode()))

    def prove(self, access, pause=0.0):
        """Shows the access after the login request (and a pause); True once in."""
        if self.receive() != '{"art":"anmelden"}':
            return False
        time.sleep(pause)
        self.send_text('{"befehl":"zugang","zugang":"%s"}' % access)
        while '"art":"zustand"' not in self.receive():
            pass
        return True

    def _take(self, count, deadline):
        while len(self.buffer) < count:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("the station closed the WebSocket")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self, timeout=10.0):
        """The next text message; pings and pongs are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            first, second = self._take(2, deadline)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(self._take(2, deadline), "big")
            elif length == 127:
                length = int.from_bytes(self._take(8, deadline), "big")
            payload = self._take(length, deadline)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise Failure("the station closed the WebSocket: " +
                              payload[2:].decode(errors="replace"))
            if opcode == 0x1:
                return payload.decode(errors="replace")

    def close(self):
        try:
            self.sock.sendall(frame(0x8, (1000).to_bytes(2, "big")))
        except OSError:
            pass
        self.sock.close()


class Poller(threading.Thread):
    """A rigctld client that asks "f" every 100 ms on one connection, timing every answer."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.lock = threading.Lock()
        self.samples = []  # (start, seconds, answered)
        self.stopping = threading.Event()

    def _ask(self, client):
        client.sendall(b"f\n")
        deadline = time.monotonic() + F_TIMEOUT
        answer = b""
        while b"\n" not in answer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise socket.timeout()
            client.settimeout(remaining)
            chunk = client.recv(4096)
            if not chunk:
                raise ConnectionError("closed")
            answer += chunk
        return answer.split(b"\n")[0].strip().isdigit()

    def run(self):
        client = None
        next_at = time.monotonic()
        while not self.stopping.is_set():
            start = time.monotonic()
            answered = False
            try:
                if client is None:
                    client = connect(self.port, timeout=F_TIMEOUT)
                answered = self._ask(client)
            except OSError:
                if client is not None:
                    client.close()
                client = None
            with self.lock:
                self.samples.append((start, time.monotonic() - start, answered))
            next_at = max(next_at + POLL_INTERVAL, time.monotonic())
            self.stopping.wait(max(0.0, next_at - time.monotonic()))
        if client is not None:
            client.close()

    def slowest(self, since, until):
        """(slowest seconds, asked, unanswered) of the polls running between since and until."""
        def beyond():
            with self.lock:
                return any(start > until for start, _, _ in self.samples)
        wait_for(beyond, F_TIMEOUT + 5)
        with self.lock:
            chosen = [(s, d, a) for s, d, a in self.samples if s <= until and s + d >= since]
        if not chosen:
            return None, 0, 0
        return (max(d for _, d, _ in chosen), len(chosen),
                sum(1 for _, _, a in chosen if not a))

    def stop(self):
        self.stopping.set()
        self.join(F_TIMEOUT + 2)


class Sampler(threading.Thread):
    """The peak of a process's resident memory, read every 50 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = resident(pid)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(SAMPLE_INTERVAL):
            try:
                self.peak = max(self.peak, resident(self.pid))
            except (OSError, Failure):
                return

    def finish(self):
        self.stopping.set()
        self.join()
        try:
            self.peak = max(self.peak, resident(self.pid))
        except (OSError, Failure):
            pass
        return self.peak


def send_flood(sock, unit, count, seconds):
    """Sends `unit` up to `count` times on a non-blocking socket without reading, until the
    peer closes or `seconds` pass. (units sent in full, seconds until closed or None, how)."""
    sock.setblocking(False)
    batch = unit * 500
    started = time.monotonic()
    watch = select.poll()
    events = select.POLLOUT | select.POLLERR | select.POLLHUP | select.POLLRDHUP
    watch.register(sock, events)
    total = len(unit) * count
    sent = 0
    while time.monotonic() - started < seconds:
        for _, happened in watch.poll(100):
            if happened & (select.POLLERR | select.POLLHUP | select.POLLRDHUP):
                error = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                how = os.strerror(error) if error else "closed"
                return sent // len(unit), time.monotonic() - started, how
            if happened & select.POLLOUT and sent < total:
                offset = sent % len(batch)
                try:
                    sent += sock.send(batch[offset:offset + min(len(batch), total - sent)])
                except BlockingIOError:
                    pass
                except OSError as error:
                    return sent // len(unit), time.monotonic() - started, error.strerror
        if sent >= total:
            # Everything is out: only the close is still awaited.
            watch.modify(sock, events & ~select.POLLOUT)
    return sent // len(unit), None, None


class Floods:
    def __init__(self, rig_port, web_port, token, log_path, station_path):
        self.station_path = station_path
        self.rig_port = rig_port
        self.web_port = web_port
        self.token = token
        self.log_path = log_path
        self.own = f"{HOST}:{web_port}"

    def pipelined(self):
        request = f"GET /seite.css HTTP/1.1\r\nHost: {self.own}\r\n\r\n".encode()
        with connect(self.web_port, receive_buffer=4096) as attacker:
            sent, closed, how = send_flood(attacker, request, 80000, 20.0)
        ok = closed is not None
        text = (f"{how} after {closed * 1000:.0f} ms, {sent} requests sent" if ok else
                f"still open after 20 s, {sent} requests sent")
        return ok, text

    def pings(self):
        page = WebSocket(self.web_port)
        ping = frame(0x9, os.urandom(125))
        with page.sock:
            sent, closed, how = send_flood(page.sock, ping, 1000000, 20.0)
        ok = closed is not None
        text = (f"{how} after {closed * 1000:.0f} ms, {sent} pings sent" if ok else
                f"still open after 20 s, {sent} pings sent")
        return ok, text

    def idle(self):
        held = {}
        watch = select.poll()
        reopened = failed = 0
        owner = []

        def open_one():
            nonlocal failed
            try:
                sock = connect(self.web_port, timeout=2.0)
            except OSError:
                failed += 1
                return
            held[sock.fileno()] = sock
            watch.register(sock, select.POLLIN | select.POLLERR | select.POLLHUP
                           | select.POLLRDHUP)

        def ask_as_owner():
            request = (f"GET /anmelden HTTP/1.1\r\nHost: {self.own}\r\n"
                       "Connection: close\r\n\r\n").encode()
            for at in (1.0, 3.0, 5.0, 7.0, 9.0):
                time.sleep(max(0.0, started + at - time.monotonic()))
                begin = time.monotonic()
                try:
                    status, _ = http(self.web_port, request, source=OWNER, timeout=10.0)
                except OSError:
                    status = None
                owner.append((status, time.monotonic() - begin))

        started = time.monotonic()
        asker = threading.Thread(target=ask_as_owner, daemon=True)
        asker.start()
        try:
            for _ in range(48):
                open_one()
            while time.monotonic() - started < 10.0:
                for fd, _ in watch.poll(100):
                    watch.unregister(fd)
                    held.pop(fd).close()
                    if reopened < 100000:
                        reopened += 1
                        open_one()
                while len(held) < 48 and failed < 1000 and time.monotonic() - started < 10.0:
                    open_one()
        finally:
            for sock in held.values():
                sock.close()
            asker.join(30)
        good = sum(1 for status, _ in owner if status == 200)
        slowest = max((seconds for _, seconds in owner), default=0.0)
        ok = good == 5
        return ok, (f"owner {good}/5 got 200, slowest {slowest * 1000:.0f} ms; "
                    f"{reopened} reopened")

    def rigctld(self):
        count = 400
        with connect(self.rig_port, timeout=5.0) as client:
            started = time.monotonic()
            client.sendall(b"F 145500000\n" * count)
            answers = b""
            deadline = started + 60.0
            while answers.count(b"\n") < count and time.monotonic() < deadline:
                client.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    chunk = client.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                answers += chunk
            seconds = time.monotonic() - started
        lines = answers.split(b"\n")[:-1]
        done = sum(1 for line in lines if line.strip() == b"RPRT 0")
        return True, f"{len(lines)}/{count} F answered ({done} RPRT 0) in {seconds:.1f} s"

    def page(self):
        status, body = form_post(self.web_port, f"schluessel={self.token}")
        access = re.search(rb'<meta name="velmo-zugang" content="([^"]*)"', body)
        if status != 200 or not access:
            return False, f"login refused ({status})"
        page = WebSocket(self.web_port)
        try:
            if page.receive() != '{"art":"anmelden"}':
                return False, "no login request on the WebSocket"
            page.send_text('{"befehl":"zugang","zugang":"%s"}' % access.group(1).decode())
            while '"art":"zustand"' not in page.receive():
                pass
            count = 30
            started = time.monotonic()
            page.sock.sendall(b"".join(frame(0x1, b'{"befehl":"setzen","hz":145500000}')
                                       for _ in range(count)))
            answered = done = 0
            while answered < count:
                message = page.receive(30.0)
                if '"art":"antwort"' in message:
                    answered += 1
                    done += '"ok":true' in message
            seconds = time.monotonic() - started
        finally:
            page.close()
        return True, f"{answered}/{count} answered ({done} ok) in {seconds:.1f} s"

    def login(self, source=None):
        """The access a right login gives, or None."""
        status, body = form_post(self.web_port, f"schluessel={self.token}", source)
        access = re.search(rb'<meta name="velmo-zugang" content="([^"]*)"', body)
        return access.group(1).decode() if status == 200 and access else None

    def churn(self):
        access = self.login(OWNER)
        if not access:
            return False, "the owner's login was refused before the flood"
        stop_at = time.monotonic() + 12.0
        cycles = [0]

        def churner():
            held = {}
            watch = select.poll()
            turn = 0
            while time.monotonic() < stop_at:
                while len(held) < 400:
                    turn += 1
                    source = f"127.1.{(turn % 200) // 250}.{1 + (turn % 200) % 250}"
                    sock = socket.socket()
                    sock.setblocking(False)
                    try:
                        sock.bind((source, 0))
                        sock.connect_ex((HOST, self.web_port))
                    except OSError:
                        sock.close()
                        break
                    held[sock.fileno()] = sock
                    watch.register(sock, select.POLLIN | select.POLLERR | select.POLLHUP)
                for fd, _ in watch.poll(20):
                    watch.unregister(fd)
                    held.pop(fd).close()
                    cycles[0] += 1
            for sock in held.values():
                sock.close()

        thread = threading.Thread(target=churner, daemon=True)
        thread.start()
        time.sleep(2.0)
        results = []
        for _ in range(5):
            begin = time.monotonic()
            try:
                page = WebSocket(self.web_port, timeout=5.0, source="127.0.0.2")
                try:
                    ok = page.prove(access, pause=0.2)
                finally:
                    page.close()
            except (OSError, Failure):
                ok = False
            results.append((ok, time.monotonic() - begin))
        thread.join(20)
        good = sum(1 for ok, seconds in results if ok and seconds < 5.0)
        slowest = max(seconds for _, seconds in results)
        return good == 5, (f"owner {good}/5 in within 5 s, slowest {slowest * 1000:.0f} ms; "
                           f"{cycles[0]} pushed out and reopened")

    def shared(self):
        stop_at = time.monotonic() + 12.0
        tries = [0]

        def guesser():
            while time.monotonic() < stop_at:
                try:
                    form_post(self.web_port, "schluessel=falsch", source=HOST)
                except OSError:
                    pass
                tries[0] += 1
                time.sleep(0.05)

        stored = self.login(HOST)
        thread = threading.Thread(target=guesser, daemon=True)
        thread.start()
        time.sleep(2.0)
        logins = []
        accesses = 0
        for _ in range(5):
            begin = time.monotonic()
            logins.append((self.login(HOST) is not None, time.monotonic() - begin))
            try:
                page = WebSocket(self.web_port, timeout=5.0, source=HOST)
                try:
                    accesses += bool(stored) and page.prove(stored)
                finally:
                    page.close()
            except (OSError, Failure):
                pass
        thread.join(20)
        good = sum(1 for ok, _ in logins if ok)
        slowest = max(seconds for _, seconds in logins)
        return good == 5 and accesses == 5, (
            f"right token {good}/5 (slowest {slowest * 1000:.0f} ms), stored access "
            f"{accesses}/5; the guesser got {tries[0]} answers in 12 s")

    def spread(self):
        stop_at = time.monotonic() + 10.0
        counts = {}
        lock = threading.Lock()
        turn = [0]

        def worker():
            while time.monotonic() < stop_at:
                with lock:
                    turn[0] += 1
                    number = turn[0] % 3000
                try:
                    status, _ = form_post(self.web_port, "schluessel=falsch",
                                          source=f"127.2.{number // 250}.{1 + number % 250}")
                except OSError:
                    status = None
                with lock:
                    counts[status] = counts.get(status, 0) + 1

        workers = [threading.Thread(target=worker, daemon=True) for _ in range(40)]
        for thread in workers:
            thread.start()
        time.sleep(3.0)
        begin = time.monotonic()
        owner = self.login(OWNER) is not None
        owner_seconds = time.monotonic() - begin
        for thread in workers:
            thread.join(30)
        looked = counts.get(403, 0) + counts.get(429, 0)
        answers = ", ".join(f"{count}x {status}" for status, count in sorted(
            counts.items(), key=lambda item: str(item[0])))
        return owner and looked < 1000, (
            f"{looked} wrong tokens looked at in 10 s ({answers}); owner's right token "
            f"{'in' if owner else 'REFUSED'} after {owner_seconds * 1000:.0f} ms")

    def binary(self):
        access = self.login(OWNER)
        if not access:
            return False, "login refused"
        page = WebSocket(self.web_port, source=OWNER)
        with page.sock:
            if not page.prove(access):
                return False, "the access was refused"
            sent, closed, how = send_flood(page.sock, frame(0x2, b"x"), 20000, 20.0)
        ok = closed is not None
        return ok, (f"{how} after {closed * 1000:.0f} ms, {sent} sent" if ok else
                    f"still open after 20 s, {sent} sent")

    def rigidle(self):
        idle = []
        try:
            for number in range(2, 18):
                idle.append(connect(self.rig_port, source=f"127.0.0.{number}"))
            time.sleep(0.3)
            answered = 0
            for _ in range(6):
                answered += (ask_once(self.rig_port, "f") or "").isdigit()
                # The stranger opens again what was pushed out.
                for index, sock in enumerate(idle):
                    sock.setblocking(False)
                    try:
                        gone = sock.recv(1) == b""
                    except BlockingIOError:
                        gone = False
                    except OSError:
                        gone = True
                    if gone:
                        sock.close()
                        idle[index] = connect(self.rig_port, source=f"127.0.0.{index + 2}")
                time.sleep(0.5)
        finally:
            for sock in idle:
                sock.close()
        return answered == 6, f"newcomer answered {answered}/6 with 16 idle clients held"

    def tls(self):
        import ssl
        folder = tempfile.mkdtemp(prefix="velmo-flood-tls-")
        station = None
        try:
            key, certificate = os.path.join(folder, "web.key"), os.path.join(folder, "web.crt")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                            "-days", "1", "-keyout", key, "-out", certificate],
                           check=True, capture_output=True)
            program = copy_program(self.station_path, folder)
            write_settings(folder, "/dev/null-velmo",
                           f"[Netzwerk]\nWebZertifikat={certificate}\nWebSchluessel={key}\n",
                           auto_connect=False)
            port = free_port()
            station = subprocess.Popen([program, "--web", f"{HOST}:{port}"], cwd=folder,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE

            def owner():
                try:
                    with connect(port, source=OWNER, timeout=5.0) as raw:
                        with context.wrap_socket(raw) as secure:
                            secure.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
                                           "Connection: close\r\n\r\n".encode())
                            return secure.recv(12) == b"HTTP/1.1 200"
                except OSError:
                    return False

            if not wait_for(owner, READY_TIMEOUT, 0.5):
                return False, "the HTTPS station did not answer"
            hello = bytes.fromhex("16030102000100")
            good = rounds = 0
            for _ in range(8):
                held = []
                for _ in range(30):
                    try:
                        sock = connect(port, source="127.0.0.3", timeout=2.0)
                        sock.sendall(hello)
                        held.append(sock)
                    except OSError:
                        pass
                time.sleep(1.0)
                for sock in held:
                    sock.close()
                rounds += 1
                good += owner()
            return good == rounds, f"owner got the page {good}/{rounds} after each round"
        finally:
            stop(station)
            shutil.rmtree(folder, ignore_errors=True)

    def tokens(self):
        with open(self.log_path, "rb") as log:
            log.seek(0, os.SEEK_END)
            mark = log.tell()
        statuses = {}
        lock = threading.Lock()
        started = time.monotonic()

        def guess(host):
            try:
                status, _ = form_post(self.web_port, "schluessel=falsch",
                                      source=f"127.0.3.{host}")
            except OSError:
                status = None
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

        # 25 at a time: past the station's bound each answer is held back.
        for _ in range(4):
            for first in range(1, 101, 25):
                tries = [threading.Thread(target=guess, args=(host,), daemon=True)
                         for host in range(first, first + 25)]
                for thread in tries:
                    thread.start()
                for thread in tries:
                    thread.join(30)
        seconds = time.monotonic() - started
        time.sleep(AFTER_PAUSE)
        with open(self.log_path, "rb") as log:
            log.seek(mark)
            lines = log.read().decode(errors="replace").splitlines()
        reported = sum(1 for line in lines if LOG_WORDS in line)
        answers = ", ".join(f"{count}x {status}" for status, count in sorted(
            statuses.items(), key=lambda item: str(item[0])))
        return reported <= 1, (f"{reported} log line(s); answers {answers} "
                               f"in {seconds:.1f} s")


def row(name, before, peak, after, slowest, result):
    def mib(value):
        return "-" if value is None else f"{value / MIB:.1f}"
    f_text = "-" if slowest is None else f"{slowest * 1000:.0f}"
    print(f"{name:<11} {mib(before):>7} {mib(peak):>7} {mib(after):>7} {f_text:>8}  {result}",
          flush=True)


def measure_rest(name, poller, pid, seconds=5.0):
    started = time.monotonic()
    time.sleep(seconds)
    slowest, asked, lost = poller.slowest(started, time.monotonic())
    memory = resident(pid) if pid else None
    row(name, memory, None, None, slowest, f"{asked} polls at rest"
        + (f", {lost} unanswered" if lost else ""))
    return slowest


def run(build, only=()):
    station_path = os.path.join(build, "velmo-station")
    sim_path = os.path.join(build, "velmo-sim")
    for path in (station_path, sim_path):
        if not os.access(path, os.X_OK):
            print(f"flood-station: {path} is missing", file=sys.stderr)
            return 2
    folder = tempfile.mkdtemp(prefix="velmo-flood-")
    sim = station = dummy = poller = None
    failures = []
    try:
        program = copy_program(station_path, folder)
        link = os.path.join(folder, "radio")
        sim_out = os.path.join(folder, "velmo-sim.out")
        with open(sim_out, "w") as out:
            sim = subprocess.Popen([sim_path, "--baud", "9600", "--link", link],
                                   stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        if not wait_for(lambda: os.path.getsize(sim_out) > 0 and os.path.exists(link),
                        READY_TIMEOUT):
            raise Failure("velmo-sim did not print its device path")
        write_settings(folder, link)

        rig_port, web_port = free_port(), free_port()
        log_path = os.path.join(folder, "velmo-station.log")
        with open(log_path, "w") as log:
            station = subprocess.Popen(
                [program, "--listen", f"{HOST}:{rig_port}", "--web", f"0.0.0.0:{web_port}"],
                cwd=folder, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                preexec_fn=die_with_parent)

        def station_log():
            with open(log_path, errors="replace") as log:
                return log.read().strip() or "(nothing)"

        settings = os.path.join(folder, "setvelmo.cfg")
        token = wait_for(lambda: station.poll() is None
                         and os.path.exists(settings)
                         and read_setting(settings, "Netzwerk", "WebToken"), READY_TIMEOUT)
        if not token:
            raise Failure("the station wrote no WebToken; its output:\n" + station_log())
        if not wait_for(lambda: station.poll() is not None
                        or (ask_once(rig_port, "f") or "").isdigit(), READY_TIMEOUT, 0.5) \
                or station.poll() is not None:
            raise Failure("the station does not answer f; its output:\n" + station_log())

        print(f"station {station.pid} in {folder}: rigctld on {HOST}:{rig_port}, "
              f"page on 0.0.0.0:{web_port} with token", flush=True)
        print(f"{'flood':<11} {'before':>7} {'peak':>7} {'after':>7} {'slow f':>8}  result")
        print(f"{'':<11} {'MiB':>7} {'MiB':>7} {'MiB':>7} {'ms':>8}", flush=True)

        poller = Poller(rig_port)
        poller.start()
        measure_rest("at rest", poller, station.pid)

        floods = Floods(rig_port, web_port, token, log_path, station_path)
        for name in only or FLOODS:
            before = resident(station.pid)
            sampler = Sampler(station.pid)
            sampler.start()
            started = time.monotonic()
            try:
                ok, result = getattr(floods, name)()
            except (OSError, Failure) as error:
                ok, result = False, f"the flood itself failed: {error}"
            ended = time.monotonic()
            peak = sampler.finish()
            time.sleep(AFTER_PAUSE)
            if station.poll() is not None:
                row(name, before, peak, None, None, result)
                raise Failure(f"the station ended during {name} with {station.returncode}; "
                              f"its output:\n" + station_log())
            after = resident(station.pid)
            # The aftermath counts too: a flood that ends at once may leave work behind.
            slowest, _, lost = poller.slowest(started, time.monotonic())
            if lost:
                result += f"; {lost} f unanswered"
            row(name, before, peak, after, slowest, result)
            if not ok:
                failures.append(f"{name}: {result}")
            if name in F_LIMIT and (slowest is None or lost or slowest > F_LIMIT[name]):
                failures.append(f"{name}: slowest f {slowest * 1000 if slowest else 0:.0f} ms"
                                f" over {F_LIMIT[name] * 1000:.0f} ms"
                                + (f" ({lost} unanswered)" if lost else ""))
            if peak - before > MEMORY_LIMIT:
                failures.append(f"{name}: memory peak {(peak - before) / MIB:.1f} MiB "
                                f"above before, over {MEMORY_LIMIT // MIB} MiB")
        poller.stop()
        poller = None

        if shutil.which("rigctld"):
            dummy_port = free_port()
            dummy = subprocess.Popen(["rigctld", "-m", "1", "-T", HOST, "-t", str(dummy_port)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
            if wait_for(lambda: (ask_once(dummy_port, "f") or "").isdigit(), 20.0, 0.2):
                poller = Poller(dummy_port)
                poller.start()
                measure_rest("dummy rig", poller, None)
                poller.stop()
                poller = None
            else:
                print("rigctld -m 1 did not answer f; no comparison", flush=True)
        else:
            print("rigctld is missing (Debian's libhamlib-utils); no comparison", flush=True)

        station.send_signal(signal.SIGTERM)
        try:
            code = station.wait(10)
        except subprocess.TimeoutExpired:
            code = None
        if code != 0:
            failures.append(f"the station ended with {code} on SIGTERM")
    except Failure as error:
        failures.append(str(error))
    finally:
        if poller is not None:
            poller.stop()
        for process in (dummy, station, sim):
            stop(process)
        shutil.rmtree(folder, ignore_errors=True)

    if failures:
        print("\nFAILED:")
        for failure in failures:
            print("  " + failure)
        return 1
    print("\nevery check held")
    return 0


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Floods a velmo-station and measures it.")
    parser.add_argument("--build", default=os.path.join(root, "build", "bin"),
                        help="folder with velmo-station and velmo-sim (default: build/bin)")
    parser.add_argument("floods", nargs="*", metavar="FLOOD",
                        help="run only these floods (default: all)")
    arguments = parser.parse_args()
    unknown = [name for name in arguments.floods if name not in FLOODS]
    if unknown:
        parser.error(f"no such flood: {' '.join(unknown)} (known: {' '.join(FLOODS)})")
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    return run(os.path.abspath(arguments.build), arguments.floods)


if __name__ == "__main__":
    sys.exit(main())
