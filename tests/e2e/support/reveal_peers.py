#!/usr/bin/python3
"""Session-bus stand-ins for the desktop services that show a downloaded file: the file manager
("ShowItems" of org.freedesktop.FileManager1) and the desktop portal ("OpenDirectory" of
org.freedesktop.portal.OpenURI). Each records every call as one JSON line; the portal resolves the
file descriptor it receives through /proc/self/fd, so a test sees which file arrived.

Run as a script: reveal_peers.py file-manager|portal LOG. `RevealPeer` starts one for a test.
"""

import json
import os
import pathlib
import subprocess
import sys
import time

SERVICES = {
    "file-manager": ("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", """
      <node><interface name="org.freedesktop.FileManager1">
        <method name="ShowItems"><arg type="as" name="uris" direction="in"/>
          <arg type="s" name="startup_id" direction="in"/></method>
        <method name="ShowFolders"><arg type="as" name="uris" direction="in"/>
          <arg type="s" name="startup_id" direction="in"/></method>
      </interface></node>"""),
    "portal": ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", """
      <node><interface name="org.freedesktop.portal.OpenURI">
        <method name="OpenDirectory"><arg type="s" name="parent_window" direction="in"/>
          <arg type="h" name="fd" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
          <arg type="o" name="handle" direction="out"/></method>
      </interface></node>"""),
}


def serve(kind, log_path):
    from gi.repository import Gio, GLib

    name, path, xml = SERVICES[kind]
    log = open(log_path, "a", encoding="utf-8", buffering=1)

    def record(entry):
        log.write(json.dumps(entry) + "\n")

    def on_call(connection, sender, object_path, interface, method, parameters, invocation):
        entry = {"method": method, "args": None}
        if method == "OpenDirectory":
            parent_window, index, options = parameters.unpack()
            fds = invocation.get_message().get_unix_fd_list()
            entry["args"] = [parent_window, index, options]
            if fds is not None and 0 <= index < fds.get_length():
                fd = fds.get(index)
                flags = int(pathlib.Path(f"/proc/self/fdinfo/{fd}").read_text().split("flags:")[1].split()[0], 8)
                entry["fd_target"] = os.readlink(f"/proc/self/fd/{fd}")
                entry["fd_o_path"] = bool(flags & os.O_PATH)
                os.close(fd)
            record(entry)
            invocation.return_value(GLib.Variant("(o)", (path + "/request/1_1/t",)))
        else:
            entry["args"] = list(parameters.unpack())
            record(entry)
            invocation.return_value(None)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(path, Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0], on_call)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: record({"ready": name}), lambda *_: loop.quit())
    loop.run()


class RevealPeer:
    """One stand-in on the test's session bus, from `start()` (ready to answer) to `stop()`."""

    def __init__(self, kind, log_path):
        self.kind = kind
        self.log = pathlib.Path(log_path)
        self.proc = None

    def start(self, timeout=10.0):
        self.log.write_text("")
        self.proc = subprocess.Popen(["/usr/bin/python3", __file__, self.kind, str(self.log)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any("ready" in e for e in self._entries()):
                return self
            if self.proc.poll() is not None:
                raise RuntimeError(f"the {self.kind} peer ended: {self.proc.stderr.read().decode()}")
            time.sleep(0.05)
        raise RuntimeError(f"the {self.kind} peer did not take its name within {timeout}s")

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def _entries(self):
        text = self.log.read_text(encoding="utf-8") if self.log.exists() else ""
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def calls(self):
        return [e for e in self._entries() if "method" in e]

    def wait_calls(self, count, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            calls = self.calls()
            if len(calls) >= count:
                return calls
            time.sleep(0.05)
        raise AssertionError(f"{self.kind} peer: {len(self.calls())} calls within {timeout}s, wanted {count}")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2])
