"""Frames in window `main`, against a second site on another port of the same host (a frame the
engine's own third-party rules let navigate the top frame): what a frame does on its own — its
scripts, meta refreshes and redirects — stays inside the frame and opens nothing on the desktop;
the top frame never takes a navigation that a frame of another origin started without a click; the
dashboard's own script is asked about like any link; a user's click inside a frame still reaches
the system's handler."""

import itertools
import json
import time

import pytest

from support.hooked_app import click_window_centre, module_app, ready, trigger

module_hooked = module_app("frames")

SENTINEL = "https://sentinel.invalid/"
_pages = itertools.count(1)


@pytest.fixture
def app(module_hooked):
    ready(module_hooked)
    module_hooked.fresh_page()
    return module_hooked


def framing_page(app, src, style="width:400px;height:200px"):
    """A dashboard page in window `main` holding one frame of `src`; returns its address once it
    and its frame have loaded."""
    path = f"/framing-{next(_pages)}"
    app.dash.route(path, "<!doctype html><html><head><meta charset='utf-8'><title>Framing</title></head>"
                         f"<body style='margin:0'><iframe src='{src}' style='border:0;{style}'></iframe></body></html>")
    return app.fresh_page(path)


def sentinel(app):
    """The dashboard's script hands one https address to the handler (its Referer shows the
    dashboard started it); every navigation asked for before it has been decided by then."""
    trigger(app.dash, SENTINEL, "script")
    app.handler.wait_calls(1)
    time.sleep(0.3)  # a wrongly opened earlier call would have been started before the sentinel's
    return app.handler.calls()


def top_loads_of(site, since):
    """Documents of `site` asked for as the top frame's since `since`."""
    return [r.target for r in site.requests() if r.time > since and r.header("Sec-Fetch-Dest") == "document"]


TAKEOVERS = [
    ("its own address", "top.location.href = location.href;"),
    ("location.replace", "top.location.replace(location.href + '&again');"),
    ("window.open into _top", "window.open(location.href, '_top');"),
    ("a link aimed at _top", "const a = document.createElement('a'); a.href = location.href; a.target = '_top';"
                             " document.body.appendChild(a); a.click();"),
    ("a form aimed at _top", "const f = document.createElement('form'); f.action = location.href;"
                             " f.target = '_top'; document.body.appendChild(f); f.submit();"),
    ("a dashboard page", "top.location.href = DASH + '/projects/9';"),
    ("a blank page", "top.location.href = 'about:blank';"),
    ("the dialler", "top.location.href = 'tel:+15550100';"),
    ("the browser", "top.location.href = 'https://elsewhere.invalid/phish';"),
]


@pytest.mark.parametrize("what,act", TAKEOVERS, ids=[t[0] for t in TAKEOVERS])
def test_a_frame_of_another_site_cannot_navigate_the_window(app, what, act):
    frame = f"taker-{next(_pages)}"
    href = framing_page(app, app.other.url(f"/widget?agent={frame}"))
    asked = time.monotonic()
    app.other.run(f"const DASH = {json.dumps(app.dash.origin)}; setTimeout(() => {{ {act} }}, 50); return true;",
                  frame=frame)
    assert sentinel(app) == [[SENTINEL]]
    app.assert_page_stayed(href, asked)
    assert top_loads_of(app.other, asked) == []
    assert [r.target for r in app.dash.requests() if r.time > asked and r.path == "/projects/9"] == []


def test_the_dashboards_script_is_asked_about_an_address_that_a_frame_shows(app):
    src = app.other.url("/widget?agent=same-source")
    href = framing_page(app, src)
    asked = trigger(app.dash, src, "script")
    # The address is another site's: the browser gets it, window `main` does not load it.
    assert app.handler.wait_calls(1) == [[src]]
    time.sleep(0.3)
    app.assert_page_stayed(href, asked)
    assert top_loads_of(app.other, asked) == []


def loop_page(app):
    # Each load hands the frame on to the next address: twenty in all, quickly.
    return ("<!doctype html><html><body><script>const n = Number(new URLSearchParams(location.search).get('n'));"
            f" if (n < 20) setTimeout(() => {{ location.href = {json.dumps(app.other.url('/loop'))} + '?n=' + (n + 1); }},"
            " 20);</script></body></html>")


# (what, the frame's path on the other site, its route: body and options)
SELF_NAVIGATING = {
    "meta refresh to the dialler": ("/meta-tel", "<!doctype html><meta http-equiv='refresh' content='0;url=tel:+15550100'>", {}),
    "redirect to the messenger": ("/to-whatsapp", b"", {"status": 302, "headers": {"Location": "whatsapp://send?text=hi"}}),
    "script to the mail program": ("/to-mail", "<!doctype html><script>location.href = 'mailto:x@example.com';</script>", {}),
}


@pytest.mark.parametrize("what", list(SELF_NAVIGATING))
def test_a_frame_navigating_itself_opens_nothing(app, what):
    path, body, options = SELF_NAVIGATING[what]
    app.other.route(path, body, agent=False, **options)
    asked = time.monotonic()
    href = framing_page(app, app.other.url(path))
    shown = time.monotonic()
    app.other.wait_for_request(path, after=asked)
    assert sentinel(app) == [[SENTINEL]]
    app.assert_page_stayed(href, shown)


def test_a_frame_running_through_addresses_loads_them_in_place_and_opens_nothing(app):
    app.other.route("/loop", loop_page(app), agent=False)
    asked = time.monotonic()
    href = framing_page(app, app.other.url("/loop?n=0"))
    shown = time.monotonic()
    last = app.other.wait_for_request("/loop", after=asked, where=lambda r: r.target.endswith("?n=20"))
    loads = [r for r in app.other.requests("/loop") if r.time > asked]
    assert len(loads) == 21
    assert all(r.header("Sec-Fetch-Dest") == "iframe" for r in loads)
    assert last.header("Sec-Fetch-Dest") == "iframe"
    assert sentinel(app) == [[SENTINEL]]
    app.assert_page_stayed(href, shown)


@pytest.mark.parametrize("how", ["server", "script"])
def test_a_frame_that_redirects_inside_itself_keeps_loading_in_place(app, how):
    frame = f"landed-{how}"
    landing = app.other.url(f"/landing?agent={frame}")
    if how == "server":
        app.other.route("/consent", b"", status=302, headers={"Location": landing}, agent=False)
    else:
        app.other.route("/consent", f"<!doctype html><script>location.replace({json.dumps(landing)});</script>",
                        agent=False)
    asked = time.monotonic()
    href = framing_page(app, app.other.url("/consent"))
    shown = time.monotonic()
    assert app.other.wait_for_load(frame=frame, href=landing, after=asked)
    assert sentinel(app) == [[SENTINEL]]
    app.assert_page_stayed(href, shown)


# (what, the link inside the frame, what the handler receives)
CLICKED = [
    ("the dialler", "tel:+15550123", "tel:+15550123"),
    ("another site", "https://elsewhere.invalid/page", "https://elsewhere.invalid/page"),
]


@pytest.mark.parametrize("what,link,received", CLICKED, ids=[c[0] for c in CLICKED])
def test_a_link_clicked_inside_a_frame_reaches_the_system_handler(app, what, link, received):
    frame = f"clicked-{next(_pages)}"
    app.other.route(f"/{frame}", "<!doctype html><html><body style='margin:0'>"
                                 f"<a href='{link}' style='position:fixed;inset:0;display:block'>go</a></body></html>")
    href = framing_page(app, app.other.url(f"/{frame}?agent={frame}"), style="position:fixed;inset:0;width:100%;height:100%")
    app.other.wait_for_load(frame=frame)
    asked = click_window_centre(app)
    assert app.handler.wait_calls(1) == [[received]]
    time.sleep(0.3)
    app.assert_page_stayed(href, asked)
    assert app.handler.calls() == [[received]]
