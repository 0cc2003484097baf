#!/usr/bin/python3
"""A page from another origin must not reach the radio through the rigctld port.

Usage: cross_origin_test.py PATH/velmo-terminal PATH/velmo-sim

Runs the program against the simulator, loads a page from http://localhost:<port>/ in
headless Chromium whose script sends no-cors POSTs (a body of rigctld commands) and
no-cors GETs to the program's port, then checks that the simulator received no command
from them and that a plain rigctld client still gets its answer. The same POST to a
silent listener shows that the browser does send such requests here. Exits 0 on pass, 1 on
failure, 2 on a wrong command line or missing tool.

Needs Debian's chromium, chromium-driver and python3-selenium.
"""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velmo_harness import (QUIET, Failure, Simulator, ask, die_with_parent,  # noqa: E402
                           free_port, is_frequency, run_in_folder, quit_browser, serve_page,
                           start_browser, stop, wait_for, write_settings, run_with_deadline)

BODY_JS = r"'\nF 144100000\nE 2\nG FROM_VFO\n'"
# A server that runs the body was reached by about four tries in five; six all miss rarely.
ATTEMPTS = 6
# Generous: the machine may be a loaded 2-core one; nothing here asserts on timing.
READY_TIMEOUT = 60.0
FETCH_TIMEOUT = 60.0
OVERALL_DEADLINE = 150  # seconds; CTest allows 180


class SilentListener:
    """Records what arrives on a loopback port and answers nothing: shows that the browser
    really sends cross-origin requests to loopback here, so a quiet radio is not just a
    browser that sent nothing."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.lock = threading.Lock()
        self.data = b""
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        # Hung up once the request has stopped coming, so the fetch ends without a long wait.
        connection.settimeout(FETCH_TIMEOUT)
        with connection:
            try:
                while chunk := connection.recv(65536):
                    with self.lock:
                        self.data += chunk
                    connection.settimeout(1.0)
            except OSError:
                pass

    def received(self):
        with self.lock:
            return self.data

    def close(self):
        self.server.close()


def page_for(program_port, control_port):
    # One request alone may slip by: the browser hangs up on the first reply line that is not
    # HTTP, and a server that runs the body may then drop what it has not yet run. So the page
    # tries again; each try is cut short in case a server neither answers nor hangs up.
    post = (f"{{method: 'POST', mode: 'no-cors', body: {BODY_JS}, "
            "signal: AbortSignal.timeout(3000)}")
    get = "{mode: 'no-cors', signal: AbortSignal.timeout(3000)}"
    return f"""<!doctype html><title>elsewhere</title><script>
window.settled = null;
const outcome = request => request.then(() => 'answered', e => e.name);
(async () => {{
  const results = [await outcome(fetch('http://127.0.0.1:{control_port}/', {post}))];
  for (let i = 0; i < {ATTEMPTS}; ++i) {{
    results.push(await outcome(fetch('http://127.0.0.1:{program_port}/', {post})));
    results.push(await outcome(fetch('http://127.0.0.1:{program_port}/', {get})));
  }}
  window.settled = results;
}})();
</script>
""".encode()


def run_browser(url, profile):
    driver = start_browser(profile)
    try:
        driver.get(url)
        # However the fetches end is fine here: refused, answered, or timed out.
        return wait_for(lambda: driver.execute_script("return window.settled"), FETCH_TIMEOUT)
    finally:
        quit_browser(driver)


def describe(settled):
    if not settled:
        return f"the page's fetches had not all ended after {FETCH_TIMEOUT:.0f} s"
    return "fetches ended: " + ", ".join(f"{count}x {how}"
                                         for how, count in Counter(settled).items())


def check(terminal_path, sim_path, folder):
    program_path = os.path.join(folder, "velmo-terminal")
    shutil.copy2(terminal_path, program_path)
    link = os.path.join(folder, "radio")
    sim = program = page = listener = None
    try:
        sim = Simulator(sim_path, link)
        if not sim.ready(READY_TIMEOUT):
            raise Failure("velmo-sim did not print its device path")
        write_settings(folder, link)

        port = free_port()
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        with open(os.path.join(folder, "program.log"), "w") as log:
            program = subprocess.Popen(
                [program_path, "--listen", str(port)], cwd=folder, env=environment,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                preexec_fn=die_with_parent)

        def program_log():
            with open(os.path.join(folder, "program.log"), errors="replace") as log:
                return log.read().strip() or "(nothing)"

        if not wait_for(lambda: program.poll() is not None or is_frequency(ask(port, "f")),
                        READY_TIMEOUT, interval=0.5) or program.poll() is not None:
            raise Failure("the program never answered 'f' with a frequency; its output:\n"
                          + program_log())
        sim.wait_until_quiet(READY_TIMEOUT)
        start_up = sim.received()

        listener = SilentListener()
        page = serve_page(page_for(port, listener.port))
        settled = run_browser(f"http://localhost:{page.server_address[1]}/",
                              os.path.join(folder, "profile"))
        # Whatever got through goes to the board one command after another.
        time.sleep(QUIET)
        sim.wait_until_quiet(READY_TIMEOUT)
        through = sim.received()[len(start_up):]

        seen = listener.received()
        if b"POST / HTTP/1.1\r\n" not in seen or b"\nF 144100000\nE 2\nG FROM_VFO\n" not in seen:
            raise Failure("the browser sent no cross-origin request to loopback at all "
                          f"({describe(settled)}), so this check proves nothing; "
                          f"the control port received {seen[:200]!r}")
        if through:
            raise Failure("a page from another origin drove the radio: after the start-up "
                          f"commands {start_up} the simulator received {through} "
                          f"({describe(settled)})")
        if program.poll() is not None:
            raise Failure(f"the program ended (code {program.returncode}) after the page; "
                          "its output:\n" + program_log())
        answer = ask(port, "f")
        if not is_frequency(answer):
            raise Failure(f"after the page a rigctld client's 'f' got {answer!r}, "
                          "not a frequency")
        print(f"cross_origin_test: pass (start-up {start_up}; {describe(settled)}; "
              f"'f' answers {answer})")
    finally:
        stop(program)
        if sim is not None:
            sim.stop()
        if page is not None:
            page.shutdown()
            page.server_close()
        if listener is not None:
            listener.close()


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return run_in_folder("cross_origin_test", "velmo-browser-", check,
                         os.path.abspath(argv[1]), os.path.abspath(argv[2]))


if __name__ == "__main__":
    run_with_deadline(main, OVERALL_DEADLINE, sys.argv)
