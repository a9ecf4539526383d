"""Closing window `main` hides it: the program lives on (in the tray) and only its quit item ends it."""

import time

from conftest import start_dashboard
from support.program import close_window, window_info
from support.tray_peers import TrayHost


def test_closing_the_window_hides_it_and_the_program_lives_on(program, dash, x_display, tmp_path):
    with TrayHost(x_display.bus_address, tmp_path / "tray") as host:
        _closing_hides(program, dash, host)


def _closing_hides(program, dash, host):
    start_dashboard(program, dash)
    host.wait_item()
    window = program.wait_window(timeout=30)
    env = program.display_env
    close_window(env, window.id)
    time.sleep(1.0)  # an exit would have come by now
    assert program.running()
    # Hidden, not destroyed: the same X window is still there.
    assert window_info(env, window.id) is not None
