#!/usr/bin/python3
"""A stand-in tray host: owns org.kde.StatusNotifierWatcher (a host is registered, so indicators
publish themselves) and appends every RegisterStatusNotifierItem call to a log, one JSON line each
({"sender": unique name, "service": the argument}). Touches READY once the name is owned.
With HOST_FILE, a host counts as registered only once that file exists (the watcher then emits
StatusNotifierHostRegistered), as on a desktop whose panel starts after the watcher.

    tray_host.py LOG READY [HOST_FILE]
"""

import json
import pathlib
import sys

from gi.repository import GLib, Gio

WATCHER = "org.kde.StatusNotifierWatcher"
INTROSPECTION = """<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
<property name='RegisteredStatusNotifierItems' type='as' access='read'/>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
<property name='ProtocolVersion' type='i' access='read'/>
<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
<signal name='StatusNotifierHostRegistered'/>
</interface></node>"""


def main(log_path, ready_path, host_path=None):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = {"registered": host_path is None}

    def watch_host():
        if not host["registered"] and pathlib.Path(host_path).exists():
            host["registered"] = True
            bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierHostRegistered", None)
        return True

    if host_path is not None:
        GLib.timeout_add(100, watch_host)
    log = open(log_path, "a", encoding="utf-8")
    items = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            items.append(f"{sender}{service}" if service.startswith("/") else service)
            log.write(json.dumps({"sender": sender, "service": service}) + "\n")
            log.flush()
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def on_get(_connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", host["registered"])
        return GLib.Variant("i", 0)

    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def on_acquired(*_):
        pathlib.Path(ready_path).write_text("ready")

    def on_lost(*_):
        sys.exit(f"could not own {WATCHER}")

    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, on_acquired, on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
