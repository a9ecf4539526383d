"""Window `main` reopens with the size, place and state it had at the last orderly exit:
".window-state.json" in the configuration directory, written at the Exit event (the tray's quit
item) and read when the next start creates the window."""

import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import start_dashboard
from support.desktop_peers import net_wm_state, wait_until, x_env, xdotool
from support.display import SCREEN_HEIGHT, SCREEN_WIDTH
from support.program import close_window, window_info
from support.tray_peers import TrayHost, TrayItem

FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
BUILT_IN_SIZE = (1320, 840)
QUIT = "إنهاء"


def state_path(profile):
    return profile.config_dir / ".window-state.json"


def layout(states):
    """The file's text for {label: {field: value}}, entries in the given order."""
    entries = []
    for label, state in states.items():
        fields = ",\n".join(f"    {json.dumps(k)}: {json.dumps(state[k])}" for k in FIELDS)
        entries.append(f"  {json.dumps(label)}: {{\n{fields}\n  }}")
    return "{\n" + ",\n".join(entries) + "\n}" if entries else "{}"


def state(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True, decorated=True,
          fullscreen=False):
    return dict(zip(FIELDS, [width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen]))


def frame_extents(env, wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], env=x_env(env), capture_output=True,
                         text=True, timeout=10).stdout
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
    return tuple(map(int, m.groups())) if m else (0, 0, 0, 0)


def geometry(env, wid):
    """(inner width, inner height, outer x, outer y) as the X server has them."""
    info = window_info(env, wid)
    left, _, top, _ = frame_extents(env, wid)
    return info.width, info.height, info.x - left, info.y - top


def wait_geometry(env, wid, want, timeout=15.0):
    """Waits until the window's geometry satisfies `want` (a predicate) and stays so for a moment."""
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        seen = geometry(env, wid)
        if want(seen):
            time.sleep(0.3)
            again = geometry(env, wid)
            if again == seen:
                return seen
        time.sleep(0.1)
    raise AssertionError(f"window geometry stayed {seen}")


def set_maximized(env, wid, on):
    """Asks the window manager to maximize the window, as its title-bar button does."""
    script = ("import sys, gi\n"
              "gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')\n"
              "from gi.repository import Gdk, GdkX11\n"
              "Gdk.init([])\n"
              "d = GdkX11.X11Display.get_default()\n"
              "w = GdkX11.X11Window.foreign_new_for_display(d, int(sys.argv[1]))\n"
              "w.maximize() if sys.argv[2] == '1' else w.unmaximize()\n"
              "d.flush()\n")
    subprocess.run(["/usr/bin/python3", "-c", script, str(wid), "1" if on else "0"], env=x_env(env), check=True,
                   timeout=20)


class Runs:
    """Starts of the program, each quit from its own tray item as the user would quit it."""

    def __init__(self, program, dash, host):
        self.program, self.dash, self.host = program, dash, host
        self.known = 0

    def start(self, *args, mapped=True):
        self.known = len(self.host.registrations())
        start_dashboard(self.program, self.dash, *args)
        return self.program.wait_window(timeout=30, mapped=mapped).id

    def tray_item(self):
        wait_until(lambda: len(self.host.registrations()) > self.known, timeout=30, what="the tray item")
        entry = self.host.registrations()[-1]
        service = entry["service"]
        return (TrayItem(self.host.bus_address, entry["sender"], service) if service.startswith("/")
                else TrayItem(self.host.bus_address, service, "/StatusNotifierItem"))

    def quit(self, item=None):
        (item or self.tray_item()).click(QUIT)
        assert self.program.wait_exit(timeout=30) == 0


@pytest.fixture
def runs(program, dash, x_display, tmp_path):
    with TrayHost(x_display.bus_address, tmp_path / "tray") as host:
        yield Runs(program, dash, host)


def test_first_exit_writes_size_and_place_and_the_next_start_restores_them(runs, profile):
    env = runs.program.display_env
    wid = runs.start()
    first = wait_geometry(env, wid, lambda g: g[:2] == BUILT_IN_SIZE)
    runs.quit()
    text = state_path(profile).read_text()
    saved = json.loads(text)["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == first
    assert (saved["maximized"], saved["visible"], saved["decorated"], saved["fullscreen"]) == \
        (False, True, True, False)
    assert text == layout({"main": saved})

    # Size and place set through the window manager.
    wid = runs.start()
    wait_geometry(env, wid, lambda g: g == first)
    xdotool(env, "windowsize", wid, 1100, 700)
    xdotool(env, "windowmove", wid, 120, 90)
    moved = wait_geometry(env, wid, lambda g: g[:2] == (1100, 700) and g[2:] != first[2:])
    runs.quit()
    saved = json.loads(state_path(profile).read_text())["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == moved
    assert (saved["prev_x"], saved["prev_y"]) == first[2:]

    wid = runs.start()
    assert wait_geometry(env, wid, lambda g: g == moved) == moved


def test_a_maximized_window_comes_back_maximized_over_its_earlier_size(runs, profile):
    env = runs.program.display_env
    wid = runs.start()
    xdotool(env, "windowsize", wid, 1000, 650)
    xdotool(env, "windowmove", wid, 200, 150)
    before = wait_geometry(env, wid, lambda g: g[:2] == (1000, 650))
    set_maximized(env, wid, True)
    wait_geometry(env, wid, lambda g: g[0] > 1400)
    assert "_NET_WM_STATE_MAXIMIZED_HORZ" in net_wm_state(env, wid)
    runs.quit()
    saved = json.loads(state_path(profile).read_text())["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == before[:2]
    assert (saved["prev_x"], saved["prev_y"]) == before[2:]

    # Maximized again, and a second exit keeps the place from before maximizing.
    wid = runs.start()
    wait_geometry(env, wid, lambda g: g[0] > 1400)
    assert "_NET_WM_STATE_MAXIMIZED_HORZ" in net_wm_state(env, wid)
    runs.quit()
    assert json.loads(state_path(profile).read_text())["main"] == saved

    # Unmaximized, it goes back to the size and place it had before.
    wid = runs.start()
    wait_geometry(env, wid, lambda g: g[0] > 1400)
    set_maximized(env, wid, False)
    assert wait_geometry(env, wid, lambda g: g[0] < 1400) == before


@pytest.mark.parametrize("ending", ["quit right after maximizing", "closed to the tray, then quit"])
def test_maximized_at_exit_the_file_keeps_the_place_from_before_maximizing(runs, profile, ending):
    """The tray's quit can come before the maximized geometry has settled, and a window hidden to
    the tray no longer carries its maximized state: neither may cost the place underneath."""
    env = runs.program.display_env
    wid = runs.start()
    xdotool(env, "windowsize", wid, 1000, 650)
    xdotool(env, "windowmove", wid, 200, 150)
    before = wait_geometry(env, wid, lambda g: g[:2] == (1000, 650) and g[2:] == (200, 150))
    item = runs.tray_item()
    set_maximized(env, wid, True)
    # As soon as the window manager has maximized it: the quit comes while the window still settles.
    wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in net_wm_state(env, wid), what="the maximized state",
               interval=0.005)
    if ending == "closed to the tray, then quit":
        close_window(env, wid)
    runs.quit(item)
    maximized = (0, 0)  # openbox's place for a maximized window on the one screen
    saved = json.loads(state_path(profile).read_text())["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == before[:2]
    assert (saved["x"], saved["y"], saved["prev_x"], saved["prev_y"]) == maximized + before[2:]

    # The next start places it there before maximizing it, so un-maximizing brings it back.
    wid = runs.start()
    wait_geometry(env, wid, lambda g: g[0] > 1400)
    set_maximized(env, wid, False)
    assert wait_geometry(env, wid, lambda g: g[0] < 1400) == before


def damaged_files():
    good = state(1100, 700, 100, 80)
    missing = dict(good)
    del missing["fullscreen"]
    return {
        "missing fullscreen": json.dumps({"main": missing}),
        "nine-element array": json.dumps({"main": [1100, 700, 100, 80, 0, 0, False, True, True]}),
        "trailing text": layout({"main": good}) + " trailing",
    }


@pytest.mark.parametrize("damage", sorted(damaged_files()))
def test_a_damaged_file_is_ignored_and_rewritten_complete(runs, profile, damage):
    path = state_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(damaged_files()[damage])
    wid = runs.start()
    built_in = wait_geometry(runs.program.display_env, wid, lambda g: g[:2] == BUILT_IN_SIZE)
    runs.quit()
    text = path.read_text()
    saved = json.loads(text)["main"]
    assert text == layout({"main": saved})
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == built_in


def plant_special(path, kind):
    """Puts something at `path` that is not a small regular file."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    else:  # 512 MiB of a valid-looking start, sparse on disk
        with open(path, "wb") as f:
            f.write(layout({"main": state(1100, 700, 100, 80)}).encode())
            f.truncate(512 << 20)


SPECIAL_FILES = ["fifo", "link to /dev/zero", "huge file"]


@pytest.mark.parametrize("kind", SPECIAL_FILES)
def test_a_file_that_is_not_a_small_regular_file_counts_as_damaged(runs, profile, kind):
    """Start-up neither hangs on it nor reads it without end; it is replaced at the exit."""
    path = state_path(profile)
    plant_special(path, kind)
    wid = runs.start()
    built_in = wait_geometry(runs.program.display_env, wid, lambda g: g[:2] == BUILT_IN_SIZE)
    runs.quit()
    assert not path.is_symlink() and path.is_file()
    text = path.read_text()
    saved = json.loads(text)["main"]
    assert text == layout({"main": saved})
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == built_in


def test_other_labels_and_keys_survive_and_a_place_off_every_monitor_is_not_applied(runs, profile):
    path = state_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    off_screen = state(1000, 640, SCREEN_WIDTH + 500, SCREEN_HEIGHT + 500)
    other = state(10, 20, 30, 40, 50, 60, True, False, False, True)
    path.write_text(json.dumps({"main": {**off_screen, "comment": {"any": ["value"]}}, "other": other}))
    wid = runs.start()
    _, _, x, y = wait_geometry(runs.program.display_env, wid, lambda g: g[:2] == (1000, 640))
    # The window manager's own placement, on screen.
    assert 0 <= x < SCREEN_WIDTH and 0 <= y < SCREEN_HEIGHT
    runs.quit()
    text = path.read_text()
    saved = json.loads(text)
    assert saved["other"] == other
    assert text == layout({"main": saved["main"], "other": other})


def test_the_file_never_shows_or_hides_the_window(runs, profile):
    path = state_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(layout({"main": state(1100, 700, 100, 80, visible=True)}))
    wid = runs.start("--hidden", mapped=False)
    time.sleep(0.5)
    assert not window_info(runs.program.display_env, wid).mapped
    runs.quit()
    # Saved hidden, the window keeps visible as it was: the flag is neither saved nor applied.
    assert json.loads(path.read_text())["main"]["visible"] is True

    path.write_text(layout({"main": state(1100, 700, 100, 80, visible=False)}))
    wid = runs.start()
    assert window_info(runs.program.display_env, wid).mapped


def test_closing_to_the_tray_records_and_a_killed_process_leaves_the_last_orderly_exit(runs, profile):
    program = runs.program
    env = program.display_env
    wid = runs.start()
    xdotool(env, "windowsize", wid, 1050, 660)
    closed = wait_geometry(env, wid, lambda g: g[:2] == (1050, 660))
    # Closed to the tray, then quit: the window's last place on screen is what is saved.
    close_window(env, wid)
    runs.quit()
    path = state_path(profile)
    saved = json.loads(path.read_text())["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == closed
    before = path.read_bytes()

    wid = runs.start()
    xdotool(env, "windowsize", wid, 1000, 640)
    wait_geometry(env, wid, lambda g: g[:2] == (1000, 640))
    os.killpg(program.proc.pid, signal.SIGKILL)
    program.wait_exit(timeout=10)
    assert path.read_bytes() == before
    assert [n for n in os.listdir(path.parent) if "tmp" in n] == []
