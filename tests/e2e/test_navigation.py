"""What window `main` loads: the dashboard's own pages in place, outside links handed to the
system's handler while the page stays, file: and ftp: and unknown schemes nowhere, and the frames
of a dashboard page left to load whatever site they hold."""

import json
import time

import pytest

from support.hooked_app import module_app, ready, trigger

HOW = ["link", "script"]


module_hooked = module_app("navigation")


@pytest.fixture
def app(module_hooked):
    ready(module_hooked)
    return module_hooked


SENTINEL = "https://sentinel.invalid/"


def sentinel(app):
    """Hands one known address to the handler and waits for it: every navigation asked for before
    it has been decided by then, since the hooks run one at a time. An https address, which the
    engine sends with the dashboard as its Referer: so the dashboard's own script is known to have
    started it even on a page that holds frames of other sites."""
    trigger(app.dash, SENTINEL, "script")
    app.handler.wait_calls(1)
    time.sleep(0.3)  # a wrongly opened earlier call would have been started before the sentinel's
    return app.handler.calls()


DASHBOARD_PATHS = ["/projects/42", "/projects/42?tab=files&q=a%20b", "/deep/er/path/#section", "/v1/projects/7",
                   "/api/auth/callback/google?code=x"]


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("path", DASHBOARD_PATHS)
def test_dashboard_pages_load_in_place(app, path, how):
    app.fresh_page()
    target = app.dash.url(path)
    asked = trigger(app.dash, target, how)
    app.dash.wait_for_load(href=target, after=asked)
    assert app.dash.eval("location.href") == target
    assert app.handler.calls() == []


# (what, address as the page writes it, what the handler receives: the parsed URL's serialization)
OUTSIDE = [
    ("another https site", "https://elsewhere.invalid/a/b?c=d#e", "https://elsewhere.invalid/a/b?c=d#e"),
    ("written in capitals", "HTTPS://Elsewhere.INVALID/Path", "https://elsewhere.invalid/Path"),
    ("international host", "https://bücher.invalid/", "https://xn--bcher-kva.invalid/"),
    ("mail", "mailto:team@example.com?subject=Build%20report", "mailto:team@example.com?subject=Build%20report"),
    ("phone", "tel:+15550100", "tel:+15550100"),
    ("messenger", "whatsapp://send?text=hello", "whatsapp://send?text=hello"),
]


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("what,address,received", OUTSIDE, ids=[o[0] for o in OUTSIDE])
def test_outside_links_go_to_the_system_handler_while_the_page_stays(app, what, address, received, how):
    href = app.fresh_page()
    asked = trigger(app.dash, address, how)
    assert app.handler.wait_calls(1) == [[received]]
    time.sleep(0.3)
    app.assert_page_stayed(href, asked)
    assert app.handler.calls() == [[received]]


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("site", ["other port", "plain http"])
def test_the_dashboard_host_elsewhere_is_another_site(app, site, how):
    href = app.fresh_page()
    target = app.other.url("/x?y=1") if site == "other port" else f"http://localhost:{app.dash.port}/projects"
    asked = trigger(app.dash, target, how)
    assert app.handler.wait_calls(1) == [[target]]
    app.assert_page_stayed(href, asked)
    assert app.other.requests() == []


def test_an_outside_url_reaches_the_handler_as_one_argument_and_no_shell(app, tmp_path):
    canary = tmp_path / "canary"
    address = f"mailto:x@example.com?subject=$(touch${{IFS}}{canary});`touch${{IFS}}{canary}`|true&body='\";"
    href = app.fresh_page()
    asked = trigger(app.dash, address, "script")
    # The URL parser escapes only the double quote of all that.
    assert app.handler.wait_calls(1) == [[address.replace('"', "%22")]]
    time.sleep(0.3)
    assert not canary.exists()
    app.assert_page_stayed(href, asked)


NOWHERE = ["file:///etc/hostname", "file:///tmp/", "ftp://localhost/pub/file.txt", "sms:+15550100",
           "dulvo-unknown:thing", "dulvostudio://auth?code=abc"]


@pytest.mark.parametrize("address", NOWHERE)
def test_file_ftp_and_other_schemes_open_nothing(app, address):
    href = app.fresh_page()
    asked = trigger(app.dash, address, "link")
    assert sentinel(app) == [[SENTINEL]]
    app.assert_page_stayed(href, asked)


def frame_page(src, inserted):
    if inserted:
        return ("<!doctype html><html><head><meta charset='utf-8'><title>Frames</title></head><body>"
                f"<script>addEventListener('load', () => {{ const f = document.createElement('iframe');"
                f" f.src = {json.dumps(src)}; document.body.appendChild(f); }});</script></body></html>")
    return ("<!doctype html><html><head><meta charset='utf-8'><title>Frames</title></head><body>"
            f"<iframe src='{src}' width='400' height='200'></iframe></body></html>")


@pytest.mark.parametrize("inserted", [False, True], ids=["in the markup", "added by script"])
def test_frames_of_another_site_load_and_open_nothing(app, inserted):
    src = app.other.url(f"/widget?agent=widget-{int(inserted)}")
    app.dash.route("/framed", frame_page(src, inserted))
    asked = time.monotonic()
    app.dash.navigate("/framed")
    app.other.wait_for_load(frame=f"widget-{int(inserted)}", after=asked)
    assert sentinel(app) == [[SENTINEL]]
    assert app.dash.eval("location.href") == app.dash.url("/framed")
