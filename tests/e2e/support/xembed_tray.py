"""An XEmbed system tray on the test display (trayer, a small panel that owns the
_NET_SYSTEM_TRAY_S0 selection and docks icons), for the indicator's fallback from StatusNotifier."""

import ctypes
import os
import subprocess

from support.desktop_peers import wait_until
from support.display import kill_group


def tray_selection_owned(display_name):
    """Whether a window owns _NET_SYSTEM_TRAY_S0 on the display, as the indicator would see it."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


class XEmbedTray:
    def __init__(self, display_env, workdir):
        self.display_env = dict(display_env)
        self.log = workdir / "trayer.log"
        workdir.mkdir(parents=True, exist_ok=True)
        self.proc = None

    def __enter__(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **self.display_env}
        self.proc = subprocess.Popen(["trayer", "--edge", "top", "--align", "right"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"),
                                     start_new_session=True)
        wait_until(lambda: tray_selection_owned(self.display_env["DISPLAY"]), timeout=20,
                   what="the XEmbed tray owning its selection")
        return self

    def __exit__(self, *exc):
        kill_group(self.proc)
        self.proc = None
