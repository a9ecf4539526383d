"""Window `main` reopens with the size, place and state it had at the last orderly exit:
".window-state.json" in the configuration directory, written at the Exit event (today closing the
window ends the program) and read when the next start creates the window."""

import json
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import start_dashboard
from support.desktop_peers import net_wm_state, x_env, xdotool
from support.display import SCREEN_HEIGHT, SCREEN_WIDTH
from support.program import window_info

FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
BUILT_IN_SIZE = (1320, 840)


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


def close_and_wait(program, wid):
    """Closes the window with the window manager's close key, as a user would; a key that reached
    the window manager before the activation did is pressed again."""
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        if program.running():
            subprocess.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", "alt+F4"],
                           env=x_env(program.display_env), capture_output=True, timeout=10)
        try:
            assert program.wait_exit(timeout=5) == 0
            return
        except subprocess.TimeoutExpired:
            pass
    raise AssertionError(f"the program did not end; stderr:\n{program.stderr()[-3000:]}")


def started_window(program, dash, *args):
    start_dashboard(program, dash, *args)
    return program.wait_window(timeout=30)


def test_first_exit_writes_size_and_place_and_the_next_start_restores_them(program, dash, profile):
    env = program.display_env
    wid = started_window(program, dash).id
    first = wait_geometry(env, wid, lambda g: g[:2] == BUILT_IN_SIZE)
    close_and_wait(program, wid)
    text = state_path(profile).read_text()
    saved = json.loads(text)["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == first
    assert (saved["maximized"], saved["visible"], saved["decorated"], saved["fullscreen"]) == \
        (False, True, True, False)
    assert text == layout({"main": saved})

    # Size and place set through the window manager.
    wid = started_window(program, dash).id
    wait_geometry(env, wid, lambda g: g == first)
    xdotool(env, "windowsize", wid, 1100, 700)
    xdotool(env, "windowmove", wid, 120, 90)
    moved = wait_geometry(env, wid, lambda g: g[:2] == (1100, 700) and g[2:] != first[2:])
    close_and_wait(program, wid)
    saved = json.loads(state_path(profile).read_text())["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == moved
    assert (saved["prev_x"], saved["prev_y"]) == first[2:]

    wid = started_window(program, dash).id
    assert wait_geometry(env, wid, lambda g: g == moved) == moved


def test_a_maximized_window_comes_back_maximized_over_its_earlier_size(program, dash, profile):
    env = program.display_env
    wid = started_window(program, dash).id
    xdotool(env, "windowsize", wid, 1000, 650)
    xdotool(env, "windowmove", wid, 200, 150)
    before = wait_geometry(env, wid, lambda g: g[:2] == (1000, 650))
    set_maximized(env, wid, True)
    wait_geometry(env, wid, lambda g: g[0] > 1400)
    assert "_NET_WM_STATE_MAXIMIZED_HORZ" in net_wm_state(env, wid)
    close_and_wait(program, wid)
    saved = json.loads(state_path(profile).read_text())["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == before[:2]
    assert (saved["prev_x"], saved["prev_y"]) == before[2:]

    wid = started_window(program, dash).id
    wait_geometry(env, wid, lambda g: g[0] > 1400)
    assert "_NET_WM_STATE_MAXIMIZED_HORZ" in net_wm_state(env, wid)
    # Unmaximized, it goes back to the size and place it had before.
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
def test_a_damaged_file_is_ignored_and_rewritten_complete(program, dash, profile, damage):
    path = state_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(damaged_files()[damage])
    env = program.display_env
    wid = started_window(program, dash).id
    built_in = wait_geometry(env, wid, lambda g: g[:2] == BUILT_IN_SIZE)
    close_and_wait(program, wid)
    text = path.read_text()
    saved = json.loads(text)["main"]
    assert text == layout({"main": saved})
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == built_in


def test_other_labels_and_keys_survive_and_a_place_off_every_monitor_is_not_applied(program, dash, profile):
    path = state_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    off_screen = state(1000, 640, SCREEN_WIDTH + 500, SCREEN_HEIGHT + 500)
    other = state(10, 20, 30, 40, 50, 60, True, False, False, True)
    path.write_text(json.dumps({"main": {**off_screen, "comment": {"any": ["value"]}}, "other": other}))
    env = program.display_env
    wid = started_window(program, dash).id
    width, height, x, y = wait_geometry(env, wid, lambda g: g[:2] == (1000, 640))
    # The window manager's own placement, on screen.
    assert 0 <= x < SCREEN_WIDTH and 0 <= y < SCREEN_HEIGHT
    close_and_wait(program, wid)
    text = path.read_text()
    saved = json.loads(text)
    assert saved["other"] == other
    assert text == layout({"main": saved["main"], "other": other})


def test_the_file_never_shows_or_hides_the_window(program, dash, profile):
    path = state_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(layout({"main": state(1100, 700, 100, 80, visible=True)}))
    program.start("--hidden")
    wid = program.wait_window(mapped=False).id
    dash.wait_for_load(href=dash.url("/"), timeout=30, after=program.started_at)
    time.sleep(0.5)
    assert not window_info(program.display_env, wid).mapped
    program.stop()

    path.write_text(layout({"main": state(1100, 700, 100, 80, visible=False)}))
    assert started_window(program, dash).mapped


def test_a_killed_process_leaves_the_file_of_the_last_orderly_exit(program, dash, profile):
    env = program.display_env
    wid = started_window(program, dash).id
    wait_geometry(env, wid, lambda g: g[:2] == BUILT_IN_SIZE)
    close_and_wait(program, wid)
    path = state_path(profile)
    before = path.read_bytes()

    wid = started_window(program, dash).id
    xdotool(env, "windowsize", wid, 1050, 660)
    wait_geometry(env, wid, lambda g: g[:2] == (1050, 660))
    os.killpg(program.proc.pid, signal.SIGKILL)
    program.wait_exit(timeout=10)
    assert path.read_bytes() == before
    assert sorted(os.listdir(path.parent)) == sorted(n for n in os.listdir(path.parent) if "tmp" not in n)
