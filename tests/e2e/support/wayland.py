"""A private Wayland session: GNOME's compositor (mutter) headless with one virtual monitor, on a
session bus of its own, and its remote-desktop interface for the keys a user would press.

mutter owns names on the bus it runs on (org.gnome.Mutter.*), so it gets a bus of its own and the
programs of the session share it. Its socket lives in a runtime folder of its own; clients reach it
through WAYLAND_DISPLAY naming the socket's absolute path, whatever their XDG_RUNTIME_DIR says.
"""

import os
import pathlib
import shutil
import subprocess
import time

from .display import PrivateBus, kill_group

MONITOR_WIDTH, MONITOR_HEIGHT = 1600, 1000

# X keysyms, as the remote-desktop interface takes them.
KEY_ALT = 0xFFE9
KEY_F4 = 0xFFC1


class WaylandDisplay:
    def __init__(self, workdir):
        self.workdir = pathlib.Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.runtime_dir = self.workdir / "runtime"
        self.socket = self.runtime_dir / "wayland-0"
        self._bus = PrivateBus()
        self._mutter = None
        self._session = None
        self.bus_address = None

    def env(self):
        """What a client of this session needs: no X display, the socket, the session's bus."""
        return {"WAYLAND_DISPLAY": str(self.socket), "GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland",
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    @property
    def log(self):
        return self.workdir / "mutter.log"

    def start(self):
        if shutil.which("mutter") is None:
            raise RuntimeError("mutter is missing: run scripts/install-deps")
        self._bus.__enter__()
        self.bus_address = self._bus.address
        self.runtime_dir.mkdir(mode=0o700, exist_ok=True)
        home = self.workdir / "home"
        home.mkdir(exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
               "XDG_RUNTIME_DIR": str(self.runtime_dir), "XDG_CONFIG_HOME": str(home / "config"),
               "XDG_CACHE_HOME": str(home / "cache"), "GSETTINGS_BACKEND": "memory",
               "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "NO_AT_BRIDGE": "1"}
        self._mutter = subprocess.Popen(
            ["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", "wayland-0",
             "--virtual-monitor", f"{MONITOR_WIDTH}x{MONITOR_HEIGHT}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"),
            start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self._mutter.poll() is not None:
                break
            if self.socket.is_socket() and self._has_remote_desktop():
                return self
            time.sleep(0.1)
        log = self.log.read_text(errors="replace")
        self.stop()
        raise RuntimeError("mutter did not start:\n" + log)

    def _connection(self):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        return Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _has_remote_desktop(self):
        from gi.repository import GLib
        reply = self._connection().call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            GLib.Variant("(s)", ("org.gnome.Mutter.RemoteDesktop",)), None, 0, 5000, None)
        return reply.unpack()[0]

    def _remote(self):
        """A started remote-desktop session: what the keyboard of a user at the desktop sends."""
        if self._session is None:
            bus = self._connection()
            path = bus.call_sync("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                 "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, None, 0, 10000,
                                 None).unpack()[0]
            bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
                          "Start", None, None, 0, 10000, None)
            self._session = (bus, path)
        return self._session

    def keys(self, *keysyms):
        """Presses the keys in order and releases them in reverse, as a key combination is typed."""
        from gi.repository import GLib
        bus, path = self._remote()

        def send(keysym, pressed):
            bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
                          "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)), None, 0, 10000, None)

        for k in keysyms:
            send(k, True)
        for k in reversed(keysyms):
            send(k, False)

    def close_focused_window(self):
        """The compositor's close key for the focused window (a close request, as its button sends)."""
        self.keys(KEY_ALT, KEY_F4)

    def stop(self):
        self._session = None
        kill_group(self._mutter)
        self._mutter = None
        self._bus.__exit__()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
