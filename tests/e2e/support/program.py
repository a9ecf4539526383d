"""Starting the test build of dulvo-studio with a private profile and finding its window.

The program runs in its own process group so that it and its WebKit helper processes can be
ended together; descendants that left the group (sandbox launchers) are ended by pid.
"""

import dataclasses
import datetime
import os
import pathlib
import re
import signal
import subprocess
import time

from . import display as display_mod

WINDOW_TITLE = "Dulvo Studio"
APP_ID = "art.dulvopelke.studio"

# What must never appear on the program's standard error: a CRITICAL of GLib, GTK or WebKit (a
# broken precondition the library caught) and a sanitizer's report.
FAULT_LINE = re.compile(r"^.*(?:CRITICAL \*\*|ERROR: \w+Sanitizer|SUMMARY: \w+Sanitizer|: runtime error: ).*$",
                        re.MULTILINE)

# The engine's helper processes (web, network) end with the program: a CRITICAL they write once the
# test has begun to end the program (their connections and objects going away under them) is their
# teardown, not a fault of the program's. GLib stamps each line with the local wall-clock time.
HELPER_LINE = re.compile(r"\((?:WebKitWebProcess|WebKitNetworkProcess):\d+\): [\w-]+-CRITICAL \*\*: "
                         r"(\d\d:\d\d:\d\d\.\d{3}):")


def wall_clock():
    """Now, as GLib stamps its messages (local time, milliseconds)."""
    return datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]


# Seen from a web process, rarely, as a web view and its page go away (a pop-up closed, the program
# ending): the engine asks for a script context that is already gone and carries on without it, or
# its accessibility set-up finds its bus connection closed under it.
GONE_CONTEXT = re.compile(r"\(WebKitWebProcess:\d+\): GLib-(?:GObject-CRITICAL \*\*: [\d:.]+: "
                          r"g_object_ref: assertion 'G_IS_OBJECT \(object\)' failed|GIO-CRITICAL \*\*: [\d:.]+: "
                          r"Error while sending \w+\(\) message: The connection is closed)$")


def _teardown(line, ending):
    if GONE_CONTEXT.search(line):
        return True
    m = HELPER_LINE.search(line)
    return m is not None and ending is not None and m.group(1) >= ending


# The standard-error files of every start, as (path, how far they have been checked, when the test
# began to end that run).
_started_runs = []


def new_faults():
    """Fault lines that the programs wrote to standard error since the last call."""
    found = []
    for entry in _started_runs:
        path, checked, ending = entry
        try:
            text = path.read_bytes()
        except OSError:
            continue
        entry[1] = len(text)
        found += [f"{path.name}: {m.group(0)}" for m in FAULT_LINE.finditer(text[checked:].decode(errors="replace"))
                  if not _teardown(m.group(0), ending)]
    _started_runs[:] = [e for e in _started_runs if e[0].exists()]
    return found


class Profile:
    """Private HOME and XDG directories for one program run (or a few runs sharing state)."""

    def __init__(self, root):
        root = pathlib.Path(root)
        self.root = root
        self.home = root / "home"
        self.config_home = root / "config"
        self.data_home = root / "data"
        self.cache_home = root / "cache"
        self.runtime_dir = root / "runtime"
        for d in (self.home, self.config_home, self.data_home, self.cache_home, self.runtime_dir):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)

    @property
    def config_dir(self):
        return self.config_home / APP_ID

    @property
    def last_page(self):
        return self.config_dir / "last-page.txt"

    def env(self):
        return {"HOME": str(self.home), "XDG_CONFIG_HOME": str(self.config_home),
                "XDG_DATA_HOME": str(self.data_home), "XDG_CACHE_HOME": str(self.cache_home),
                "XDG_RUNTIME_DIR": str(self.runtime_dir)}


@dataclasses.dataclass
class WindowInfo:
    id: int
    x: int
    y: int
    width: int
    height: int
    mapped: bool

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path("/proc", entry, "stat").read_text()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Program:
    def __init__(self, binary, profile, display_env, workdir, base_env=None):
        self.binary = str(binary)
        self.profile = profile
        self.display_env = dict(display_env)
        self.workdir = pathlib.Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.base_env = dict(base_env or {})
        self.proc = None
        self.started_at = None
        self._runs = 0
        self.stderr_path = None
        self._run_entry = [None, 0, None]

    def environment(self, extra=None, drop=()):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
               **self.display_env, **self.profile.env(), **self.base_env, **(extra or {})}
        for name in drop:
            env.pop(name, None)
        return env

    def start(self, *args, env=None, drop_env=()):
        assert self.proc is None or self.proc.poll() is not None, "the program is already running"
        self._runs += 1
        self.stderr_path = self.workdir / f"program-{self._runs}.stderr"
        self.started_at = time.monotonic()
        self._run_entry = [self.stderr_path, 0, None]
        _started_runs.append(self._run_entry)
        self.proc = subprocess.Popen([self.binary, *args], env=self.environment(env, drop_env),
                                     stdin=subprocess.DEVNULL,
                                     stdout=open(self.workdir / f"program-{self._runs}.stdout", "wb"),
                                     stderr=open(self.stderr_path, "wb"), start_new_session=True,
                                     cwd=str(self.profile.home))
        return self

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path else ""

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def find_windows(self):
        """X windows of this process titled exactly like the program, mapped or not. The tray
        indicator's stand-in icon window (made when no tray host is on the bus) carries the same
        title; it is told apart by its WM_CLASS."""
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.proc.pid),
                              "--name", f"^{WINDOW_TITLE}$"],
                             env={**os.environ, **self.display_env}, capture_output=True, text=True, timeout=10)
        return [int(w) for w in out.stdout.split() if window_class(self.display_env, int(w))[:1] == [APP_ID]]

    def wait_window(self, timeout=30.0, mapped=True):
        """The program's window, once it exists (and, unless `mapped` is False, is shown)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.running():
                raise AssertionError(f"the program exited ({self.proc.returncode}) before its window "
                                     f"appeared; stderr:\n{self.stderr()}")
            for wid in self.find_windows():
                info = window_info(self.display_env, wid)
                if info is not None and (info.mapped or not mapped):
                    return info
            time.sleep(0.1)
        raise AssertionError(f"no window titled {WINDOW_TITLE!r} within {timeout}s; stderr:\n{self.stderr()}")

    def _ending(self):
        if self._run_entry[2] is None:
            self._run_entry[2] = wall_clock()

    def signal(self, sig):
        """Sends `sig` to the program's own process: the beginning of its end."""
        self._ending()
        os.kill(self.proc.pid, sig)

    def stop(self):
        if self.proc is None:
            return
        self._ending()
        extra = descendants(self.proc.pid)
        display_mod.kill_group(self.proc)
        for pid in extra:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            pass


def _x_env(display_env):
    return {**os.environ, **display_env}


def window_class(display_env, wid):
    """WM_CLASS as [instance, class]; empty when the window has none (or is gone)."""
    out = subprocess.run(["xprop", "-id", str(wid), "WM_CLASS"], env=_x_env(display_env), capture_output=True,
                         text=True, timeout=10).stdout
    return re.findall(r'"([^"]*)"', out) if "=" in out else []


def assert_stays_unmapped(display_env, wid, seconds=1.5):
    """The window is not mapped at any look over `seconds` (a hand-off or a focus it asked for
    would show within moments)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert not window_info(display_env, wid).mapped
        time.sleep(0.1)


def window_info(display_env, wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], env=_x_env(display_env), capture_output=True,
                         text=True, timeout=10)
    if out.returncode != 0:
        return None
    text = out.stdout

    def field(label):
        m = re.search(rf"{label}:\s+(-?\d+)", text)
        return int(m.group(1)) if m else 0

    return WindowInfo(wid, field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                      field("Height"), "Map State: IsViewable" in text)


def normal_hints(display_env, wid):
    """WM_NORMAL_HINTS as xprop prints it, e.g. {'program specified minimum size': (980, 620)}."""
    out = subprocess.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], env=_x_env(display_env),
                         capture_output=True, text=True, timeout=10).stdout
    hints = {}
    for line in out.splitlines():
        m = re.match(r"\s*(.+?):\s+(\d+) by (\d+)\s*$", line)
        if m:
            hints[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return hints


def click(display_env, x, y):
    env = _x_env(display_env)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], env=env, check=True, timeout=10)
    subprocess.run(["xdotool", "click", "1"], env=env, check=True, timeout=10)


def close_window(display_env, wid, attempts=5):
    """Closes a window as its close button would (the window manager's close key, a delete event)
    and waits until it is unmapped. The key can lose the race with the activation that precedes
    it, so it is sent again while the window stays up."""
    env = _x_env(display_env)
    for _ in range(attempts):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", "alt+F4"],
                       env=env, capture_output=True, timeout=10)
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            info = window_info(display_env, wid)
            if info is None or not info.mapped:
                return
            time.sleep(0.05)
    raise AssertionError(f"window {wid:#x} was still shown after {attempts} close keys")
