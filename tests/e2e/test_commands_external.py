"""Outside links: `open_external` hands the parsed URL's serialization, as one argument, to the
system's default handler for its scheme (a recorder made the default in the private profile), only
for the outside schemes; blank windows from `window.open` hand on the address they are sent to."""

import json
import time

import pytest

from support.desktop_peers import UrlRecorder, running_desk

EXTERNAL = ["https", "http", "mailto", "tel", "whatsapp"]
# Schemes and file types the program must never hand on; the recorder answers them too, so a
# wrong hand-off would show.
NOT_EXTERNAL = ["ftp", "file", "data", "javascript", "about", "dulvo", "sms", "ws", "wss", "view-source", "httpsx"]
FILE_TYPES = ["text/plain", "text/html", "inode/directory", "application/octet-stream", "application/x-shellscript"]


@pytest.fixture(scope="module")
def recorder(tmp_path_factory):
    return UrlRecorder(tmp_path_factory.mktemp("recorder"))


@pytest.fixture(scope="module")
def desk(binary, x_display, certificate, tmp_path_factory, recorder):
    def install(profile):
        recorder.install(profile, EXTERNAL + NOT_EXTERNAL, FILE_TYPES)

    with running_desk(binary, x_display, certificate, tmp_path_factory.mktemp("desk"), prepare=install) as d:
        yield d


@pytest.fixture(scope="module")
def canaries(tmp_path_factory):
    return tmp_path_factory.mktemp("canaries")


class Sentinels:
    def __init__(self):
        self.n = 0

    def next(self):
        self.n += 1
        return f"https://sentinel.example/{self.n}"


@pytest.fixture(scope="module")
def sentinels():
    return Sentinels()


def open_external(desk, text):
    return desk.invoke("open_external", json.dumps({"url": text}))


def handed_on(desk, recorder, sentinels, act):
    """The arguments of the handler runs that `act()` caused. A sentinel opened afterwards bounds
    the wait: what `act` opened has been handed on by the time the sentinel's run is done."""
    recorder.clear()
    act()
    sentinel = sentinels.next()
    assert open_external(desk, sentinel) is None
    recorder.wait_for(sentinel)
    time.sleep(0.3)
    runs = recorder.runs()
    runs.remove([sentinel])
    return runs


# (case, the text sent, the one argument the handler receives, or None: nothing opens)
OPENED = [
    ("https", "https://example.com/path?q=1#part", "https://example.com/path?q=1#part"),
    ("an upper-case scheme and host", "HTTPS://Example.COM/Path", "https://example.com/Path"),
    ("no path", "https://example.com", "https://example.com/"),
    ("the default port and dot segments", "http://example.com:80/a/../b", "http://example.com/b"),
    ("another port", "http://example.com:8080/", "http://example.com:8080/"),
    ("https on 443", "https://example.com:443/x", "https://example.com/x"),
    ("an international host", "https://Bücher.example/", "https://xn--bcher-kva.example/"),
    ("surrounding spaces", "  https://example.com/x  ", "https://example.com/x"),
    ("a newline and a tab inside", "https://exa\nmple.com/a\tb", "https://example.com/ab"),
    ("spaces inside", "https://example.com/a b?c d", "https://example.com/a%20b?c%20d"),
    ("no slashes after a special scheme", "https:example.com", "https://example.com/"),
    ("credentials", "https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/"),
    ("mailto", "mailto:Team@Example.com?subject=Hi%20there", "mailto:Team@Example.com?subject=Hi%20there"),
    ("an upper-case mailto", "MAILTO:x@example.com", "mailto:x@example.com"),
    ("tel", "tel:+49-30-1234567", "tel:+49-30-1234567"),
    ("whatsapp", "whatsapp://send?phone=4930123&text=hi%21", "whatsapp://send?phone=4930123&text=hi%21"),
    ("whatsapp keeps its host's case", "WhatsApp://Send", "whatsapp://Send"),
    ("file", "file:///etc/passwd", None),
    ("an upper-case file", "FILE:///etc/hosts", None),
    ("ftp", "ftp://example.com/file.txt", None),
    ("an absolute path", "/etc/passwd", None),
    ("a relative path", "docs/guide.html", None),
    ("scheme-relative", "//example.com/x", None),
    ("a bare host", "example.com", None),
    ("javascript", "javascript:alert(1)", None),
    ("data", "data:text/plain,hi", None),
    ("about", "about:blank", None),
    ("the app-local scheme", "dulvo://app.invalid/index.html", None),
    ("sms", "sms:+4930123", None),
    ("websocket", "wss://example.com/", None),
    ("view-source", "view-source:https://example.com/", None),
    ("a longer scheme", "httpsx://example.com/", None),
    ("an invalid host", "https://exa mple.com/", None),
    ("an unclosed IPv6 host", "http://[::1", None),
    ("https without a host", "https://", None),
    ("empty", "", None),
]


@pytest.mark.parametrize("text,argument", [c[1:] for c in OPENED], ids=[c[0] for c in OPENED])
def test_outside_links_reach_the_schemes_handler_as_serialized(desk, recorder, sentinels, text, argument):
    runs = handed_on(desk, recorder, sentinels, lambda: open_external(desk, text))
    assert runs == ([] if argument is None else [[argument]])


def shell_bait(canaries):
    """URLs with shell syntax that would create a canary file if any shell saw them, and how each
    arrives (its serialization)."""
    c = [canaries / f"canary-{i}" for i in range(4)]
    return [
        (f"https://example.com/a;b?q=$(touch${{IFS}}{c[0]})&r=`touch${{IFS}}{c[1]}`;x",
         f"https://example.com/a;b?q=$(touch${{IFS}}{c[0]})&r=`touch${{IFS}}{c[1]}`;x"),
        (f"mailto:x@example.com?subject=$(touch${{IFS}}{c[2]})",
         f"mailto:x@example.com?subject=$(touch${{IFS}}{c[2]})"),
        (f"https://example.com/x?a=1|touch${{IFS}}{c[3]}&y", f"https://example.com/x?a=1|touch${{IFS}}{c[3]}&y"),
        ("https://example.com/${IFS}{x}", "https://example.com/$%7BIFS%7D%7Bx%7D"),
        ("https://example.com/it's/\"q\"?a='1'", "https://example.com/it's/%22q%22?a=%271%27"),
        ("https://example.com/a>b<c", "https://example.com/a%3Eb%3Cc"),
        ("https://example.com/%24(id)%3B%20x%0A", "https://example.com/%24(id)%3B%20x%0A"),
        ("https://example.com/ --help -x", "https://example.com/%20--help%20-x"),
    ], c


def test_shell_syntax_arrives_unchanged_and_runs_nothing(desk, recorder, sentinels, canaries):
    cases, files = shell_bait(canaries)
    for text, argument in cases:
        runs = handed_on(desk, recorder, sentinels, lambda: open_external(desk, text))
        assert runs == [[argument]], text
    assert [f for f in files if f.exists()] == []


# -- blank windows --------------------------------------------------------------------------------
@pytest.fixture(scope="module")
def based_page(desk):
    """A dashboard page whose base URL is not its own address."""
    desk.dash.route("/placeholder/page.html", '<!doctype html><html><head><meta charset="utf-8">'
                    '<base href="/base/dir/"><title>Base</title></head><body><p>Base</p></body></html>')
    desk.dash.navigate("/placeholder/page.html")
    assert desk.dash.eval("document.baseURI") == desk.dash.url("/base/dir/")
    return desk


PLACEHOLDER = """(() => {
  const w = %(open)s;
  const before = [w.closed, w.location.href, w.opener];
  %(write)s;
  const after = [w.closed, w.location.href];
  // Sent already: neither a second address nor a close sends anything more.
  w.location.href = "/second";
  w.close();
  w.location.assign("/third");
  return {before, after, again: [w.closed, w.location.href]};
})()"""

WRITES = {"href": "w.location.href = %s", "assign": "w.location.assign(%s)", "replace": "w.location.replace(%s)"}

# (case, how the window is opened, how it is pointed, the value as JavaScript, path of the URL handed on)
BLANK_WINDOWS = [
    ("no arguments, an absolute path", "window.open()", "href", "'/x?y'", "/x?y"),
    ("empty text, a relative path", "window.open('')", "href", "'page?q=1'", "/base/dir/page?q=1"),
    ("about:blank in a new tab, assign", "window.open('about:blank', '_blank')", "assign", "'../up#f'", "/base/up#f"),
    ("null, replace", "window.open(null)", "replace", "'?only'", "/base/dir/?only"),
    ("undefined with a target and features", "window.open(undefined, 'named', 'noopener')", "href",
     "'//other.example/p'", "https://other.example/p"),
    ("a value that is not text", "window.open()", "href", "({toString: () => '/from-object'})", "/from-object"),
    ("a URL object", "window.open('')", "assign", "new URL('https://Example.COM')", "https://example.com/"),
    ("a mail address", "window.open()", "href", "'mailto:team@example.com'", "mailto:team@example.com"),
    ("a file address", "window.open()", "href", "'file:///etc/passwd'", None),
    ("a script address", "window.open()", "href", "'javascript:alert(1)'", None),
]


@pytest.mark.parametrize("open_js,write,value,path", [c[1:] for c in BLANK_WINDOWS], ids=[c[0] for c in BLANK_WINDOWS])
def test_a_blank_window_hands_on_its_first_address_once(based_page, recorder, sentinels, open_js, write, value, path):
    desk = based_page
    seen = {}

    def act():
        seen.update(desk.dash.eval(PLACEHOLDER % {"open": open_js, "write": WRITES[write] % value}))

    runs = handed_on(desk, recorder, sentinels, act)
    assert seen == {"before": [False, "about:blank", None], "after": [True, "about:blank"],
                    "again": [True, "about:blank"]}
    if path is None:
        assert runs == []
    else:
        assert runs == [[path if "://" in path or path.startswith("mailto:") else desk.dash.url(path)]]


def test_a_closed_blank_window_hands_on_nothing(based_page, recorder, sentinels):
    desk = based_page
    seen = []
    runs = handed_on(desk, recorder, sentinels, lambda: seen.append(desk.dash.eval(
        "(() => { const w = window.open(); w.close(); w.location.href = '/after-close';"
        " w.location.replace('/again'); return [w.closed, w.location.href]; })()")))
    assert (seen, runs) == ([[True, "about:blank"]], [])


UNRESOLVABLE = [("href", "'http://[::1'"), ("assign", "'https://exa mple.com/'"), ("replace", "'http://%zz/'")]


@pytest.mark.parametrize("write,value", UNRESOLVABLE, ids=[f"{w}:{v}" for w, v in UNRESOLVABLE])
def test_an_unresolvable_address_throws_to_the_page_and_closes_the_window(based_page, recorder, sentinels, write,
                                                                          value):
    desk = based_page
    seen = []
    script = ("(() => { const w = window.open(); let error = null;"
              f" try {{ {WRITES[write] % value}; }} catch (e) {{ error = e.name; }}"
              " const closed = w.closed; w.location.href = '/later'; return [error, closed, w.location.href]; })()")
    runs = handed_on(desk, recorder, sentinels, lambda: seen.append(desk.dash.eval(script)))
    assert (seen, runs) == ([["TypeError", True, "about:blank"]], [])
