"""Closing window `main` ends the program (it has no tray to live on in yet)."""

import os
import subprocess

from conftest import start_dashboard


def test_closing_the_window_ends_the_program_with_code_zero(program, dash):
    start_dashboard(program, dash)
    window = program.wait_window(timeout=30)
    env = program.display_env
    # The window manager's close key: a delete event, as the close button sends it. On a loaded
    # machine the activation can lose the race with the key press, so try again.
    for attempt in range(3):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id), "key", "--clearmodifiers",
                        "alt+F4"], env={**os.environ, **env}, capture_output=True, timeout=10)
        try:
            code = program.wait_exit(timeout=10 if attempt < 2 else 30)
            break
        except subprocess.TimeoutExpired:
            if attempt == 2:
                raise
    assert code == 0
