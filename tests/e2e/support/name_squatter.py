#!/usr/bin/python3
"""A peer that owns a bus name and answers every call on its object with an error: what a second
launch meets when something else holds the program's name. Touches READY once the name is owned,
and prints one line for each call it gets.

    name_squatter.py NAME OBJECT_PATH READY
"""

import pathlib
import sys

from gi.repository import GLib, Gio

INTROSPECTION = """<node><interface name='org.SingleInstance.DBus'>
<method name='ExecuteCallback'><arg name='argv' type='as' direction='in'/>
<arg name='cwd' type='s' direction='in'/></method></interface></node>"""


def main(name, path, ready):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)

    def on_call(_connection, _sender, _path, _interface, method, _parameters, invocation):
        print(method, flush=True)
        invocation.return_dbus_error("org.example.Squatter.Refused", "not today")

    bus.register_object(path, node.interfaces[0], on_call, None, None)

    def on_acquired(*_):
        pathlib.Path(ready).write_text("ready")

    def on_lost(*_):
        sys.exit(f"could not own {name}")

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_acquired, on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
