"""Pop-ups that the dashboard's pages ask for, through a link with a target and through
`window.open`, each started by a real click: dashboard pages under "/v1/" open in window `main`,
other dashboard pages and blob pages in a window of their own that the command channel does not
serve, outside sites in the system's handler, and blank and data pages nowhere. A pop-up loads
web pages wherever they lead, and nothing else."""

import html
import itertools
import json
import os
import subprocess
import time

import pytest

from support.hooked_app import module_app, ready
from support.program import WINDOW_TITLE

HOW = ["link", "open"]
_pages = itertools.count(1)


module_hooked = module_app("popups")


@pytest.fixture
def app(module_hooked):
    ready(module_hooked)
    yield module_hooked
    close_popups(module_hooked)


def xdotool(app, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, **app.program.display_env},
                          capture_output=True, text=True, timeout=10).stdout


def visible_windows(app):
    """Titles of the program's shown windows, by window id."""
    ids = xdotool(app, "search", "--all", "--onlyvisible", "--pid", str(app.program.proc.pid), "--name", "").split()
    return {int(w): xdotool(app, "getwindowname", w).rstrip("\n") for w in ids}


def wait_windows(app, check, timeout=10.0, what="the windows"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        titles = sorted(visible_windows(app).values())
        if check(titles):
            return titles
        time.sleep(0.1)
    raise AssertionError(f"{what}: shown windows are {sorted(visible_windows(app).values())}")


def close_popups(app):
    # The window manager's close key: a delete event, as a user's click on the close button sends it.
    # On a loaded machine the activation can lose the race with the key press, so try again.
    for attempt in range(3):
        for wid, title in visible_windows(app).items():
            if title != WINDOW_TITLE:
                subprocess.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", "alt+F4"],
                               env={**os.environ, **app.program.display_env}, capture_output=True, timeout=10)
        try:
            wait_windows(app, lambda titles: titles == [WINDOW_TITLE], timeout=5.0, what="the pop-ups closing")
            return
        except AssertionError:
            if attempt == 2:
                raise


def opener_page(app, target, how, blob=False):
    """A dashboard page in window `main` whose whole viewport asks for a pop-up of `target`."""
    cover = "position:fixed;inset:0;display:block;margin:0"
    if blob:
        # The blob's page reports its load to the dashboard, since it carries no agent.
        report = json.dumps(f"<title>blob</title><script>fetch('{app.dash.url('/blob-loaded')}',"
                            " {mode: 'no-cors'})</script>").replace("</", "<\\/")
        # window.URL: in an inline handler a bare URL is document.URL.
        make = f"window.URL.createObjectURL(new Blob([{report}], {{type: 'text/html'}}))"
        address = f"(window.__blob = window.__blob || {make})"
    else:
        address = json.dumps(target)
    if how == "link":
        body = (f"<a id='go' target='_blank' style='{cover}'>pop-up</a>"
                f"<script>document.getElementById('go').href = {address};</script>")
    else:
        body = f"<div id='go' style='{cover}' onclick=\"window.open({html.escape(address)})\">pop-up</div>"
    path = f"/opener-{next(_pages)}"
    app.dash.route(path, f"<!doctype html><html><head><meta charset='utf-8'><title>Opener</title></head>"
                         f"<body style='margin:0'>{body}</body></html>")
    app.dash.navigate(path)
    return app.dash.url(path)


def click_main(app):
    info = app.program.wait_window()
    xdotool(app, "windowactivate", "--sync", str(info.id))
    x, y = info.centre
    # No --sync: it waits for a motion event, which never comes when the pointer is already there.
    xdotool(app, "mousemove", str(x), str(y))
    time.sleep(0.1)
    asked = time.monotonic()
    xdotool(app, "click", "1")
    return asked


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("path", ["/v1/projects/7", "/v1/", "/v1/a?b=c#d"])
def test_dashboard_v1_popups_load_in_main_and_open_no_window(app, how, path):
    opener_page(app, path, how)
    asked = click_main(app)
    app.dash.wait_for_load(href=app.dash.url(path), after=asked)
    time.sleep(0.5)
    assert sorted(visible_windows(app).values()) == [WINDOW_TITLE]
    assert app.handler.calls() == []


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("path", ["/v1", "/V1/projects", "/reports/7"])
def test_other_dashboard_popups_open_a_window_the_channel_does_not_serve(app, how, path):
    target = app.dash.url(f"{path}?agent=popup")
    opener = opener_page(app, target, how)
    asked = click_main(app)
    wait_windows(app, lambda titles: titles == sorted([WINDOW_TITLE, target]), what=f"a window titled {target}")
    app.dash.wait_for_load(frame="popup", href=target, after=asked)
    seen = app.dash.eval("[typeof window.__DULVO_IPC__, typeof window.__dulvoDesktop,"
                         " document.documentElement.hasAttribute('data-desktop')]", frame="popup")
    assert seen == ["undefined", "undefined", False]
    # Window `main` keeps its page, its bridge and its page script.
    assert app.dash.eval("[location.href, typeof window.__DULVO_IPC__, window.__dulvoDesktop]") == \
        [opener, "object", True]


@pytest.mark.parametrize("how", HOW)
def test_blob_popups_open_a_window(app, how):
    opener_page(app, None, how, blob=True)
    asked = click_main(app)
    titles = wait_windows(app, lambda t: len(t) == 2, what="a blob pop-up")
    [popup] = [t for t in titles if t != WINDOW_TITLE]
    assert popup.startswith(f"blob:{app.dash.origin}/"), popup
    app.dash.wait_for_request("/blob-loaded", after=asked)


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("site", ["other dashboard", "mail"])
def test_outside_popups_go_to_the_system_handler_and_open_no_window(app, how, site):
    target = app.other.url("/pop?x=1") if site == "other dashboard" else "mailto:team@example.com"
    opener = opener_page(app, target, how)
    click_main(app)
    assert app.handler.wait_calls(1) == [[target]]
    time.sleep(0.5)
    assert sorted(visible_windows(app).values()) == [WINDOW_TITLE]
    assert app.dash.eval("location.href") == opener
    assert app.other.requests() == []


# window.open of a blank page never reaches the hook: the page script answers it itself.
DENIED = [("link", "about:blank"), ("link", "data:text/html,<p>x</p>"), ("open", "data:text/html,<p>x</p>"),
          ("link", "file:///etc/hostname"), ("open", "ftp://localhost/file")]


@pytest.mark.parametrize("how,target", DENIED)
def test_blank_data_and_other_popups_are_refused(app, how, target):
    opener = opener_page(app, target, how)
    asked = click_main(app)
    time.sleep(1.0)
    assert sorted(visible_windows(app).values()) == [WINDOW_TITLE]
    assert app.handler.calls() == []
    app.assert_page_stayed(opener, asked)


def test_a_popup_loads_web_pages_anywhere_and_nothing_else(app):
    target = app.dash.url(f"/checkout-{next(_pages)}?agent=popup")
    opener_page(app, target, "link")
    asked = click_main(app)
    wait_windows(app, lambda titles: titles == sorted([WINDOW_TITLE, target]), what=f"a window titled {target}")
    app.dash.wait_for_load(frame="popup", href=target, after=asked)
    # The application's own pages, files and the system's schemes: refused, the page stays, and
    # nothing reaches the system's handler.
    for address in ["dulvo://app.invalid/index.html", "file:///etc/hostname", "tel:+15550100",
                    "mailto:x@example.com"]:
        asked = time.monotonic()
        # Not `run`: a refused top-frame load may cut the page's requests in flight, the answer too.
        app.dash.post(f"location.href = {json.dumps(address)};", frame="popup")
        time.sleep(0.5)
        assert app.dash.eval("location.href", frame="popup") == target, address
        assert [h for h in app.dash.hellos(frame="popup", event="load") if h["time"] > asked] == []
    # Another site's page loads in the pop-up, as sign-in and payment pages do.
    elsewhere = app.other.url("/pay?agent=popup-elsewhere")
    asked = time.monotonic()
    # The page leaves, and its answer may die with it.
    app.dash.post(f"location.href = {json.dumps(elsewhere)};", frame="popup")
    app.other.wait_for_load(frame="popup-elsewhere", href=elsewhere, after=asked)
    assert app.handler.calls() == []
