"""Closing window `main` ends the program (it has no tray to live on in yet)."""

import os
import subprocess

from conftest import start_dashboard


def test_closing_the_window_ends_the_program_with_code_zero(program, dash):
    start_dashboard(program, dash)
    window = program.wait_window(timeout=30)
    env = program.display_env
    # The window manager's close key: a delete event, as the close button sends it.
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id), "key", "--clearmodifiers", "alt+F4"],
                   env={**os.environ, **env}, capture_output=True, timeout=10)
    assert program.wait_exit(timeout=20) == 0
