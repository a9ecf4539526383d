"""`--hidden` (the whole argument, exactly) starts the program with its window unshown."""

import time

import pytest

from conftest import BACKGROUND, start_dashboard
from support.program import window_info


def test_hidden_window_exists_unmapped_and_still_loads_the_dashboard(program, dash, snap):
    window = program.start("--hidden").wait_window(mapped=False)
    assert not window.mapped
    # The loader runs in the unshown window and hands over to the dashboard as usual.
    dash.wait_for_load(href=dash.url("/"), timeout=30)
    time.sleep(0.5)
    assert not window_info(program.display_env, window.id).mapped
    assert snap("screen").count(BACKGROUND, 2) == 0, "something of the window is on screen"


@pytest.mark.parametrize("argument", ["--Hidden", "-hidden", "--hidden=1", " --hidden", "--hidden ", "hidden"])
def test_arguments_that_only_resemble_the_flag_show_the_window(program, dash, argument):
    start_dashboard(program, dash, argument)
    assert program.wait_window(timeout=10).mapped
