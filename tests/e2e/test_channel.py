"""The page bridge from the dashboard: what the capability table refuses, how bad arguments are
answered, and how large a call may be (frames and raw requests: test_channel_frames.py)."""

import json

import pytest

from fixture.dashboard import PageError

INVALID = "invalid args `{key}` for command `{command}`: "


def call(dash, command, args_js, frame="top"):
    """Invokes a command through the bridge; returns ("ok", value) or ("rejected", text, kind)."""
    try:
        return "ok", dash.eval(f"window.__DULVO_IPC__.invoke({json.dumps(command)}, {args_js})", frame=frame)
    except PageError as e:
        return "rejected", e.text, e.kind


REFUSED = [
    ("start_url", "{}"),
    ("start_url", "{url: 5}"),  # the decision comes before any argument is read
    ("Notify", "{notice: {title: 't', body: null}}"),
    ("notify ", "{notice: {title: 't', body: null}}"),
    ("remember_pages", "{url: 'x'}"),
    ("plugin:event|listen", "{event: 'x', handler: 1}"),
    ("plugin:window|close", "{}"),
    ("get_secret", "{}"),
    ("", "{}"),
]


@pytest.mark.parametrize("command,args", REFUSED, ids=[repr(c) for c, _ in REFUSED])
def test_commands_outside_the_table_are_refused(app, command, args):
    assert call(app.dash, command, args) == ("rejected", f"Command {command} not allowed by ACL", "string")


# (command, arguments as JavaScript, the exact rejection or its start, a part the rest must contain)
BAD_ARGS = [
    ("remember_page", "{}",
     INVALID.format(key="url", command="remember_page") + "command remember_page missing required key url", None),
    ("remember_page", "{URL: 'https://x/'}",
     INVALID.format(key="url", command="remember_page") + "command remember_page missing required key url", None),
    ("remember_page", "new Uint8Array([104, 105])",
     INVALID.format(key="url", command="remember_page")
     + "command remember_page expected a value for key url but the IPC call used a bytes payload", None),
    ("remember_page", "{url: 5}", INVALID.format(key="url", command="remember_page"), "invalid type"),
    ("remember_page", "{url: null}", INVALID.format(key="url", command="remember_page"), "invalid type"),
    ("open_external", "{}",
     INVALID.format(key="url", command="open_external") + "command open_external missing required key url", None),
    ("open_external", "{url: ['https://x/']}", INVALID.format(key="url", command="open_external"), "invalid type"),
    ("set_badge", "{}",
     INVALID.format(key="count", command="set_badge") + "command set_badge missing required key count", None),
    ("set_badge", "{count: -1}", INVALID.format(key="count", command="set_badge"), "invalid value"),
    ("set_badge", "{count: 4294967296}", INVALID.format(key="count", command="set_badge"), "invalid value"),
    ("set_badge", "{count: 1.5}", INVALID.format(key="count", command="set_badge"), "invalid type"),
    ("set_badge", "{count: '3'}", INVALID.format(key="count", command="set_badge"), "invalid type"),
    ("set_badge", "{count: null}", INVALID.format(key="count", command="set_badge"), "invalid type"),
    ("notify", "{}",
     INVALID.format(key="notice", command="notify") + "command notify missing required key notice", None),
    ("notify", "{notice: 5}", INVALID.format(key="notice", command="notify"), "struct Notice"),
    ("notify", "{notice: {body: 'b'}}", INVALID.format(key="notice", command="notify"), "title"),
    ("notify", "{notice: {title: null}}", INVALID.format(key="notice", command="notify"), "invalid type"),
    ("notify", "{notice: {title: 't', body: 4}}", INVALID.format(key="notice", command="notify"), "invalid type"),
    ("notify", "{notice: ['t']}", INVALID.format(key="notice", command="notify"), "struct Notice with 2 elements"),
    ("notify", "{notice: []}", INVALID.format(key="notice", command="notify"), "struct Notice with 2 elements"),
    ("notify", "{notice: ['t', null, 'x']}", INVALID.format(key="notice", command="notify"),
     "fewer elements in array"),
]


@pytest.mark.parametrize("command,args,text,part", BAD_ARGS, ids=[f"{c}:{a}" for c, a, _, _ in BAD_ARGS])
def test_undecodable_arguments_are_rejected_with_the_reason(app, command, args, text, part):
    outcome = call(app.dash, command, args)
    assert outcome[0] == "rejected" and outcome[2] == "string", outcome
    if part is None:
        assert outcome[1] == text
    else:
        assert outcome[1].startswith(text) and part in outcome[1][len(text):], outcome[1]


ACCEPTED = [
    ("set_badge", "{count: 0}"),
    ("set_badge", "{count: 4294967295}"),
    ("set_badge", "{count: 3, extra: true}"),
    ("notify", "{notice: {title: 'Build finished', body: null}}"),
    ("notify", "{notice: {title: 'x', other: [1, 2]}}"),
    ("notify", "{notice: ['A title', null]}"),
    ("open_external", "{url: 'file:///etc/passwd'}"),  # not an outside scheme: nothing opens
    ("open_external", "{url: 'not a url'}"),
    ("remember_page", "{url: 'https://elsewhere.example/'}"),
]


@pytest.mark.parametrize("command,args", ACCEPTED, ids=[f"{c}:{a}" for c, a in ACCEPTED])
def test_granted_commands_resolve_with_null(app, command, args):
    assert call(app.dash, command, args) == ("ok", None)
    assert app.program.running()


def test_dashboard_pages_at_any_path_query_and_fragment_are_admitted(app):
    app.dash.navigate("/deep/er/path?q=1&r=%20#frag")
    assert call(app.dash, "set_badge", "{count: 2}") == ("ok", None)
    assert call(app.dash, "start_url", "{}") == ("rejected", "Command start_url not allowed by ACL", "string")


# -- calls that must reach no command -------------------------------------------------------------
# -- the size of a call ----------------------------------------------------------------------------
LIMIT = 16 * 1024 * 1024
TOO_LARGE = "Command {} refused: its arguments are larger than 16 MiB"

# (command, arguments as JavaScript, the outcome)
SIZES = [
    ("remember_page", f"new Uint8Array({LIMIT + 1})", ("rejected", TOO_LARGE.format("remember_page"), "string")),
    ("notify", f"{{notice: {{title: 'x'.repeat({LIMIT}), body: null}}}}",
     ("rejected", TOO_LARGE.format("notify"), "string")),
    # At the limit the whole body is read and reaches the command.
    ("remember_page", f"new Uint8Array({LIMIT})",
     ("rejected", INVALID.format(key="url", command="remember_page")
      + "command remember_page expected a value for key url but the IPC call used a bytes payload", "string")),
    ("set_badge", f"{{count: 0, pad: 'x'.repeat({LIMIT - 64})}}", ("ok", None)),
]


@pytest.mark.parametrize("command,args,outcome", SIZES, ids=[f"{c}:{a[:24]}" for c, a, _ in SIZES])
def test_arguments_above_16_mib_are_refused_with_a_text(app, command, args, outcome):
    assert call(app.dash, command, args) == outcome
    assert call(app.dash, "set_badge", "{count: 0}") == ("ok", None)
