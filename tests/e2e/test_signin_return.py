"""The whole browser sign-in: the Google navigation of window `main` starts it in the browser, the
browser's `dulvostudio://auth?code=…` link comes back through the desktop's default handler as a
second launch, and window `main` loads the dashboard's exchange address with the code and the
verifier whose challenge the browser got, and comes forward."""

import base64
import hashlib
import os
import re
import subprocess
import time
import urllib.parse

import pytest

from support.desktop_peers import x_env, xdotool
from support.hooked_app import module_app, ready, trigger
from support.program import window_info

EXCHANGE = "/api/auth/desktop/exchange"
CALLBACK = "/api/auth/callback/google"
VERIFIER = re.compile(r"[A-Za-z0-9_-]{43}")

module_hooked = module_app("signin-return")


@pytest.fixture
def app(module_hooked):
    return ready(module_hooked)


def start_signin(app):
    """The dashboard page goes to Google; returns the challenge the browser was sent."""
    callback = urllib.parse.quote(app.dash.url(CALLBACK), safe="")
    trigger(app.dash, f"https://accounts.google.com/o/oauth2/v2/auth?redirect_uri={callback}", "script")
    [[address]] = app.handler.wait_calls(1)
    parts = urllib.parse.urlsplit(address)
    assert (f"{parts.scheme}://{parts.netloc}", parts.path) == (app.dash.origin, "/desktop/signin")
    key, _, challenge = parts.query.partition("=")
    assert key == "challenge"
    app.handler.clear()
    return challenge


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


def minimize(app):
    # The shown window titled like the program (without a tray host, the tray's stand-in has the
    # title too, unshown).
    wid = app.program.wait_window(timeout=30).id
    xdotool(app.program.display_env, "windowminimize", "--sync", wid)
    return wid


def wait_viewable(app, wid, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if window_info(app.program.display_env, wid).mapped:
            return
        time.sleep(0.1)
    raise AssertionError("window main did not come forward")


def second_launch(app, *args):
    """A launch as the desktop makes it; returns once the hand-off has been answered."""
    done = subprocess.run([app.program.binary, *args], env=app.program.environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode(errors="replace")


def no_exchange_since(app, since, wait=1.5):
    time.sleep(wait)
    return [r.target for r in app.dash.requests(EXCHANGE) if r.time > since] == []


def test_the_browser_link_completes_the_signin_through_the_desktop_handler(app):
    challenge = start_signin(app)
    wid = minimize(app)
    link = "dulvostudio://auth?code=a+b%2Bc&state=xyz"
    asked = time.monotonic()
    # The way the browser hands it on: the desktop's default handler of the scheme.
    subprocess.run(["gio", "open", link], env=x_env(app.program.environment()), check=True, timeout=30)
    request = app.dash.wait_for_request(EXCHANGE, timeout=40, after=asked)
    query = request.target.split("?", 1)[1]
    code_pair, verifier_pair = query.split("&")
    # "+" was a space, "%2B" a plus sign: they go out as "+" and "%2B".
    assert code_pair == "code=a+b%2Bc"
    key, _, verifier = verifier_pair.partition("=")
    assert key == "verifier" and VERIFIER.fullmatch(verifier)
    assert s256(verifier) == challenge
    assert request.method == "GET" and request.is_navigation
    app.dash.wait_for_load(href=app.dash.url(request.target), timeout=30, after=asked)
    wait_viewable(app, wid)

    # The verifier is used up: the same link again loads nothing.
    again = time.monotonic()
    second_launch(app, link)
    assert no_exchange_since(app, again)


def test_a_link_without_a_pending_signin_loads_nothing_but_the_launch_still_brings_the_window(app):
    wid = minimize(app)
    asked = time.monotonic()
    second_launch(app, "dulvostudio://auth?code=nothing-pending")
    wait_viewable(app, wid)
    assert no_exchange_since(app, asked)


@pytest.mark.parametrize("link, code", [
    ("DULVOSTUDIO://auth?code=upper-scheme", "upper-scheme"),
    ("dulvostudio://auth:4444/?code=port-and-slash", "port-and-slash"),
    ("dulvostudio://auth?code=first&code=second", "first"),
    ("dulvostudio://auth?code=", ""),
])
def test_sign_in_links_that_are_accepted(app, link, code):
    start_signin(app)
    asked = time.monotonic()
    second_launch(app, link)
    request = app.dash.wait_for_request(EXCHANGE, timeout=30, after=asked)
    assert request.target.split("?", 1)[1].split("&")[0] == f"code={code}"


@pytest.mark.parametrize("args", [
    ["dulvostudio://AUTH?code=upper-host"],
    ["dulvostudio:auth?code=no-slashes"],
    ["dulvostudio://auth?state=no-code"],
    ["https://auth?code=other-scheme"],
    ["dulvostudio://auth?code=with-hidden", "--hidden"],
    ["dulvostudio://auth?code=one", "dulvostudio://auth?code=two"],
])
def test_links_that_are_not_sign_in_links_leave_the_verifier_for_the_real_one(app, args):
    challenge = start_signin(app)
    asked = time.monotonic()
    second_launch(app, *args)
    assert no_exchange_since(app, asked, wait=1.0)
    # The sign-in under way still completes with its own verifier.
    second_launch(app, "dulvostudio://auth?code=real")
    request = app.dash.wait_for_request(EXCHANGE, timeout=30, after=asked)
    code_pair, verifier_pair = request.target.split("?", 1)[1].split("&")
    assert code_pair == "code=real" and s256(verifier_pair.partition("=")[2]) == challenge
