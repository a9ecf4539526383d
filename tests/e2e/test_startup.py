"""Start-up: the window, the loader page, the probe of the dashboard and the hand-over to it."""

import time

import pytest

from conftest import BACKGROUND
from support import screen
from support.desktop_peers import wait_until
from support.display import SCREEN_HEIGHT, SCREEN_WIDTH
from support.memory import sysv_resident_kib
from support.program import normal_hints

BUTTON = screen.hex_colour("#d9906f")


def corners(window, inset=4):
    return [(window.x + inset, window.y + inset), (window.x + window.width - 1 - inset, window.y + inset),
            (window.x + inset, window.y + window.height - 1 - inset),
            (window.x + window.width - 1 - inset, window.y + window.height - 1 - inset)]


def test_window_title_size_and_position(program, x_display):
    window = program.start().wait_window()
    # The client area is the inner size; the window manager's frame lies around it.
    assert (window.width, window.height) == (1320, 840)
    cx, cy = window.centre
    assert abs(cx - SCREEN_WIDTH // 2) <= 40 and abs(cy - SCREEN_HEIGHT // 2) <= 40, window
    hints = normal_hints(x_display.env(), window.id)
    assert hints.get("program specified minimum size") == (980, 620), hints


def logo_box(window):
    cx, cy = window.centre
    return cx - 60, cy - 60, 120, 120


def below_logo(window):
    # Where the offline button would be; the logo never reaches here, whatever its colours.
    cx, cy = window.centre
    return window.x, cy + 50, window.width, 200


def test_loader_is_dark_and_shows_the_turning_logo(program, dash, snap):
    # A slow dashboard keeps the loader in its connecting state long enough to look at it.
    dash.route("/", delay=8.0)
    window = program.start().wait_window()
    dash.wait_for_request("/")
    deadline = time.monotonic() + 10
    while True:
        first = snap("loader")
        # The logo (96 px) sits in the middle of the window.
        logo = [p for p in first.region(*logo_box(window)) if not screen.close(p, BACKGROUND, 10)]
        if len(logo) > 1500 or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert len(logo) > 1500, "no logo in the middle of the loader"
    for x, y in corners(window):
        assert screen.close(first.pixel(x, y), BACKGROUND, 3), (x, y, first.pixel(x, y))
    assert first.count(BUTTON, 8, below_logo(window)) == 0, "offline button while connecting"
    # It turns: the same box looks different a moment later.
    time.sleep(0.4)
    second = snap("loader-later")
    assert list(first.region(*logo_box(window))) != list(second.region(*logo_box(window)))


def test_probe_comes_first_then_the_dashboard_replaces_the_loader(program, dash):
    program.start()
    load = dash.wait_for_load(href=dash.url("/"), timeout=30)
    root = dash.requests("/")
    assert len(root) >= 2, [(r.method, r.header("Sec-Fetch-Mode")) for r in root]
    probe, page = root[0], root[1]
    assert probe.method == "GET" and not probe.is_navigation
    assert probe.header("Sec-Fetch-Mode", "no-cors") == "no-cors"
    # cache "no-store" makes the engine ask past every cache.
    assert "no-cache" in (probe.header("Cache-Control", "") + probe.header("Pragma", ""))
    assert page.method == "GET" and page.is_navigation
    # The loader fades out for 300 ms after the probe answered before it leaves.
    assert page.time - probe.time >= 0.28
    assert load["time"] >= page.time
    # location.replace: the loader left no entry behind.
    assert dash.eval("history.length") == 1
    assert dash.eval("location.href") == dash.url("/")
    assert dash.eval("typeof window.__DULVO_IPC__.invoke") == "function"


@pytest.mark.parametrize("status", [404, 500])
def test_an_error_status_of_the_root_still_counts_as_reachable(program, dash, status):
    dash.route("/", status=status)
    program.start()
    dash.wait_for_load(href=dash.url("/"), timeout=30)
    assert [r.is_navigation for r in dash.requests("/")][:2] == [False, True]


def test_the_window_background_is_dark_behind_the_dashboard(program, dash, snap):
    window = program.start().wait_window()
    dash.wait_for_load(timeout=30)
    # Paint the page itself transparent: what shows is the web view's own background.
    dash.run("document.documentElement.style.background = 'transparent';"
             "document.body.style.background = 'transparent';"
             "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
    image = snap("dashboard")
    for x, y in corners(window):
        assert screen.close(image.pixel(x, y), BACKGROUND, 3), (x, y, image.pixel(x, y))


def test_the_upload_pools_go_once_the_dashboard_has_loaded_and_the_window_still_paints(program, dash, snap):
    window = program.start().wait_window()
    dash.wait_for_load(timeout=30)
    # Each frame of the page passes through them whole; what stays once the page has loaded is far
    # less than one frame (small uploads, the tray's icon).
    frame_kib = window.width * window.height * 4 // 1024
    wait_until(lambda: sysv_resident_kib(program.proc.pid) < frame_kib // 8, timeout=20,
               what="the upload pools given back")
    # A frame after the pools have gone needs a pool of its own again, and reaches the screen.
    dash.run("document.documentElement.style.background = '#2080c0';"
             "document.body.style.background = '#2080c0';"
             "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
    blue = screen.hex_colour("#2080c0")
    wait_until(lambda: screen.close(snap("repainted").pixel(window.x + window.width // 2, window.y + 8), blue, 3),
               timeout=10, what="the page's new background on screen")
