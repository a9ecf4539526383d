"""`dulvo:desktop-notice` events as the notification server receives them: one Notify call per
notice while window `main` is not focused, with the title and body cut by Unicode scalar values,
blank bodies dropped, and the fixed parameters (the program's name, the icon it installs and its
launcher entry as the "desktop-entry" hint); none while focused. The page never sees a failure."""

import time

import pytest

from fixture.dashboard import PageError
from support.desktop_peers import NotificationServer, is_urgent, net_wm_state, running_desk, wait_until, xdotool


@pytest.fixture(scope="module")
def server(x_display, tmp_path_factory):
    with NotificationServer(x_display.bus_address, tmp_path_factory.mktemp("notifications")) as s:
        yield s


@pytest.fixture(scope="module")
def desk(binary, x_display, certificate, tmp_path_factory, server):
    with running_desk(binary, x_display, certificate, tmp_path_factory.mktemp("desk")) as d:
        yield d


def focus(desk, x_display, focused):
    window = desk.window()
    if focused:
        xdotool(x_display.env(), "windowactivate", "--sync", window.id)
    else:
        xdotool(x_display.env(), "windowminimize", "--sync", window.id)
    wait_until(lambda: desk.dash.eval("document.hasFocus()") is focused,
               what="the window gaining focus" if focused else "the window losing focus")
    return window


@pytest.fixture
def unfocused(desk, x_display, server):
    window = focus(desk, x_display, False)
    server.clear()
    return window


def notice(desk, detail_js):
    desk.dash.eval(f"void dispatchEvent(new CustomEvent('dulvo:desktop-notice', {{detail: {detail_js}}}))")


# Who every notice comes from: the product name, the installed icon's name and the desktop entry
# id (the installed "Dulvo Studio.desktop", the launcher badge's) without ".desktop".
APP_NAME, APP_ICON, HINTS = "Dulvo Studio", "dulvo-studio", {"desktop-entry": "Dulvo Studio"}


def one_notify_call(server):
    calls = wait_until(server.notify_calls, what="a Notify call")
    time.sleep(0.4)  # a second call would have come with the first
    calls = server.notify_calls()
    assert len(calls) == 1, calls
    return calls[0]


LONG_BODY = " " * 10 + "x" * 295

# (case, the event's detail as JavaScript, summary and body at the notification server)
NOTICES = [
    ("121 characters lose the last", "{title: 'T'.repeat(121), body: 'b'}", "T" * 120, "b"),
    ("120 characters stay", "{title: 'T'.repeat(120)}", "T" * 120, ""),
    ("120 emoji stay whole", "{title: '😀'.repeat(120)}", "😀" * 120, ""),
    ("121 emoji lose one", "{title: '😀'.repeat(121)}", "😀" * 120, ""),
    ("an emoji at the cut counts once", "{title: 'a'.repeat(119) + '😀' + 'b'}", "a" * 119 + "😀", ""),
    ("combining marks count on their own", "{title: 'e\\u0301'.repeat(61)}", "e\u0301" * 60, ""),
    ("an Arabic title", "{title: 'ب'.repeat(125)}", "ب" * 120, ""),
    ("a title is not trimmed", "{title: '  spaced  '}", "  spaced  ", ""),
    ("a title of spaces is still a title", "{title: '   '}", "   ", ""),
    ("a numeric title and body", "{title: 42, body: 7}", "42", "7"),
    ("301 characters of body lose the last", "{title: 't', body: 'x'.repeat(301)}", "t", "x" * 300),
    ("300 characters of body stay", "{title: 't', body: 'x'.repeat(300)}", "t", "x" * 300),
    ("a body of characters past the BMP", "{title: 't', body: '𝄞'.repeat(301)}", "t", "𝄞" * 300),
    ("the body is cut as received, not trimmed", f"{{title: 't', body: {LONG_BODY!r}}}", "t", LONG_BODY[:300]),
    ("spaces around body text are kept", "{title: 't', body: '  two words  '}", "t", "  two words  "),
    ("a body of spaces and tabs", "{title: 't', body: ' \\t \\t '}", "t", ""),
    ("a body of other Unicode white space", "{title: 't', body: '\\u00a0\\u3000\\u2028\\u2003\\n'}", "t", ""),
    ("a zero-width space is not white space", "{title: 't', body: '\\u200b'}", "t", "\u200b"),
    ("an empty body", "{title: 't', body: ''}", "t", ""),
    ("a null body", "{title: 't', body: null}", "t", ""),
    ("no body", "{title: 't'}", "t", ""),
    ("markup is plain text", "{title: '<b>x</b>', body: 'a &amp; <i>b</i>'}", "<b>x</b>", "a &amp; <i>b</i>"),
]


@pytest.mark.parametrize("detail,summary,body", [c[1:] for c in NOTICES], ids=[c[0] for c in NOTICES])
def test_a_notice_while_unfocused_is_one_notify_call(desk, server, unfocused, detail, summary, body):
    notice(desk, detail)
    assert one_notify_call(server) == (APP_NAME, 0, APP_ICON, summary, body, [], HINTS, -1)


SENDS_NOTHING = [
    ("no title", "{body: 'b'}"),
    ("an empty title", "{title: '', body: 'b'}"),
    ("a null title", "{title: null, body: 'b'}"),
    ("a zero title", "{title: 0}"),
    ("a false title", "{title: false}"),
    ("no detail", "null"),
]


@pytest.mark.parametrize("detail", [c[1] for c in SENDS_NOTHING], ids=[c[0] for c in SENDS_NOTHING])
def test_a_notice_without_a_title_sends_nothing(desk, server, unfocused, detail):
    notice(desk, detail)
    notice(desk, "{title: 'sentinel'}")
    assert one_notify_call(server)[3] == "sentinel"


def test_focus_decides_between_no_notice_and_a_notice_with_attention(desk, server, x_display):
    window = focus(desk, x_display, True)
    server.clear()
    notice(desk, "{title: 'while focused', body: 'x'}")
    assert desk.invoke("notify", "{notice: {title: 'direct, focused', body: null}}") is None
    time.sleep(1.0)
    assert server.notify_calls() == []
    assert not is_urgent(x_display.env(), window.id)

    focus(desk, x_display, False)
    assert desk.invoke("notify", "{notice: ['direct, unfocused', '  body  ']}") is None
    assert one_notify_call(server)[3:5] == ("direct, unfocused", "  body  ")
    # The informational request for attention: the urgency hint, which the window manager shows.
    wait_until(lambda: is_urgent(x_display.env(), window.id), what="the urgency hint")
    assert "_NET_WM_STATE_DEMANDS_ATTENTION" in net_wm_state(x_display.env(), window.id)

    # Coming back to the window is the answer to that request.
    focus(desk, x_display, True)
    wait_until(lambda: not is_urgent(x_display.env(), window.id), what="the urgency hint clearing")


def test_the_page_never_sees_a_rejected_notice(desk, server, unfocused):
    dash = desk.dash
    # A lone surrogate makes the arguments JSON the native reader refuses.
    with pytest.raises(PageError) as refused:
        desk.invoke("notify", "{notice: {title: '\\ud800'}}")
    assert refused.value.kind == "string"
    assert refused.value.text.startswith("invalid args `notice` for command `notify`: "), refused.value.text

    dash.eval("(() => { window.__failures = []; addEventListener('unhandledrejection', (e) =>"
              " window.__failures.push(String(e.reason))); addEventListener('error', (e) =>"
              " window.__failures.push(String(e.message))); })()")
    notice(desk, "{title: '\\ud800', body: 'b'}")
    notice(desk, "{title: 'sentinel'}")
    assert one_notify_call(server)[3] == "sentinel"
    time.sleep(0.3)
    assert dash.eval("window.__failures") == []
