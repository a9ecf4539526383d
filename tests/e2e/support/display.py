"""A private X display with a window manager, and a session bus when the caller has none.

Xvfb picks its own display number (-displayfd); openbox gives the program what a desktop has
(focus, urgency, a frame). Everything here is started in its own process group and torn down
by that group's id.
"""

import os
import pathlib
import select
import shutil
import signal
import subprocess
import time

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 1000


def kill_group(proc, grace=3.0):
    """Ends `proc` and everything in its process group: TERM, then KILL after `grace` seconds."""
    if proc is None:
        return
    try:
        pgid = os.getpgid(proc.pid)
    except ProcessLookupError:
        pgid = proc.pid
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            proc.poll()
            if not group_members(pgid):
                return
            time.sleep(0.05)
    proc.poll()


def group_members(pgid):
    """Pids of live (not zombie) processes in the process group `pgid`."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path("/proc", entry, "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[2]) == pgid:
            members.append(int(entry))
    return members


class PrivateBus:
    """A session bus of its own, for a program that must not meet the display's other programs
    there: one instance per session bus, so a second program on the same bus is a second launch."""

    def __init__(self):
        self.address = None
        self._proc = None

    def __enter__(self):
        self._proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self._proc.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        return self

    def __exit__(self, *exc):
        kill_group(self._proc)
        self._proc = None


class Display:
    def __init__(self, workdir):
        self.workdir = pathlib.Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.name = None
        self._xvfb = self._wm = self._bus = None
        self.bus_address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")

    def env(self):
        env = {"DISPLAY": self.name}
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def start(self):
        for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import"):
            if shutil.which(tool) is None:
                raise RuntimeError(f"{tool} is missing: run scripts/install-deps")
        if not self.bus_address:
            self._start_bus()
        read, write = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=open(self.workdir / "xvfb.log", "wb"), start_new_session=True)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read, 16) if ready else b""
            if not chunk:
                os.close(read)
                raise RuntimeError("Xvfb did not report a display: " + (self.workdir / "xvfb.log").read_text())
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()

        wm_home = self.workdir / "wm-home"
        wm_home.mkdir(exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(wm_home),
               "XDG_CONFIG_HOME": str(wm_home / "config"), "XDG_CACHE_HOME": str(wm_home / "cache"),
               **self.env()}
        self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                    stderr=open(self.workdir / "openbox.log", "wb"), start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                 capture_output=True, text=True).stdout
            if "window id" in out:
                return self
            if self._wm.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("openbox did not start: " + (self.workdir / "openbox.log").read_text())

    def _start_bus(self):
        # pytest run outside dbus-run-session: a bus of our own, so nothing reaches the user's.
        self._bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.bus_address = self._bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        for proc in (self._wm, self._xvfb, self._bus):
            kill_group(proc)
        self._wm = self._xvfb = self._bus = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
