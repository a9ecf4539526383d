"""The page script in the real web view: the desktop marker, page memory through the history
functions, blank windows handed to the system's URL handler, and notices reaching the
notification server while the window is not in focus."""

import os
import subprocess
import time

import pytest

from conftest import start_dashboard
from fixture.dashboard import Dashboard
from support.system_handlers import HandlerRecorder



class AddressDashboard(Dashboard):
    """The fixture addressed by IP: "localhost" is the app-local host name, and the page script
    treats every page on it as one of the program's own (flag only, nothing else)."""

    @property
    def origin(self):
        return f"https://127.0.0.1:{self.port}"


@pytest.fixture
def dash(certificate):
    d = AddressDashboard(*certificate)
    d.start()
    yield d
    d.stop()


def wait_until(check, timeout=10.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"{what} did not happen within {timeout}s")


@pytest.fixture
def urls(program, dash, profile, tmp_path):
    recorder = HandlerRecorder(profile, tmp_path / "recorder")
    start_dashboard(program, dash)
    return recorder


def test_the_dashboard_page_carries_the_marker(program, dash):
    start_dashboard(program, dash)
    assert dash.eval("[window.__dulvoDesktop, document.documentElement.dataset.desktop,"
                     " document.documentElement.getAttribute('data-desktop')]") == [True, "true", "true"]


def test_history_changes_are_remembered(program, dash, profile):
    start_dashboard(program, dash, href=dash.url("/"))
    steps = [
        ("history.pushState({n: 1}, '', '/projects/9?tab=files#top')", "/projects/9?tab=files#top"),
        ("history.replaceState(null, '', '/projects/10')", "/projects/10"),
        ("history.back()", "/"),  # popstate
    ]
    for action, path in steps:
        dash.eval(f"void {action}")
        want = dash.url(path).encode()
        wait_until(lambda: profile.last_page.exists() and profile.last_page.read_bytes() == want,
                   what=f"last-page.txt holding {want!r} after {action}")
    # The wrapped functions still do their work.
    assert dash.eval("location.pathname") == "/"


def test_blank_windows_hand_their_address_to_the_url_handler(dash, urls):
    dash.eval("void history.pushState(null, '', '/projects/9')")
    page = "(() => { const w = window.open(); w.location.href = 'docs/guide?a=1';" \
           " return [w.closed, w.location.href]; })()"
    assert dash.eval(page) == [True, "about:blank"]
    wait_until(lambda: len(urls.calls()) == 1, what="the URL handler's run")
    assert urls.calls() == [[dash.url("/projects/docs/guide?a=1")]]

    assert dash.eval("(() => { const w = window.open('about:blank', 'x');"
                     " w.location.assign('mailto:team@example.com'); w.location.href = '/again'; return 1; })()") == 1
    wait_until(lambda: len(urls.calls()) == 2, what="the second run")
    time.sleep(0.5)
    assert urls.calls()[1:] == [["mailto:team@example.com"]]


@pytest.fixture
def notification_log(tmp_path):
    log = tmp_path / "notifications.log"
    mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                             "-l", str(log)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
             "org.freedesktop.Notifications"], capture_output=True, text=True).stdout.strip() == "(true,)",
                   what="the notification server")
        yield log
    finally:
        mock.terminate()
        mock.wait(10)


def notify_calls(log):
    return [line.split(" ", 1)[1] for line in log.read_text().splitlines() if " Notify " in f" {line}"] \
        if log.exists() else []


def xdotool(program, *args):
    subprocess.run(["xdotool", *args], env={**os.environ, **program.display_env}, check=True, timeout=10)


def test_notices_reach_the_notification_server_only_while_unfocused(program, dash, notification_log):
    start_dashboard(program, dash)
    window = program.wait_window()
    notice = "window.dispatchEvent(new CustomEvent('dulvo:desktop-notice', {detail: %s}))"

    xdotool(program, "windowactivate", "--sync", str(window.id))
    wait_until(lambda: dash.eval("document.hasFocus()"), what="the window's focus")
    dash.eval(notice % "{title: 'while focused', body: 'x'}")
    time.sleep(1.0)
    assert notify_calls(notification_log) == []

    xdotool(program, "windowminimize", "--sync", str(window.id))
    wait_until(lambda: not dash.eval("document.hasFocus()"), what="the window losing focus")
    dash.eval(notice % "{title: 'Build 42', body: 'done'}")
    dash.eval(notice % "{title: 7}")
    wait_until(lambda: len(notify_calls(notification_log)) == 2, what="two Notify calls")
    assert notify_calls(notification_log) == [
        'Notify "Dulvo Studio" 0 "dulvo-studio" "Build 42" "done" [] {"desktop-entry": "Dulvo Studio"} -1',
        'Notify "Dulvo Studio" 0 "dulvo-studio" "7" "" [] {"desktop-entry": "Dulvo Studio"} -1',
    ]
