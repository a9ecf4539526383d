"""The loader while the dashboard cannot be reached: the offline state, its retries and the way out."""

import time

from support import screen
from support.program import click

BUTTON = screen.hex_colour("#d9906f")
RETRY_SECONDS = 8.0


def below_logo(window):
    # The button lies under the logo and the message; the logo never reaches this band.
    cx, cy = window.centre
    return window.x, cy + 40, window.width, 220


def wait_for_button(snap, window, timeout=20.0):
    """The retry button's bounding box once the offline state shows."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        image = snap("offline")
        box = image.bounding_box(BUTTON, 8, below_logo(window))
        if box is not None and box[2] > 40 and box[3] > 15:
            return image, box
        time.sleep(0.3)
    raise AssertionError("the offline button never showed")


def test_unreachable_dashboard_shows_offline_state_then_opens_when_it_comes_up(program, dash, snap):
    dash.stop()  # the port stays reserved in `dash` and nothing answers on it
    window = program.start().wait_window()
    image, button = wait_for_button(snap, window)
    # The button sits below the logo, both centred in the window.
    cx = window.x + window.width // 2
    assert abs(button[0] + button[2] // 2 - cx) <= 20, button
    logo_box = (cx - 48, window.centre[1] - 110, 96, 110)
    dimmed = [p for p in image.region(*logo_box) if not screen.close(p, (22, 22, 24), 10)]
    assert dimmed, "the logo is gone in the offline state"
    # The message line sits between the logo and the button.
    message_band = (window.x + 100, button[1] - 40, window.width - 200, 34)
    text = [p for p in image.region(*message_band) if not screen.close(p, (22, 22, 24), 24)]
    assert len(text) > 50, "no offline message above the button"

    dash.start()
    up = time.monotonic()
    load = dash.wait_for_load(href=dash.url("/"), timeout=RETRY_SECONDS + 12)
    # The next retry comes from the 8 s timer, not from a busy loop nor much later.
    assert load["time"] - up <= RETRY_SECONDS + 6
    image = snap("after")
    assert image.count(BUTTON, 8, below_logo(window)) == 0


def test_failed_probes_repeat_every_eight_seconds(program, dash):
    dash.route("/", fault="reset")  # the server answers TLS but drops every request for "/"
    program.start().wait_window()
    first = dash.wait_for_request("/", timeout=30)
    second = dash.wait_for_request("/", after=first.time + 0.5, timeout=RETRY_SECONDS + 10)
    third = dash.wait_for_request("/", after=second.time + 0.5, timeout=RETRY_SECONDS + 10)
    for a, b in ((first, second), (second, third)):
        assert RETRY_SECONDS - 0.5 <= b.time - a.time <= RETRY_SECONDS + 3, (a.time, b.time)
    assert not any(r.is_navigation for r in dash.requests("/"))

    dash.unroute("/")
    dash.wait_for_load(href=dash.url("/"), timeout=RETRY_SECONDS + 12)


def test_retry_button_probes_at_once_and_restarts_the_timer(program, dash, snap):
    dash.route("/", fault="reset")
    window = program.start().wait_window()
    first = dash.wait_for_request("/", timeout=30)
    _, button = wait_for_button(snap, window)
    # On a loaded machine the button can show late: then take it again once the next timed probe
    # has failed, with the timer's next turn far away.
    for _ in range(5):
        if time.monotonic() - first.time < RETRY_SECONDS - 2:
            break
        first = dash.wait_for_request("/", after=first.time + 0.5, timeout=RETRY_SECONDS + 10)
        _, button = wait_for_button(snap, window)
    clicked = time.monotonic()
    assert clicked - first.time < RETRY_SECONDS - 2, "too slow to click before the timer fires"
    click(program.display_env, button[0] + button[2] // 2, button[1] + button[3] // 2)
    by_click = dash.wait_for_request("/", after=first.time + 0.5, timeout=5)
    assert by_click.time - clicked < 3
    # The click cancelled the pending timer: no probe 8 s after the first one, the next comes
    # 8 s after the click's.
    following = dash.wait_for_request("/", after=by_click.time + 0.5, timeout=RETRY_SECONDS + 10)
    assert following.time - by_click.time >= RETRY_SECONDS - 0.5
