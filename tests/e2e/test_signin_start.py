"""The dashboard's Google sign-in in window `main`: the navigation to Google is cancelled, and the
system browser gets the dashboard's desktop sign-in page with a fresh S256 challenge. Only Google's
own hosts count: look-alikes that anyone can register are outside addresses, handed to the system
browser and never loaded (they end in ".example", which reaches no real site)."""

import re
import time
import urllib.parse

import pytest

from support.hooked_app import module_app, ready, trigger

CALLBACK = "/api/auth/callback/google"
CHALLENGE = re.compile(r"[A-Za-z0-9_-]{43}")


module_hooked = module_app("signin")


@pytest.fixture
def app(module_hooked):
    ready(module_hooked)
    return module_hooked


def q(text):
    return urllib.parse.quote(text, safe="")


def signin_addresses(dash):
    callback = dash.url(CALLBACK)
    return {
        "encoded redirect_uri": f"https://accounts.google.com/o/oauth2/v2/auth?client_id=dulvo"
                                f"&redirect_uri={q(callback)}&response_type=code&scope=openid%20email",
        "host in capitals": f"https://ACCOUNTS.GOOGLE.Com/signin?redirect_uri={q(callback)}",
        "second redirect_uri matches": f"https://accounts.google.com/auth?redirect_uri={q('https://x.invalid/cb')}"
                                       f"&redirect_uri={q(callback)}",
        "value as written": f"https://accounts.google.com/auth?state=1&redirect_uri={callback}",
    }


def challenge_of(dash, address):
    parts = urllib.parse.urlsplit(address)
    assert f"{parts.scheme}://{parts.netloc}" == dash.origin, address
    assert parts.path == "/desktop/signin" and not parts.fragment, address
    key, _, challenge = parts.query.partition("=")
    assert key == "challenge" and CHALLENGE.fullmatch(challenge), address
    return challenge


@pytest.mark.parametrize("how", ["link", "script"])
@pytest.mark.parametrize("case", ["encoded redirect_uri", "host in capitals", "second redirect_uri matches",
                                  "value as written"])
def test_google_signin_opens_the_desktop_signin_page_in_the_browser(app, case, how):
    href = app.fresh_page()
    asked = trigger(app.dash, signin_addresses(app.dash)[case], how)
    [[address]] = app.handler.wait_calls(1)
    challenge_of(app.dash, address)
    time.sleep(0.3)
    app.assert_page_stayed(href, asked)
    assert app.handler.calls() == [[address]]
    # The browser, not the web view, goes to the sign-in page.
    assert app.dash.requests("/desktop/signin") == []


def test_every_start_has_a_new_challenge(app):
    address = signin_addresses(app.dash)["encoded redirect_uri"]
    for _ in range(3):
        trigger(app.dash, address, "script")
    calls = app.handler.wait_calls(3)
    challenges = [challenge_of(app.dash, a) for [a] in calls]
    assert len(set(challenges)) == 3


def test_the_google_page_over_http_goes_to_the_browser_without_a_signin(app):
    address = f"http://accounts.google.com/auth?redirect_uri={q(app.dash.url(CALLBACK))}"
    href = app.fresh_page()
    asked = trigger(app.dash, address, "link")
    assert app.handler.wait_calls(1) == [[address]]
    time.sleep(0.3)
    app.assert_page_stayed(href, asked)
    assert app.handler.calls() == [[address]]


LOOK_ALIKES = ["https://accounts.google.evil.example/o/oauth2/v2/auth",
               "https://accounts.google.com.evil.example/signin"]


@pytest.mark.parametrize("how", ["link", "script"])
@pytest.mark.parametrize("host", LOOK_ALIKES)
@pytest.mark.parametrize("redirect", [True, False], ids=["signin redirect", "plain page"])
def test_look_alike_google_hosts_go_to_the_browser_and_never_load(app, host, how, redirect):
    address = f"{host}?redirect_uri={q(app.dash.url(CALLBACK))}" if redirect else host
    href = app.fresh_page()
    asked = trigger(app.dash, address, how)
    assert app.handler.wait_calls(1) == [[address]]
    time.sleep(0.3)
    app.assert_page_stayed(href, asked)
    assert app.handler.calls() == [[address]]
