"""The program on GNOME's compositor under Wayland, with no X server at all: start, the dashboard,
closing with and without a tray host, a second launch and a termination signal. Nothing of X11 is
made (the tray's XEmbed stand-in needs an X display), and nothing logs a CRITICAL."""

import json
import re
import signal
import time
import uuid

import pytest

from support.desktop_peers import bus_connection, name_has_owner, wait_until
from support.program import APP_ID, Program
from support.tray_peers import TrayHost
from support.wayland import MONITOR_WIDTH, WaylandDisplay

SINGLE_INSTANCE_NAME = APP_ID + ".SingleInstance"


@pytest.fixture(scope="module")
def wayland(tmp_path_factory):
    with WaylandDisplay(tmp_path_factory.mktemp("wayland")) as w:
        yield w


def make_program(binary, wayland, dash, certificate, profile, workdir):
    return Program(binary, profile, wayland.env(), workdir,
                   base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(certificate[0])})


@pytest.fixture
def wl_program(binary, wayland, dash, certificate, profile, tmp_path):
    p = make_program(binary, wayland, dash, certificate, profile, tmp_path / "run")
    yield p
    if p.proc is not None and p.proc.poll() is not None:
        print(f"program stderr ({p.stderr_path}):\n{p.stderr()[-4000:]}")
    p.stop()


@pytest.fixture
def wl_host(wayland, tmp_path):
    with TrayHost(wayland.bus_address, tmp_path / "tray") as h:
        yield h


def start(program, dash):
    program.start()
    dash.wait_for_load(timeout=30, after=program.started_at)


def page_state(dash):
    return dash.eval("document.visibilityState")


def wait_page(dash, wanted, what, timeout=15):
    deadline = time.monotonic() + timeout
    while True:
        seen = page_state(dash)
        if seen == wanted:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: the page reports {seen} after {timeout}s, not {wanted}")
        time.sleep(0.2)


def state_file(profile):
    return profile.config_dir / ".window-state.json"


def test_without_a_tray_host_the_window_shows_the_dashboard_and_closing_quits(wl_program, dash, profile,
                                                                             wayland):
    start(wl_program, dash)
    wait_page(dash, "visible", "the dashboard shown")
    # The indicator gives up on a StatusNotifier host within moments and would fall back to an
    # XEmbed icon now; the start must stay free of faults past that point.
    time.sleep(3)
    # A badge changes the indicator's image and title, which no stand-in icon must be asked to show.
    icons = profile.runtime_dir / APP_ID
    before = set(icons.iterdir())
    dash.eval("void dispatchEvent(new CustomEvent('dulvo:desktop-badge', {detail: {count: 7}}))")
    wait_until(lambda: set(icons.iterdir()) - before, what="the tray's new image file")
    time.sleep(1)
    assert wl_program.running()

    wayland.close_focused_window()
    assert wl_program.wait_exit(timeout=30) == 0
    assert "main" in json.loads(state_file(profile).read_text())
    assert not name_has_owner(bus_connection(wayland.bus_address), SINGLE_INSTANCE_NAME)


def test_with_a_tray_host_closing_hides_and_a_second_launch_brings_the_window_back(
        binary, wl_program, dash, wl_host, profile, wayland, certificate, tmp_path):
    start(wl_program, dash)
    wl_host.wait_item()
    wait_page(dash, "visible", "the dashboard shown")

    wayland.close_focused_window()
    wait_page(dash, "hidden", "the window hidden to the tray")
    assert wl_program.running()

    second = make_program(binary, wayland, dash, certificate, profile, tmp_path / "second")
    second.start()
    try:
        assert second.wait_exit(timeout=30) == 0
    finally:
        second.stop()
    wait_page(dash, "visible", "the window brought back by the second launch")


def test_a_termination_signal_ends_the_program_in_order(wl_program, dash, wl_host, profile, wayland):
    start(wl_program, dash)
    wl_host.wait_item()
    bus = bus_connection(wayland.bus_address)
    assert name_has_owner(bus, SINGLE_INSTANCE_NAME)

    wl_program.signal(signal.SIGTERM)
    assert wl_program.wait_exit(timeout=30) == 0
    saved = json.loads(state_file(profile).read_text())["main"]
    assert saved["width"] > 0 and saved["height"] > 0
    assert not name_has_owner(bus, SINGLE_INSTANCE_NAME)


def activations(program, since):
    """The activation requests the program made after `since` characters of its standard error
    (WAYLAND_DEBUG=client has libwayland print every request): (kind, token) pairs."""
    text = program.stderr()[since:]
    made = [("activate", m.group(1)) for m in
            re.finditer(r'xdg_activation_v1@\d+\.activate\("((?:[^"\\]|\\.)*)", wl_surface@\d+\)', text)]
    asked = ["get_activation_token" for _ in re.finditer(r"xdg_activation_v1@\d+\.get_activation_token\(", text)]
    return made, asked


def launch_with_token(second, running, since, variable, *args):
    """Runs `second` as a second launch with a fresh token in `variable`; returns the token once the
    running program has activated with it (or after 15 s, for the caller's assertion)."""
    token = f"launch-token-{uuid.uuid4()}"
    second.start(*args, env={variable: token})
    try:
        assert second.wait_exit(timeout=30) == 0
    finally:
        second.stop()
    deadline = time.monotonic() + 15
    while ("activate", token) not in activations(running, since)[0] and time.monotonic() < deadline:
        time.sleep(0.2)
    return token


@pytest.mark.parametrize("variable", ["XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"])
def test_a_second_launch_activates_the_window_with_its_own_token(binary, dash, wl_host, profile, wayland,
                                                                 certificate, tmp_path, variable):
    """The compositor refuses a token that no user action backs, so the running program must present
    with the launch's token (not ask the compositor for one of its own)."""
    program = make_program(binary, wayland, dash, certificate, profile, tmp_path / "run")
    program.start(env={"WAYLAND_DEBUG": "client"})
    try:
        dash.wait_for_load(timeout=30, after=program.started_at)
        wl_host.wait_item()
        wait_page(dash, "visible", "the dashboard shown")
        wayland.close_focused_window()
        wait_page(dash, "hidden", "the window hidden to the tray")
        time.sleep(0.5)
        since = len(program.stderr())

        second = make_program(binary, wayland, dash, certificate, profile, tmp_path / "second")
        token = launch_with_token(second, program, since, variable)
        wait_page(dash, "visible", "the window brought back by the second launch")
        assert activations(program, since) == ([("activate", token)], [])
    finally:
        program.stop()


@pytest.mark.parametrize("args", [(), ("--hidden",)], ids=["plain", "hidden"])
def test_a_launch_that_brings_nothing_forward_still_spends_its_token(binary, dash, wl_host, profile, wayland,
                                                                      certificate, tmp_path, args):
    """With the window already active, the launch's token still activates it: under Wayland that is
    how the compositor learns the launch is over (nothing else ends it)."""
    wayland.keys()  # the session's input devices: from now on the focused window is the active one
    program = make_program(binary, wayland, dash, certificate, profile, tmp_path / "run")
    program.start(env={"WAYLAND_DEBUG": "client"})
    try:
        dash.wait_for_load(timeout=30, after=program.started_at)
        wl_host.wait_item()
        deadline = time.monotonic() + 15
        while dash.eval("[document.visibilityState, document.hasFocus()]") != ["visible", True]:
            assert time.monotonic() < deadline, "the window never became the active one"
            time.sleep(0.2)
        time.sleep(0.5)
        since = len(program.stderr())

        second = make_program(binary, wayland, dash, certificate, profile, tmp_path / "second")
        token = launch_with_token(second, program, since, "XDG_ACTIVATION_TOKEN", *args)
        assert activations(program, since) == ([("activate", token)], [])
        assert page_state(dash) == "visible"
    finally:
        program.stop()


KEY_SUPER = 0xFFEB
KEY_UP = 0xFF52


def page_width(dash):
    return dash.eval("window.innerWidth")


def wait_width(dash, wanted, what, timeout=15):
    deadline = time.monotonic() + timeout
    while (seen := page_width(dash)) != wanted:
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: the page is {seen} wide after {timeout}s, not {wanted}")
        time.sleep(0.2)


def end_by_signal(program):
    program.signal(signal.SIGTERM)
    assert program.wait_exit(timeout=30) == 0


def test_wayland_gives_no_place_so_the_one_saved_on_x11_is_kept(wl_program, dash, profile, wayland):
    """GTK reports only the shadow's offset for a place under Wayland: it is neither saved nor
    applied, and the place an X11 session saved is there for the next one; size and maximized
    are saved as anywhere."""
    path = state_file(profile)
    start(wl_program, dash)
    end_by_signal(wl_program)
    fresh = json.loads(path.read_text())["main"]
    assert (fresh["x"], fresh["y"], fresh["prev_x"], fresh["prev_y"]) == (0, 0, 0, 0)
    assert fresh["width"] > 0 and fresh["height"] > 0

    x11 = {"width": 1100, "height": 700, "x": 300, "y": 200, "prev_x": 40, "prev_y": 30, "maximized": False,
           "visible": True, "decorated": True, "fullscreen": False}
    path.write_text(json.dumps({"main": x11}))
    start(wl_program, dash)
    wait_width(dash, 1100, "the saved size")
    end_by_signal(wl_program)
    assert json.loads(path.read_text())["main"] == x11

    # Maximized by the compositor's key: saved maximized, the size underneath and the place kept.
    start(wl_program, dash)
    wait_width(dash, 1100, "the saved size")
    wayland.keys(KEY_SUPER, KEY_UP)
    wait_width(dash, MONITOR_WIDTH, "the maximized window")
    end_by_signal(wl_program)
    assert json.loads(path.read_text())["main"] == {**x11, "maximized": True}
