"""The ends of a desktop session: a termination signal ends the program as the tray's quit item
does, and one that the program's main loop cannot take up still ends it; the window's size and
place survive a session that just ends (the file is written when the window is hidden to the
tray); and with no tray to come back from, closing the window quits."""

import json
import os
import pathlib
import signal
import time

import pytest

from conftest import start_dashboard
from support.desktop_peers import bus_connection, name_has_owner, wait_until, xdotool
from support.program import APP_ID, close_window, descendants, window_info
from support.tray_peers import TrayHost
from support.xembed_tray import XEmbedTray
from test_window_state import wait_geometry

SINGLE_INSTANCE_NAME = APP_ID + ".SingleInstance"


def state_file(profile):
    return profile.config_dir / ".window-state.json"


def icon_files(profile):
    folder = profile.runtime_dir / APP_ID
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_termination_signal_ends_the_program_as_quit_does(program, dash, host, profile, x_display, sig):
    start_dashboard(program, dash)
    window = program.wait_window()
    host.wait_item()
    bus = bus_connection(x_display.bus_address)
    assert name_has_owner(bus, SINGLE_INSTANCE_NAME)
    assert icon_files(profile) != []
    assert not state_file(profile).exists()

    program.signal(sig)
    assert program.wait_exit(timeout=30) == 0
    saved = json.loads(state_file(profile).read_text())["main"]
    assert (saved["width"], saved["height"]) == (window.width, window.height)
    assert icon_files(profile) == []
    assert not name_has_owner(bus, SINGLE_INSTANCE_NAME)


def command_lines(pid):
    found = []
    for child in descendants(pid):
        try:
            found.append(pathlib.Path("/proc", str(child), "cmdline").read_bytes().split(b"\0"))
        except OSError:
            pass
    return found


# (signals sent, the one the program dies of): alone, the first ends it once the loop has not taken
# it up in time; a second one ends it at once, so it is the second's.
STUCK_CASES = [((signal.SIGTERM,), signal.SIGTERM), ((signal.SIGINT,), signal.SIGINT),
               ((signal.SIGHUP, signal.SIGINT), signal.SIGINT)]


@pytest.mark.parametrize("sent,dies_of", STUCK_CASES, ids=["SIGTERM", "SIGINT", "SIGHUP-then-SIGINT"])
def test_a_signal_the_stuck_main_loop_cannot_take_up_still_ends_the_program(program, profile, sent, dies_of):
    # A FIFO where xdg-mime keeps the defaults: start-up's "xdg-mime default" waits on it for good,
    # and with it the main loop, which runs the start-up.
    fifo = profile.config_home / "mimeapps.list"
    os.mkfifo(fifo)
    try:
        program.start()
        wait_until(lambda: any(b"default" in line and any(b"xdg-mime" in a for a in line)
                               for line in command_lines(program.proc.pid)),
                   timeout=30, what="start-up waiting in xdg-mime")
        time.sleep(0.5)
        assert program.running() and program.find_windows() == []
        for sig in sent:
            program.signal(sig)
            time.sleep(0.2)
        # Killed by the signal's default action: no orderly exit code.
        assert program.wait_exit(timeout=30) == -dies_of
    finally:
        try:  # lets the waiting tool go
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass


def test_the_place_of_a_window_hidden_to_the_tray_survives_a_killed_process(program, dash, host, profile):
    env = program.display_env
    start_dashboard(program, dash)
    wid = program.wait_window().id
    xdotool(env, "windowsize", wid, 1040, 650)
    xdotool(env, "windowmove", wid, 140, 110)
    placed = wait_geometry(env, wid, lambda g: g[:2] == (1040, 650) and g[2:] != (0, 0))
    close_window(env, wid)
    wait_until(state_file(profile).exists, timeout=10, what="the window-state file after hiding")
    saved = json.loads(state_file(profile).read_text())["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == placed

    # The session ends without an exit (the X server is gone): nothing more is written.
    os.killpg(program.proc.pid, signal.SIGKILL)
    program.wait_exit(timeout=10)
    start_dashboard(program, dash)
    wid = program.wait_window().id
    assert wait_geometry(env, wid, lambda g: g == placed) == placed


def test_without_a_tray_host_closing_quits_without_a_notice(program, dash, profile, notifications, x_display):
    start_dashboard(program, dash)
    window = program.wait_window()
    close_window(program.display_env, window.id)
    assert program.wait_exit(timeout=30) == 0
    # The orderly exit of the quit item: state saved, icon files gone, name released.
    assert "main" in json.loads(state_file(profile).read_text())
    assert icon_files(profile) == []
    assert not name_has_owner(bus_connection(x_display.bus_address), SINGLE_INSTANCE_NAME)
    assert notifications.notify_calls() == []
    assert not (profile.config_dir / "tray-hint").exists()


def test_a_tray_host_that_comes_later_makes_closing_hide_again(program, dash, x_display, tmp_path):
    start_dashboard(program, dash)
    window = program.wait_window()
    with TrayHost(x_display.bus_address, tmp_path / "late-tray") as late:
        late.wait_item()
        time.sleep(0.5)  # the program asks the watcher about its hosts once it appears
        close_window(program.display_env, window.id)
        time.sleep(1.0)  # an exit would have come by now
        assert program.running()
        assert not window_info(program.display_env, window.id).mapped

        # And when the host goes again, closing quits again.
        late.wait_item().click("فتح Dulvo Studio")
        wait_until(lambda: window_info(program.display_env, window.id).mapped, timeout=20,
                   what="the window shown again")
    time.sleep(0.5)
    close_window(program.display_env, window.id)
    assert program.wait_exit(timeout=30) == 0


def test_a_watcher_without_a_host_is_no_tray_until_a_host_registers(program, dash, x_display, tmp_path):
    with TrayHost(x_display.bus_address, tmp_path / "watcher", host_later=True) as watcher:
        start_dashboard(program, dash)
        window = program.wait_window()
        watcher.register_host()  # the watcher says so with StatusNotifierHostRegistered
        time.sleep(1.0)
        close_window(program.display_env, window.id)
        time.sleep(1.0)  # an exit would have come by now
        assert program.running()

    with TrayHost(x_display.bus_address, tmp_path / "no-host", host_later=True):
        program.stop()
        start_dashboard(program, dash)
        window = program.wait_window()
        time.sleep(1.0)  # the watcher has answered by now
        close_window(program.display_env, window.id)
        assert program.wait_exit(timeout=30) == 0


def test_an_xembed_tray_counts_as_a_tray(program, dash, x_display, tmp_path):
    with XEmbedTray(x_display.env(), tmp_path / "xembed"):
        start_dashboard(program, dash)
        window = program.wait_window()
        close_window(program.display_env, window.id)
        time.sleep(1.0)  # an exit would have come by now
        assert program.running()
        assert not window_info(program.display_env, window.id).mapped
