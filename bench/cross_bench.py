#!/usr/bin/python3
"""The cross-built station under qemu-user, beside Hamlib's rigctld of the same architecture.

Usage: cross_bench.py ARCH BUILD_DIR SIM

ARCH is arm64 or armhf; BUILD_DIR holds that architecture's build (scripts/build-cross.sh
ARCH) and its packages; SIM is a velmo-sim of this machine. Hamlib's rigctld for ARCH comes
from Debian's libhamlib-utils:ARCH, fetched with apt-get download and unpacked into BUILD_DIR:
installed, it would replace this machine's own rigctld, which the tests use. Both programs run
under qemu-user through binfmt_misc (scripts/bootstrap.sh cross), and are measured as
velmo-net-bench measures the native ones, side by side in one run:
  - one client each asks "f" every 100 ms for 10 s, in turn: the round trip's median and 95th
    percentile, and each process's peak memory (VmHWM; under qemu that is qemu's own as well);
  - the station's program and package sizes, and the libraries it has mapped.
"""

import glob
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
from velmo_harness import Simulator, free_port, stop, wait_for  # noqa: E402


def fetch_rigctld(arch, build):
    folder = os.path.join(build, "hamlib-utils")
    rigctld = os.path.join(folder, "root", "usr", "bin", "rigctld")
    if not os.path.exists(rigctld):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["apt-get", "download", f"libhamlib-utils:{arch}"], cwd=folder,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deb = glob.glob(os.path.join(folder, "libhamlib-utils_*.deb"))[0]
        subprocess.run(["dpkg-deb", "-x", deb, os.path.join(folder, "root")], check=True)
    return rigctld


class Client:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def ask(self, line):
        started = time.perf_counter()
        self.socket.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = self.socket.recv(256)
            if not chunk:
                raise RuntimeError("connection closed")
            answer += chunk
        return answer.decode().strip(), time.perf_counter() - started


def connect(port, process, timeout=30):
    def attempt():
        if process.poll() is not None:
            raise RuntimeError(f"{process.args[0]} ended with {process.returncode}")
        try:
            client = Client(port)
            client.ask("f")
            return client
        except OSError:
            return None
    client = wait_for(attempt, timeout)
    if not client:
        raise RuntimeError(f"{process.args[0]} did not answer on {port}")
    return client


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmHWM")


def mapped_libraries(pid):
    names = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if ".so" in path:
                names.add(os.path.basename(path))
    return sorted(names)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    arch = sys.argv[1]
    build, sim_path = (os.path.abspath(path) for path in sys.argv[2:])
    rigctld = fetch_rigctld(arch, build)
    station = os.path.join(build, "bin", "velmo-station")
    with tempfile.TemporaryDirectory(prefix="velmo-cross-bench.") as folder:
        program = os.path.join(folder, "velmo-station")
        shutil.copy2(station, program)
        link = os.path.join(folder, "radio")
        sim = Simulator(sim_path, link, "--baud", "9600")
        if not sim.ready():
            raise RuntimeError("velmo-sim did not start")
        with open(os.path.join(folder, "comsetup.ini"), "w") as settings:
            settings.write(f"[ComPort]\nPort={link}\nBaudRate=9600\nStopBits=1\nDataBits=8\n"
                           "Parity=None\nFlowControl=None\n")
        with open(os.path.join(folder, "setvelmo.cfg"), "w") as settings:
            settings.write("[Allgemein]\nScanPause=30\nAutoConnect=1\n")
        ours_port, theirs_port = free_port(), free_port()
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        ours = theirs = None
        try:
            ours = subprocess.Popen([program, "--listen", str(ours_port)], cwd=folder,
                                    env=environment, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            theirs = subprocess.Popen([rigctld, "-m", "1", "-T", "127.0.0.1", "-t",
                                       str(theirs_port)], cwd=folder,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            clients = [connect(ours_port, ours), connect(theirs_port, theirs)]
            time.sleep(1)
            seconds = [[], []]
            answers = [set(), set()]
            start = time.monotonic()
            tick = 0
            while time.monotonic() < start + 10:
                time.sleep(max(0.0, start + tick * 0.1 - time.monotonic()))
                for k in range(2):
                    i = (k + tick) % 2
                    answer, took = clients[i].ask("f")
                    answers[i].add(answer)
                    seconds[i].append(took)
                tick += 1
            peaks = [peak_mib(ours.pid), peak_mib(theirs.pid)]
            libraries = mapped_libraries(ours.pid)
        finally:
            for process in (ours, theirs):
                if process:
                    stop(process)
            sim.stop()

    def summary(values):
        values = sorted(values)
        return (f"median {statistics.median(values) * 1000:.2f} ms, 95th percentile "
                f"{values[int(len(values) * 0.95)] * 1000:.2f} ms over {len(values)}")
    print(f"{arch} under qemu-user, one client asking f every 100 ms for 10 s, in turn:")
    print(f"  velmo-station     answers {sorted(answers[0])}: {summary(seconds[0])}; "
          f"peak {peaks[0]:.1f} MiB")
    print(f"  rigctld -m 1      answers {sorted(answers[1])}: {summary(seconds[1])}; "
          f"peak {peaks[1]:.1f} MiB")
    print(f"  round trip {statistics.median(seconds[0]) / statistics.median(seconds[1]):.2f} "
          f"times rigctld's, peak {peaks[0] / peaks[1]:.2f} times")
    for deb in sorted(glob.glob(os.path.join(build, f"velmo-*_{arch}.deb"))):
        installed = subprocess.run(["dpkg-deb", "-f", deb, "Installed-Size"], check=True,
                                   capture_output=True, text=True).stdout.strip()
        print(f"  {os.path.basename(deb)}: {os.path.getsize(deb) / 1024:.0f} KiB, "
              f"{installed} KiB installed")
        contents = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                                  text=True).stdout.splitlines()
        for entry in contents:
            fields = entry.split()
            if fields[-1].startswith("./usr/bin/") and not fields[-1].endswith("/"):
                print(f"    {fields[-1][1:]}: {int(fields[2]) / 1024:.0f} KiB, stripped")
    print(f"  libraries the station has mapped ({len(libraries)}): {' '.join(libraries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
