"""The X side of startup notification: what a launcher sees. Launchers listen on the root window
for the `_NET_STARTUP_INFO_BEGIN` / `_NET_STARTUP_INFO` client messages (20 bytes of text each,
a message ends with a NUL byte) and take "remove: ID=<id>" as the end of the launch <id>."""

import threading
import time

from Xlib import X, Xatom, display as xdisplay


def parse(message):
    """("remove", {"ID": ...}) from 'remove: ID="..."': values may be quoted, with backslash escapes."""
    kind, _, rest = message.partition(": ")
    fields, key, value, i = {}, "", None, 0
    quoted = False
    while i < len(rest):
        c = rest[i]
        if value is None:
            if c == "=":
                value = ""
            elif c != " ":
                key += c
        elif c == "\\" and i + 1 < len(rest):
            i += 1
            value += rest[i]
        elif c == '"':
            quoted = not quoted
        elif c == " " and not quoted:
            fields[key], key, value = value, "", None
        else:
            value += c
        i += 1
    if value is not None:
        fields[key] = value
    return kind, fields


class StartupListener:
    def __init__(self, display_env):
        self._display = xdisplay.Display(display_env["DISPLAY"])
        self._root = self._display.screen().root
        self._begin = self._display.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self._more = self._display.intern_atom("_NET_STARTUP_INFO")
        self._root.change_attributes(event_mask=X.PropertyChangeMask)
        self._display.sync()
        self._partial = {}
        self._messages = []
        self._lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def server_time(self):
        """The X server's current time, as a launcher puts it after "_TIME" in the id it makes."""
        conn = xdisplay.Display(self._display.get_display_name())
        try:
            window = conn.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                                      event_mask=X.PropertyChangeMask)
            window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"t")
            while True:
                event = conn.next_event()
                if event.type == X.PropertyNotify:
                    return event.time
        finally:
            conn.close()

    def _run(self):
        while not self._stop:
            while self._display.pending_events():
                event = self._display.next_event()
                if event.type != X.ClientMessage or event.client_type not in (self._begin, self._more):
                    continue
                fmt, data = event.data
                if fmt != 8:
                    continue
                key = event.window.id
                chunk = bytes(data)
                if event.client_type == self._begin:
                    self._partial[key] = b""
                text = self._partial.get(key, b"") + chunk
                if b"\0" in text:
                    self._partial.pop(key, None)
                    with self._lock:
                        self._messages.append(text.split(b"\0", 1)[0].decode(errors="replace"))
                else:
                    self._partial[key] = text
            time.sleep(0.02)

    def messages(self):
        with self._lock:
            return list(self._messages)

    def removed(self, startup_id):
        return any(parse(m) == ("remove", {"ID": startup_id}) for m in self.messages())

    def wait_for_remove(self, startup_id, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.removed(startup_id):
                return
            time.sleep(0.05)
        raise AssertionError(f"no startup message remove: ID={startup_id}; seen: {self.messages()!r}")

    def close(self):
        self._stop = True
        self._thread.join(timeout=5)
        self._display.close()
