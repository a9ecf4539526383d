"""Closing window `main` hides it: the program lives on (in the tray) and only its quit item ends it."""

import time

from conftest import start_dashboard
from support.desktop_peers import wait_until
from support.memory import sysv_resident_kib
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


def test_closing_the_window_gives_back_the_upload_pools_its_frames_filled(program, dash):
    start_dashboard(program, dash)
    window = program.wait_window(timeout=30)
    frame_kib = window.width * window.height * 4 // 1024
    pid = program.proc.pid
    wait_until(lambda: sysv_resident_kib(pid) < frame_kib // 8, timeout=20, what="the pools given back after the load")
    # New frames of the whole page pass through a pool again (repainted until one is seen there: the
    # pools also go a moment after each load).
    colours = iter(["#2080c0", "#c08020"] * 50)

    def repainted_through_a_pool():
        dash.run(f"document.body.style.background = '{next(colours)}';"
                 "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
        return sysv_resident_kib(pid) >= frame_kib // 2

    wait_until(repainted_through_a_pool, timeout=20, what="a frame through a pool", interval=0.2)
    close_window(program.display_env, window.id)
    wait_until(lambda: sysv_resident_kib(pid) < frame_kib // 8, timeout=10, what="the pools given back when hidden")
