#!/usr/bin/python3
"""Hands ExecuteCallback calls to the running instance as fast as the bus takes them, as a burst of
second launches without --hidden would: COUNT calls, at most WINDOW waiting for their reply at a
time. Prints the seconds from the first call to the last reply, and the number of errors.

    flood.py BUS_ADDRESS COUNT PROGRAM_PATH [WINDOW [ARGUMENT...]]
"""

import sys
import time

from gi.repository import Gio, GLib

BUS_NAME = "art.dulvopelke.studio.SingleInstance"
OBJECT_PATH = "/art/dulvopelke/studio/SingleInstance"
INTERFACE = "org.SingleInstance.DBus"


def main(address, count, program, window=256, *extra):
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    loop = GLib.MainLoop()
    state = {"sent": 0, "done": 0, "errors": 0}
    args = GLib.Variant("(ass)", ([program, *extra], "/"))

    def send():
        state["sent"] += 1
        bus.call(BUS_NAME, OBJECT_PATH, INTERFACE, "ExecuteCallback", args, None,
                 Gio.DBusCallFlags.NO_AUTO_START, -1, None, on_reply)

    def on_reply(connection, result):
        try:
            connection.call_finish(result)
        except GLib.Error:
            state["errors"] += 1
        state["done"] += 1
        if state["sent"] < count:
            send()
        elif state["done"] == count:
            loop.quit()

    began = time.monotonic()
    for _ in range(min(window, count)):
        send()
    loop.run()
    print(f"{time.monotonic() - began:.3f} {state['errors']}", flush=True)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3], *([int(sys.argv[4])] if len(sys.argv) > 4 else []),
         *sys.argv[5:])
