#!/usr/bin/python3
"""A stand-in launcher for libunity's launcher entries: owns com.canonical.Unity (libunity sends
nothing while no one does) and appends every com.canonical.Unity.LauncherEntry Update signal to a
log, one JSON line each. Touches READY once the name is owned.

    launcher_host.py LOG READY
"""

import json
import pathlib
import sys

from gi.repository import GLib, Gio

UNITY_NAME = "com.canonical.Unity"
LAUNCHER_ENTRY_INTERFACE = "com.canonical.Unity.LauncherEntry"


def main(log_path, ready_path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    log = open(log_path, "a", encoding="utf-8")

    def on_update(_connection, sender, path, _interface, _member, parameters, *_):
        app_uri, properties = parameters.unpack()
        log.write(json.dumps({"sender": sender, "path": path, "app_uri": app_uri, "properties": properties},
                             ensure_ascii=False) + "\n")
        log.flush()

    bus.signal_subscribe(None, LAUNCHER_ENTRY_INTERFACE, "Update", None, None, Gio.DBusSignalFlags.NONE,
                         on_update)

    def on_acquired(*_):
        pathlib.Path(ready_path).write_text("ready")

    def on_lost(*_):
        sys.exit(f"could not own {UNITY_NAME}")

    Gio.bus_own_name_on_connection(bus, UNITY_NAME, Gio.BusNameOwnerFlags.NONE, on_acquired, on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
