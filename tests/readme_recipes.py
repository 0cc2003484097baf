#!/usr/bin/python3
"""Runs the README's recipes as a user would type them, against the board simulator.

A recipe is every ```sh block that follows a line <!-- recipe NAME --> in README.md; its
blocks run in order, one command line after the other, each in the folder the one before it
left. A line's comment says what the user then sees, and is checked:

  cmd &                           runs in the background until the recipe ends
  cmd  # ... prints TEXT ...      its standard output is TEXT (tried again for up to a minute,
                                  while the program it asks is still starting); "prints
                                  WHAT: TEXT" says what it is
  cmd  # ... shows "TEXT" ...     its output holds TEXT (the same)
  cmd  # ... Ctrl+C ...           runs on a terminal of its own until what it shows has come,
                                  then Ctrl+C must end it with exit code 0
  any other                       must exit with code 0

The machine has no board, no Pi and no systemd for us: the simulator's pseudo-terminal stands
in for the serial ports the recipes name (and a folder with a link to it for
/dev/serial/by-id/), free ports for the recipes' port numbers, and small stand-ins for sudo,
systemctl, journalctl and scp (see stand_in below). The settings dialog's choice of the port
is a settings file written beside the window's copy.

  readme_recipes.py --bin BUILD/bin desktop clients
  readme_recipes.py --bin BUILD/bin --cross-build build-cross-arm64 pi-build pi
      (the Pi's programs from the arm64 package, under qemu-user through binfmt_misc)
"""

import argparse
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# How long a check waits for what it wants (VELMO_RECIPE_WAIT, to see a failure sooner).
WAIT = float(os.environ.get("VELMO_RECIPE_WAIT", 60))
BY_ID_NAME = "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"
SERIAL_PORTS = ("/dev/serial0", "/dev/ttyUSB0")
PORTS = ("4532", "8080")


class Failure(Exception):
    pass


def recipes(readme):
    """{name: [command line, ...]} of the marked blocks, in the README's order."""
    found = {}
    name = None
    block = None
    for line in open(readme, encoding="utf-8").read().splitlines():
        marker = re.fullmatch(r"<!-- recipe ([\w-]+) -->", line.strip())
        if marker:
            name = marker.group(1)
        elif block is None and line.startswith("```"):
            block = [] if name and line.strip() == "```sh" else None
            if block is None:
                name = None
            else:
                found.setdefault(name, [])
        elif block is not None and line.startswith("```"):
            found[name].extend(block)
            block = None
            name = None
        elif block is not None and line.strip() and not line.lstrip().startswith("#"):
            block.append(line)
    return found


def split_comment(line):
    match = re.match(r"^(.*?\S)\s+#\s(.*)$", line)
    return (match.group(1), match.group(2)) if match else (line.strip(), "")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return str(probe.getsockname()[1])


class Run:
    """One recipe's world: a scratch folder, the simulator, the stand-ins, the substitutions."""

    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.background = []
        self.home = os.path.join(scratch, "home")
        self.root = os.path.join(scratch, "root")  # what the stand-in apt installs
        for folder in (self.home, self.root, os.path.join(self.root, "usr/bin"),
                       os.path.join(scratch, "by-id"), os.path.join(scratch, "run")):
            os.makedirs(folder, exist_ok=True)
        os.chmod(os.path.join(scratch, "run"), 0o700)
        self.board = os.path.join(scratch, "board")
        self.sim = subprocess.Popen([os.path.join(args.bin, "velmo-sim"), "--link", self.board],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.sim.stdout.readline()
        self.by_id = os.path.join(scratch, "by-id", BY_ID_NAME)
        os.symlink(self.board, self.by_id)
        self.ports = {}
        for number in PORTS:
            port = free_port()
            while port in self.ports.values():
                port = free_port()
            self.ports[number] = port

        stand_ins = os.path.join(scratch, "stand-ins")
        os.makedirs(stand_ins)
        for tool in ("sudo", "systemctl", "journalctl", "scp"):
            path = os.path.join(stand_ins, tool)
            with open(path, "w") as script:
                script.write('#!/bin/sh\nexec /usr/bin/python3 %s --stand-in %s "$@"\n'
                             % (shlex.quote(os.path.abspath(__file__)), tool))
            os.chmod(path, 0o755)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
        self.env.update({
            "HOME": self.home,
            "USER": os.environ.get("USER") or os.environ.get("LOGNAME") or "root",
            "PATH": "%s:%s:%s" % (stand_ins, os.path.join(self.root, "usr/bin"),
                                  os.environ.get("PATH", "/usr/bin:/bin")),
            "XDG_RUNTIME_DIR": os.path.join(scratch, "run"),
            "QT_QPA_PLATFORM": "offscreen",
            "LC_ALL": "C.UTF-8",
            "VELMO_RECIPE_SCRATCH": scratch,
            "VELMO_RECIPE_ROOT": self.root,
            "VELMO_RECIPE_HOME": self.home,
        })
        if args.cross_build:
            self.env["VELMO_CROSS_BUILD_DIR"] = args.cross_build

    def substitute(self, text):
        for port in SERIAL_PORTS:
            text = text.replace(port, self.board)
        text = text.replace("/dev/serial/by-id/", os.path.join(self.scratch, "by-id") + "/")
        for number, port in self.ports.items():
            text = re.sub(r"(?<![\d.])%s(?!\d)" % number, port, text)
        text = re.sub(r"(?<![\w/.-])build/bin/", os.path.join(self.scratch, "build/bin") + "/",
                      text)
        if self.args.cross_build:
            text = re.sub(r"(?<![\w/.-])build-cross-arm64(?=/|\s|$)", self.args.cross_build, text)
        return text

    def copy_programs(self, settings):
        """The build's programs, copied so that the settings beside them are this run's."""
        folder = os.path.join(self.scratch, "build/bin")
        os.makedirs(folder)
        for name in ("velmo-terminal", "velmo-station", "velmo-sim", "velmo-page.so"):
            if os.path.exists(os.path.join(self.args.bin, name)):
                shutil.copy2(os.path.join(self.args.bin, name), folder)
        for name, content in settings.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(content)

    def stop(self):
        pids = [process.pid for process in self.background if process.poll() is None]
        unit_pids = os.path.join(self.scratch, "unit-pids")
        if os.path.exists(unit_pids):
            pids += [int(p) for p in open(unit_pids).read().split()]
        for pid in pids:
            try:
                os.killpg(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in self.background:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
        for pid in pids:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.sim.terminate()
        self.sim.wait(10)


def run_recipe(run, name, lines, cwd):
    for line in lines:
        command, comment = split_comment(line)
        command = run.substitute(command)
        comment = run.substitute(comment)
        print("$ %s" % command, flush=True)
        wanted_output = re.search(r"\bprints (?:[^:]*: )?([^\s,;]+)", comment)
        wanted_text = re.search(r'\bshows "([^"]+)"', comment)
        shell = ["/bin/bash", "-c", 'cd "$1" && eval "$2" && pwd > "$3"', "recipe", cwd,
                 None, os.path.join(run.scratch, "cwd")]
        if command.endswith("&"):
            shell[5] = "exec " + command[:-1].strip()
            log = open(os.path.join(run.scratch, "background-%d.log" % len(run.background)), "w")
            run.background.append(subprocess.Popen(shell, env=run.env, stdout=log,
                                                   stderr=subprocess.STDOUT,
                                                   start_new_session=True))
        elif "Ctrl+C" in comment:
            shell[5] = "exec " + command
            on_terminal(run, shell, wanted_text.group(1) if wanted_text else None)
        else:
            shell[5] = command
            deadline = time.monotonic() + (WAIT if wanted_output or wanted_text else 0)
            while True:
                result = subprocess.run(shell, env=run.env, capture_output=True, text=True,
                                        timeout=900)
                output = result.stdout.strip()
                if wanted_output:
                    ok = result.returncode == 0 and output == wanted_output.group(1)
                elif wanted_text:
                    ok = wanted_text.group(1) in result.stdout + result.stderr
                else:
                    ok = result.returncode == 0
                if ok or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            if not ok:
                raise Failure("%s: `%s` ended with %d; expected %s; its output:\n%s%s"
                              % (name, command, result.returncode,
                                 wanted_output.group(1) if wanted_output else
                                 '"%s"' % wanted_text.group(1) if wanted_text else "exit code 0",
                                 result.stdout, result.stderr))
            if os.path.exists(shell[6]):
                cwd = open(shell[6]).read().strip()
    return cwd


def on_terminal(run, shell, wanted):
    """The command on a pseudo-terminal, as at the user's terminal, ended by Ctrl+C."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(shell, env=run.env, stdin=terminal, stdout=terminal,
                               stderr=terminal, start_new_session=True)
    os.close(terminal)
    seen = b""
    deadline = time.monotonic() + WAIT
    try:
        while time.monotonic() < deadline and (wanted is None or wanted.encode() not in seen):
            if process.poll() is not None:
                break
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                try:
                    seen += os.read(controller, 65536)
                except OSError:
                    break
        text = seen.decode(errors="replace")
        if process.poll() is not None:
            raise Failure("`%s` ended by itself with %d; its output:\n%s"
                          % (shell[5], process.returncode, text))
        if wanted is not None and wanted not in text:
            raise Failure('`%s` did not show "%s"; its output:\n%s' % (shell[5], wanted, text))
        process.send_signal(signal.SIGINT)
        code = process.wait(10)
        if code != 0:
            raise Failure("`%s` ended on Ctrl+C with %d" % (shell[5], code))
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        os.close(controller)


def check_is_arm64(program):
    """The Pi's station must be the package's, not the build machine's."""
    with open(program, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or int.from_bytes(header[18:20], "little") != 183:
        raise Failure("%s is not an arm64 program" % program)


def stand_in(tool, args):
    """sudo, systemctl, journalctl and scp as the recipes use them, without root or systemd."""
    scratch = os.environ["VELMO_RECIPE_SCRATCH"]
    root = os.environ["VELMO_RECIPE_ROOT"]
    if tool == "sudo":
        if args[:1] == ["usermod"]:
            print("(not run here: %s; the test's user opens the simulator's line)" % " ".join(args))
            return 0
        if args[:1] in (["systemctl"], ["journalctl"]):
            return stand_in(args[0], args[1:])
        if args[:2] == ["apt", "install"]:
            for package in args[2:]:
                if package.endswith(".deb"):
                    os.chmod(os.path.join(root, "usr/bin"), 0o755)
                    subprocess.run(["dpkg-deb", "-x", package, root], check=True)
                elif not package.startswith("-"):
                    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                                            capture_output=True, text=True).stdout
                    if "install ok installed" not in status:
                        print("%s is not installed on this machine" % package, file=sys.stderr)
                        return 1
            # As in /usr/bin, the programs' own folder holds no settings of the user's; the
            # mode says so even to root, who may write anywhere.
            os.chmod(os.path.join(root, "usr/bin"), 0o555)
            return 0
    elif tool == "systemctl" and args[:2] == ["enable", "--now"] and len(args) == 3:
        unit = args[2]
        template, _, instance = unit.partition("@")
        text = open(os.path.join(root, "usr/lib/systemd/system", template + "@.service")).read()
        home = os.environ["VELMO_RECIPE_HOME"]
        values = {key: value for key, value in re.findall(r"^(\w+)=(.*)$", text, re.M)}
        environment = dict(os.environ)
        runtime = os.path.join(os.environ["XDG_RUNTIME_DIR"],
                               values["RuntimeDirectory"].replace("%i", instance))
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        for key, value in re.findall(r"^Environment=(\w+)=(.*)$", text, re.M):
            environment[key] = value.replace("%t", os.environ["XDG_RUNTIME_DIR"]).replace(
                "%i", instance)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            environment.pop(key, None)
        command = shlex.split(values["ExecStart"])
        command[0] = os.path.join(root, command[0].lstrip("/"))
        journal = open(os.path.join(scratch, "journal-%s.log" % unit), "w")
        process = subprocess.Popen(command, cwd=home if values["WorkingDirectory"] == "~" else
                                   values["WorkingDirectory"], env=environment,
                                   stdin=subprocess.DEVNULL, stdout=journal,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        with open(os.path.join(scratch, "unit-pids"), "a") as pids:
            pids.write("%d\n" % process.pid)
        return 0
    elif tool == "journalctl" and args[:1] == ["-u"] and len(args) == 2:
        journal = os.path.join(scratch, "journal-%s.log" % args[1])
        sys.stdout.write(open(journal).read() if os.path.exists(journal) else "-- No entries --\n")
        return 0
    elif tool == "scp" and len(args) == 2 and args[1].endswith(":"):
        shutil.copy(args[0], os.environ["VELMO_RECIPE_HOME"])
        return 0
    print("%s stand-in: not a use the README makes: %s" % (tool, " ".join(args)), file=sys.stderr)
    return 1


def main():
    if sys.argv[1:2] == ["--stand-in"]:
        return stand_in(sys.argv[2], sys.argv[3:])
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="a build's bin folder (velmo-sim at least)")
    parser.add_argument("--cross-build", help="the arm64 cross build, for pi-build and pi")
    parser.add_argument("--readme", default=os.path.join(REPO, "README.md"))
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    if args.cross_build:
        args.cross_build = os.path.abspath(args.cross_build)
    found = recipes(args.readme)
    for name in args.names:
        if not found.get(name):
            print("FAIL: the README has no recipe %s (it has: %s)" % (name, ", ".join(found)))
            return 1
    if shutil.which("rigctl") is None:
        print("FAIL: Hamlib's rigctl is missing (libhamlib-utils)")
        return 1
    failures = 0
    # The Pi's recipe begins on the build machine, in the tree, and goes on on the Pi, in the
    # home folder that scp copied the package to: one world for both.
    groups = []
    for name in args.names:
        if name == "pi" and groups and groups[-1] == ["pi-build"]:
            groups[-1].append(name)
        else:
            groups.append([name])
    for group in groups:
        with tempfile.TemporaryDirectory(prefix="velmo-recipe-") as scratch:
            run = Run(args, scratch)
            try:
                if "desktop" in group:
                    # What "Einstellung" and "Connect" do in the recipe: the adapter's stable
                    # name and an automatic connection.
                    run.copy_programs({
                        "comsetup.ini": "[ComPort]\nPort=%s\nBaudRate=9600\n" % run.by_id,
                        "setvelmo.cfg": "[Allgemein]\nScanPause=30\nAutoConnect=1\n"})
                elif "clients" in group:
                    run.copy_programs({"comsetup.ini": "[ComPort]\nPort=%s\nBaudRate=9600\n"
                                       % run.board})
                cwd = scratch
                for name in group:
                    print("== recipe %s" % name, flush=True)
                    if name == "pi-build":
                        cwd = REPO
                    elif name == "pi":
                        cwd = run.home
                    cwd = run_recipe(run, name, found[name], cwd)
                    if name == "pi":
                        check_is_arm64(os.path.join(run.root, "usr/bin/velmo-station"))
                    print("ok   recipe %s" % name, flush=True)
            except (Failure, subprocess.SubprocessError, OSError) as error:
                failures += 1
                print("FAIL %s" % error, flush=True)
            finally:
                run.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
