"""What the page commands reach on the desktop, seen from the other side: a notification server, a
launcher host recording libunity's entry updates (launcher_host.py), a default URL handler that
records its arguments, and the X-side helpers for clicking into the page and spotting pop-up menus.
"""

import contextlib
import json
import os
import pathlib
import re
import subprocess
import time

from gi.repository import GLib, Gio

from fixture.dashboard import Dashboard
from support.display import PrivateBus
from support.program import Profile, Program

NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
UNITY_NAME = "com.canonical.Unity"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"
LAUNCHER_HOST = pathlib.Path(__file__).resolve().parent / "launcher_host.py"


def wait_until(check, timeout=10.0, what="the condition", interval=0.05):
    """The first truthy value of `check()`, polled until `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not happen within {timeout}s")
        time.sleep(interval)


# -- the program against a dashboard addressed by IP --------------------------------------------

def stop_peer(proc):
    """Ends a peer process started by a test: politely, then by force after 10 s."""
    if proc is None:
        return
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()

class AddressDashboard(Dashboard):
    """The fixture on https://127.0.0.1:<port>: the page script must see an ordinary remote host,
    never one that could pass for the app-local one."""

    @property
    def origin(self):
        return f"https://127.0.0.1:{self.port}"


class Desk:
    """One running program with its dashboard and profile."""

    def __init__(self, dash, program, profile):
        self.dash, self.program, self.profile = dash, program, profile

    def window(self):
        """The program's window, shown or not (a minimized window is unmapped)."""
        return self.program.wait_window(mapped=False)

    def invoke(self, command, args_js):
        """The bridge's answer to a direct call, or raises fixture.dashboard.PageError."""
        return self.dash.eval(f"window.__DULVO_IPC__.invoke({json.dumps(command)}, {args_js})")


@contextlib.contextmanager
def running_desk(binary, x_display, certificate, root, prepare=None, serve=True, own_bus=False):
    """Starts a dashboard on 127.0.0.1 and the program against it, and waits for the dashboard's
    page; `prepare(profile)` runs before the program starts. With `serve` false the dashboard's
    port is reserved but nothing answers there. With `own_bus` the program gets a session bus of
    its own: beside another running program it would otherwise be that one's second launch.
    Everything is stopped on the way out."""
    with contextlib.ExitStack() as stack:
        bus_env = {}
        if own_bus:
            bus_env = {"DBUS_SESSION_BUS_ADDRESS": stack.enter_context(PrivateBus()).address}
        root = pathlib.Path(root)
        dash = AddressDashboard(*certificate)
        if serve:
            dash.start()
        else:
            dash.reserve_port()
        profile = Profile(root / "profile")
        program = Program(binary, profile, x_display.env(), root / "run",
                          base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin,
                                    "DULVO_TEST_CA_FILE": str(certificate[0]), **bus_env})
        try:
            if prepare is not None:
                prepare(profile)
            program.start()
            if serve:
                dash.wait_for_load(href=dash.url("/"), timeout=30, after=program.started_at)
            yield Desk(dash, program, profile)
        finally:
            if program.proc is not None and not program.running():
                print(f"program stderr:\n{program.stderr()[-4000:]}")
            program.stop()
            dash.stop()


# -- D-Bus ----------------------------------------------------------------------------------------
def bus_connection(address):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def name_has_owner(connection, name):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                 Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


class NotificationServer:
    """python3-dbusmock's notification_daemon on the session bus; its own call log is read back
    through the mock interface, so every argument arrives with its D-Bus type intact."""

    def __init__(self, bus_address, workdir):
        self.bus_address = bus_address
        self.workdir = pathlib.Path(workdir)
        self.proc = None
        self.connection = None

    def start(self):
        self.workdir.mkdir(parents=True, exist_ok=True)
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                     env=env, stdout=subprocess.DEVNULL,
                                     stderr=open(self.workdir / "dbusmock.log", "wb"), start_new_session=True)
        self.connection = bus_connection(self.bus_address)
        wait_until(lambda: name_has_owner(self.connection, NOTIFICATIONS_NAME), timeout=20,
                   what="the notification server's name")
        return self

    def stop(self):
        stop_peer(self.proc)
        self.proc = None

    def _mock(self, method, signature=None, args=None, reply="()"):
        parameters = GLib.Variant(signature, args) if signature else None
        result = self.connection.call_sync(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, MOCK_INTERFACE, method,
                                           parameters, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000,
                                           None)
        return result.unpack()

    def notify_calls(self):
        """The arguments of each Notify call since the last clear, oldest first."""
        return [tuple(args) for _, args in self._mock("GetMethodCalls", "(s)", ("Notify",), "(a(tav))")[0]]

    def clear(self):
        self._mock("ClearCalls")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class LauncherHost:
    """launcher_host.py in a process of its own: owns com.canonical.Unity and records every
    LauncherEntry.Update signal."""

    def __init__(self, bus_address, workdir):
        self.bus_address = bus_address
        self.workdir = pathlib.Path(workdir)
        self.log = self.workdir / "launcher-updates.jsonl"
        self.ready = self.workdir / "launcher-ready"
        self.proc = None

    def start(self):
        self.workdir.mkdir(parents=True, exist_ok=True)
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}
        self.proc = subprocess.Popen(["/usr/bin/python3", str(LAUNCHER_HOST), str(self.log), str(self.ready)],
                                     env=env, stdout=subprocess.DEVNULL,
                                     stderr=open(self.workdir / "launcher-host.log", "wb"), start_new_session=True)
        wait_until(self.ready.exists, timeout=20, what="the launcher host owning its name")
        return self

    def stop(self):
        stop_peer(self.proc)
        self.proc = None

    def updates(self):
        """Every Update so far: dicts with `app_uri`, `properties` and `path`, oldest first."""
        if not self.log.exists():
            return []
        lines = self.log.read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines if line.strip()]

    def wait_for_update(self, after, where, timeout=10.0, what="a launcher update"):
        """The updates after index `after` once one of them satisfies `where`."""
        def found():
            fresh = self.updates()[after:]
            return fresh if any(where(u) for u in fresh) else None
        try:
            return wait_until(found, timeout=timeout, what=what)
        except AssertionError as e:
            raise AssertionError(f"{e}; updates after #{after}: {self.updates()[after:]}") from None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# -- the system's URL handler ----------------------------------------------------------------------
class UrlRecorder:
    """A desktop entry made the profile's default handler for URL schemes and content types, whose
    program writes its arguments (NUL-separated) to a file of its own per run."""

    HANDLER_ID = "dulvo-test-url-recorder.desktop"

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.calls = self.root / "calls"

    def install(self, profile, schemes, content_types=()):
        self.calls.mkdir(parents=True, exist_ok=True)
        script = self.root / "recorder.sh"
        # The name is given only once the file is whole; pids can repeat, so mktemp names it.
        script.write_text("#!/bin/sh\n"
                          f"f=$(mktemp '{self.calls}/.run-XXXXXX')\n"
                          "printf '%s\\0' \"$@\" > \"$f\"\n"
                          f"mv \"$f\" \"$(mktemp -u '{self.calls}/call.XXXXXXXX')\"\n")
        script.chmod(0o755)
        types = [f"x-scheme-handler/{s}" for s in schemes] + list(content_types)
        applications = profile.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / self.HANDLER_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=URL recorder\n"
            f"Exec={script} %u\nMimeType={';'.join(types)};\n")
        # The profile's own mimeapps.list outranks every system default.
        (profile.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{t}={self.HANDLER_ID}\n" for t in types))
        return self

    def runs(self):
        """The argument list of every finished run, in no particular order."""
        return [p.read_bytes()[:-1].decode("utf-8", "replace").split("\0") if p.stat().st_size else []
                for p in self.calls.glob("call.*")]

    def clear(self):
        for p in self.calls.glob("call.*"):
            p.unlink()

    def wait_for(self, argument, timeout=10.0):
        """All runs once one has been given exactly `argument` (as its only argument)."""
        try:
            return wait_until(lambda: self.runs() if [argument] in self.runs() else None, timeout=timeout,
                              what=f"the URL handler's run for {argument!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; runs: {self.runs()}") from None


# -- X: windows, pointer, pop-ups ------------------------------------------------------------------
def x_env(display_env):
    return {**os.environ, **display_env}


def xdotool(display_env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=x_env(display_env), check=True, timeout=10,
                   stdout=subprocess.DEVNULL)


def is_urgent(display_env, wid):
    """Whether the window's WM_HINTS carry the urgency flag."""
    out = subprocess.run(["xprop", "-id", str(wid), "WM_HINTS"], env=x_env(display_env), capture_output=True,
                         text=True, timeout=10).stdout
    return "urgency hint bit is set" in out


def net_wm_state(display_env, wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], env=x_env(display_env),
                         capture_output=True, text=True, timeout=10).stdout
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))


def root_children(display_env):
    out = subprocess.run(["xwininfo", "-root", "-children"], env=x_env(display_env), capture_output=True,
                         text=True, timeout=10).stdout
    return {int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+)", out, re.MULTILINE)}


def shown_popups(display_env, among):
    """The windows of `among` that are mapped and override-redirect: menus, tooltips, pop-ups."""
    found = []
    for wid in among:
        out = subprocess.run(["xwininfo", "-id", str(wid)], env=x_env(display_env), capture_output=True,
                             text=True, timeout=10).stdout
        if "Map State: IsViewable" in out and "Override Redirect State: yes" in out:
            found.append(wid)
    return found


def element_centre(dash, selector):
    """The centre of the element's first client rect, in CSS pixels of the viewport."""
    rect = dash.eval(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                     f".getClientRects()[0]; return [r.left, r.top, r.width, r.height]; }})()")
    return rect[0] + rect[2] / 2, rect[1] + rect[3] / 2


def screen_point(window, dash, client_x, client_y):
    """Screen coordinates of a viewport point: the web view fills the window's client area."""
    scale = dash.eval("window.devicePixelRatio")
    return round(window.x + client_x * scale), round(window.y + client_y * scale)



def right_click_popups(display_env, x, y, settle=1.0):
    """Right-clicks at (x, y) and returns the pop-up windows that appeared, then closes them."""
    before = root_children(display_env)
    # --sync waits for the pointer to move, forever when it is already there.
    xdotool(display_env, "mousemove", 1, 1)
    xdotool(display_env, "mousemove", "--sync", x, y)
    xdotool(display_env, "click", 3)
    deadline = time.monotonic() + settle
    appeared = []
    while not appeared and time.monotonic() < deadline:
        time.sleep(0.1)
        appeared = shown_popups(display_env, root_children(display_env) - before)
    if appeared:
        xdotool(display_env, "key", "Escape")
        wait_until(lambda: not shown_popups(display_env, root_children(display_env) - before), timeout=5,
                   what="the menu closing")
    return appeared
