"""The tray seen from the host's side: tray_host.py owns the StatusNotifierWatcher and logs the
items that register; `TrayItem` reads an item's properties and dbusmenu layout and clicks items."""

import json
import os
import pathlib
import subprocess

from gi.repository import GLib, Gio

from support.desktop_peers import bus_connection, stop_peer, wait_until

TRAY_HOST = pathlib.Path(__file__).resolve().parent / "tray_host.py"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
DBUSMENU_INTERFACE = "com.canonical.dbusmenu"


class TrayHost:
    """With `host_later`, the watcher has no host registered until `register_host()`."""

    def __init__(self, bus_address, workdir, host_later=False):
        self.bus_address = bus_address
        self.workdir = pathlib.Path(workdir)
        self.log = self.workdir / "tray-registrations.jsonl"
        self.ready = self.workdir / "tray-ready"
        self.host_file = self.workdir / "tray-host-registered" if host_later else None
        self.proc = None

    def register_host(self):
        self.host_file.write_text("1")

    def start(self):
        self.workdir.mkdir(parents=True, exist_ok=True)
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}
        extra = [str(self.host_file)] if self.host_file else []
        self.proc = subprocess.Popen(["/usr/bin/python3", str(TRAY_HOST), str(self.log), str(self.ready), *extra],
                                     env=env, stdout=subprocess.DEVNULL,
                                     stderr=open(self.workdir / "tray-host.log", "wb"), start_new_session=True)
        wait_until(self.ready.exists, timeout=20, what="the tray host owning its name")
        return self

    def stop(self):
        stop_peer(self.proc)
        self.proc = None

    def registrations(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def wait_item(self, timeout=30.0):
        """The first item that registered, as a TrayItem."""
        found = wait_until(self.registrations, timeout=timeout, what="an item registering with the watcher")
        entry = found[0]
        service = entry["service"]
        if service.startswith("/"):
            return TrayItem(self.bus_address, entry["sender"], service)
        return TrayItem(self.bus_address, service, "/StatusNotifierItem")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class TrayItem:
    def __init__(self, bus_address, name, path):
        self.name, self.path = name, path
        self.connection = bus_connection(bus_address)

    def _call(self, path, interface, method, args, reply):
        return self.connection.call_sync(self.name, path, interface, method, args,
                                         GLib.VariantType(reply) if reply else None,
                                         Gio.DBusCallFlags.NONE, 10000, None)

    def prop(self, name):
        reply = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")
        return reply.unpack()[0]

    def menu_prop(self, name):
        """A property of the item's dbusmenu object (TextDirection, Status, Version)."""
        reply = self._call(self.prop("Menu"), "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (DBUSMENU_INTERFACE, name)), "(v)")
        return reply.unpack()[0]

    def icon_file(self):
        return pathlib.Path(self.prop("IconThemePath")) / (self.prop("IconName") + ".png")

    def menu(self):
        """The menu's top-level entries: dicts of their dbusmenu properties plus `id`."""
        reply = self._call(self.prop("Menu"), DBUSMENU_INTERFACE, "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _revision, (_root, _props, children) = reply.unpack()
        return [{"id": child[0], **child[1]} for child in children]

    def entry(self, label):
        for item in self.menu():
            if item.get("label") == label:
                return item
        raise AssertionError(f"no menu entry {label!r} in {self.menu()}")

    def click(self, label):
        """Event(id, "clicked") on the entry with this label, as a host sends it."""
        item_id = self.entry(label)["id"]
        self._call(self.prop("Menu"), DBUSMENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None)
