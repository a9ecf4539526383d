"""Arguments of `notify` and `set_badge` that cannot be decoded, called straight through the page
bridge: each is rejected with the full text, reader's message included, and nothing happens."""

import pytest

from fixture.dashboard import PageError
from support.desktop_peers import running_desk


@pytest.fixture(scope="module")
def desk(binary, x_display, certificate, tmp_path_factory):
    with running_desk(binary, x_display, certificate, tmp_path_factory.mktemp("desk")) as d:
        yield d


def notice_error(reason):
    return "invalid args `notice` for command `notify`: " + reason


def count_error(reason):
    return "invalid args `count` for command `set_badge`: " + reason


NO_NOTICE = notice_error("command notify missing required key notice")


# (case, command, arguments as JavaScript, the page's rejection)
REJECTED = [
    ("notify without notice", "notify", "{}", NO_NOTICE),
    ("notify with Notice", "notify", "{Notice: {title: 't'}}", NO_NOTICE),
    ("notify with an array of arguments", "notify", "[{title: 't'}]", NO_NOTICE),
    ("notify with no arguments object", "notify", "null", NO_NOTICE),
    ("notify with bytes", "notify", "new Uint8Array([123, 125])",
     notice_error("command notify expected a value for key notice but the IPC call used a bytes payload")),
    ("notify with an ArrayBuffer", "notify", "new ArrayBuffer(2)",
     notice_error("command notify expected a value for key notice but the IPC call used a bytes payload")),
    ("an object without title", "notify", "{notice: {body: 'b'}}", notice_error("missing field `title`")),
    ("an empty object", "notify", "{notice: {}}", notice_error("missing field `title`")),
    ("a title of null", "notify", "{notice: {title: null}}", notice_error("invalid type: null, expected a string")),
    ("a numeric title", "notify", "{notice: {title: 5, body: 'b'}}",
     notice_error("invalid type: integer `5`, expected a string")),
    ("a numeric body", "notify", "{notice: {title: 't', body: 4}}",
     notice_error("invalid type: integer `4`, expected a string")),
    ("a boolean body", "notify", "{notice: {title: 't', body: false}}",
     notice_error("invalid type: boolean `false`, expected a string")),
    ("an empty array", "notify", "{notice: []}",
     notice_error("invalid length 0, expected struct Notice with 2 elements")),
    ("an array of 1", "notify", "{notice: ['t']}",
     notice_error("invalid length 1, expected struct Notice with 2 elements")),
    ("an array of 3", "notify", "{notice: ['t', null, 'x']}",
     notice_error("invalid length 3, expected fewer elements in array")),
    ("an array with a numeric title", "notify", "{notice: [1, null]}",
     notice_error("invalid type: integer `1`, expected a string")),
    ("an array with a list for body", "notify", "{notice: ['t', ['b']]}",
     notice_error("invalid type: sequence, expected a string")),
    ("a number", "notify", "{notice: 5}", notice_error("invalid type: integer `5`, expected struct Notice")),
    ("a fraction", "notify", "{notice: 2.5}",
     notice_error("invalid type: floating point `2.5`, expected struct Notice")),
    ("a text", "notify", "{notice: 'hello'}", notice_error('invalid type: string "hello", expected struct Notice')),
    ("a text needing escapes", "notify", "{notice: 'a\"b\\\\c\\n'}",
     notice_error('invalid type: string "a\\"b\\\\c\\n", expected struct Notice')),
    ("null", "notify", "{notice: null}", notice_error("invalid type: null, expected struct Notice")),
    ("a boolean", "notify", "{notice: true}", notice_error("invalid type: boolean `true`, expected struct Notice")),

    ("set_badge without count", "set_badge", "{}", count_error("command set_badge missing required key count")),
    ("set_badge with bytes", "set_badge", "new Uint8Array([51])",
     count_error("command set_badge expected a value for key count but the IPC call used a bytes payload")),
    ("set_badge with an ArrayBuffer", "set_badge", "new Uint8Array([51]).buffer",
     count_error("command set_badge expected a value for key count but the IPC call used a bytes payload")),
    ("count -1", "set_badge", "{count: -1}", count_error("invalid value: integer `-1`, expected u32")),
    ("count 4294967296", "set_badge", "{count: 4294967296}",
     count_error("invalid value: integer `4294967296`, expected u32")),
    ("count 1.5", "set_badge", "{count: 1.5}", count_error("invalid type: floating point `1.5`, expected u32")),
    ("count '3'", "set_badge", "{count: '3'}", count_error('invalid type: string "3", expected u32')),
    ("count null", "set_badge", "{count: null}", count_error("invalid type: null, expected u32")),
    ("count true", "set_badge", "{count: true}", count_error("invalid type: boolean `true`, expected u32")),
    ("count [3]", "set_badge", "{count: [3]}", count_error("invalid type: sequence, expected u32")),
    ("count {}", "set_badge", "{count: {}}", count_error("invalid type: map, expected u32")),
]


@pytest.mark.parametrize("command,args,text", [c[1:] for c in REJECTED], ids=[c[0] for c in REJECTED])
def test_undecodable_arguments_are_rejected_with_the_full_text(desk, command, args, text):
    with pytest.raises(PageError) as rejected:
        desk.invoke(command, args)
    assert (rejected.value.kind, rejected.value.text) == ("string", text)


def test_each_call_gets_its_own_answer(desk):
    """Good and bad calls in flight together are answered one by one, each with its own outcome."""
    outcomes = desk.dash.eval("""Promise.all([
        window.__DULVO_IPC__.invoke("set_badge", {count: 2}),
        window.__DULVO_IPC__.invoke("set_badge", {count: -2}),
        window.__DULVO_IPC__.invoke("notify", {notice: ["t", null]}),
        window.__DULVO_IPC__.invoke("notify", {notice: {}}),
        window.__DULVO_IPC__.invoke("set_badge", {count: 0}),
      ].map((p) => p.then((v) => ["ok", v], (e) => ["rejected", e])))""")
    assert outcomes == [["ok", None], ["rejected", count_error("invalid value: integer `-2`, expected u32")],
                        ["ok", None], ["rejected", notice_error("missing field `title`")], ["ok", None]]
