"""What the page script does to the page itself: where the web view's context menu may open, the
offline banner, and which documents get the desktop integration (the dashboard's top frame) and
which only the flag (frames, the loader)."""

import json
import time

import pytest

from support.desktop_peers import (AddressDashboard, element_centre, right_click_popups, running_desk,
                                   screen_point, wait_until)


@pytest.fixture(scope="module")
def desk(binary, x_display, certificate, tmp_path_factory):
    with running_desk(binary, x_display, certificate, tmp_path_factory.mktemp("desk")) as d:
        yield d


def page(body, head=""):
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>Page</title>{head}</head>'
            f'<body style="margin:0;font:28px sans-serif">{body}</body></html>')


def open_page(desk, path, body, head=""):
    desk.dash.route(path, page(body, head))
    desk.dash.navigate(path)


# -- the context menu ------------------------------------------------------------------------------
SELECT_CONTENTS = "(() => { const r = document.createRange(); r.selectNodeContents(document.querySelector(%s));" \
                  " const s = getSelection(); s.removeAllRanges(); s.addRange(r); return String(s); })()"

# (case, markup, element right-clicked, element whose contents are selected first, menu expected;
# None: the page leaves the event alone but the engine shows no menu of its own)
CONTEXT_MENU = [
    ("input", '<input id="t" style="width:300px;height:40px">', "#t", None, True),
    ("textarea", '<textarea id="t" rows="3" cols="20"></textarea>', "#t", None, True),
    # The engine itself has no menu for a closed select: only the page side shows the rule.
    ("select", '<select id="t" style="font-size:28px"><option>one</option></select>', "#t", None, None),
    ("contenteditable empty", '<div contenteditable="" id="t">Edit me</div>', "#t", None, True),
    ("contenteditable true", '<div contenteditable="true" id="t">Edit me</div>', "#t", None, True),
    ("inside an editable", '<div contenteditable="true"><b id="t">bold part</b> of it</div>', "#t", None, True),
    ("inside a text field's label", '<label>Name <input id="t" style="width:300px;height:40px"></label>', "#t",
     None, True),
    ("plaintext-only", '<div contenteditable="plaintext-only" id="t">Plain edit</div>', "#t", None, False),
    ("contenteditable false", '<div contenteditable="false" id="t">Not editable</div>', "#t", None, False),
    ("plain text", '<p><span id="t">Plain text here</span></p>', "#t", None, False),
    ("a link", '<p><a id="t" href="/elsewhere">A link</a></p>', "#t", None, False),
    ("selected text", '<p><span id="t">Selected words</span></p>', "#t", "#t", True),
    ("white space selected", '<pre id="t" style="margin:0">        \t        </pre>', "#t", "#t", False),
]


@pytest.mark.parametrize("markup,target,selected,menu", [c[1:] for c in CONTEXT_MENU],
                         ids=[c[0] for c in CONTEXT_MENU])
def test_the_context_menu_opens_only_on_editable_fields_and_selected_text(desk, x_display, markup, target,
                                                                           selected, menu):
    """Seen twice: on the X server (a new override-redirect menu window) and in the page (whether the
    event's default action was prevented once the page script's listener had run)."""
    dash = desk.dash
    open_page(desk, "/context-menu", markup)
    # Added after the page script's own listener, on the same target and phase: it runs after it.
    dash.eval("(() => { window.__seen = []; addEventListener('contextmenu', (e) => window.__seen.push("
              "{target: e.target.id, prevented: e.defaultPrevented, selection: String(getSelection())})); })()")
    if selected:
        assert dash.eval(SELECT_CONTENTS % json.dumps(selected)) != ""
    window = desk.window()
    x, y = screen_point(window, dash, *element_centre(dash, target))

    popups = right_click_popups(x_display.env(), x, y)

    seen = dash.eval("window.__seen")
    assert len(seen) == 1 and seen[0]["target"] == target[1:], seen
    if selected:
        # The click kept the selection this case is about.
        assert seen[0]["selection"] != "", seen
        assert (seen[0]["selection"].strip() != "") == menu, seen
    if menu is None:
        assert seen[0]["prevented"] is False, seen
    else:
        assert seen[0]["prevented"] is (not menu), seen
        assert bool(popups) is menu, popups


def test_the_loader_keeps_the_web_views_menu(binary, x_display, certificate, tmp_path):
    """The loader gets the flag and nothing else: no context-menu rule, so its menu opens."""
    with running_desk(binary, x_display, certificate, tmp_path / "desk", serve=False, own_bus=True) as desk:
        window = desk.program.wait_window()
        # Until the loader has rendered a click may find nothing to open a menu on: try again.
        deadline = time.monotonic() + 30
        popups = []
        while not popups and time.monotonic() < deadline:
            popups = right_click_popups(x_display.env(), window.x + 60, window.y + 60, settle=2.0)
        assert popups, "no menu on the loader page"


# -- the offline banner ----------------------------------------------------------------------------
BANNER_TEXT = "لا يوجد اتصال بالإنترنت — سيُعاد الاتصال تلقائياً"
BANNER_STYLE = ("position:fixed;top:12px;left:50%;transform:translateX(-50%);z-index:2147483647;"
                "background:#3a1d1d;color:#fca5a5;border:1px solid #7f1d1d;border-radius:999px;"
                "padding:6px 16px;font:500 13px system-ui,sans-serif;direction:rtl;pointer-events:none")

BANNERS = """(() => {
  const shown = [...document.querySelectorAll("[role]")].filter((e) => e.textContent.includes("اتصال"));
  return shown.map((e) => ({tag: e.tagName, role: e.getAttribute("role"), text: e.textContent,
                            style: e.getAttribute("style"), last: e === document.body.lastElementChild,
                            parent: e.parentNode === document.body, children: e.children.length,
                            same: e === window.__firstBanner}));
})()"""


def banners(dash):
    return dash.eval(BANNERS)


def test_offline_shows_one_banner_and_online_removes_it(desk):
    dash = desk.dash
    open_page(desk, "/offline", '<p id="content">Content</p><div id="last">last</div>')
    # The page's serialization of the exact style text, for comparison with the banner's.
    want_style = dash.eval(f"(() => {{ const d = document.createElement('div'); d.style.cssText = "
                           f"{json.dumps(BANNER_STYLE)}; return d.getAttribute('style'); }})()")

    dash.eval("void dispatchEvent(new Event('offline'))")
    shown = banners(dash)
    assert shown == [{"tag": "DIV", "role": "status", "text": BANNER_TEXT, "style": want_style, "last": True,
                      "parent": True, "children": 0, "same": False}]
    computed = dash.eval("(() => { const b = document.querySelector('[role=status]'); const c = getComputedStyle(b);"
                         " window.__firstBanner = b; return [c.position, c.zIndex, c.pointerEvents, c.direction,"
                         " c.top, c.backgroundColor, c.color]; })()")
    assert computed == ["fixed", "2147483647", "none", "rtl", "12px", "rgb(58, 29, 29)", "rgb(252, 165, 165)"]

    dash.eval("void dispatchEvent(new Event('offline'))")
    assert [b["same"] for b in banners(dash)] == [True], "a second offline event must keep the one banner"

    dash.eval("void dispatchEvent(new Event('online'))")
    assert banners(dash) == []
    dash.eval("void dispatchEvent(new Event('online'))")
    assert banners(dash) == []

    # Gone means gone: the next offline event shows a new one.
    dash.eval("void dispatchEvent(new Event('offline'))")
    assert [(b["same"], b["text"]) for b in banners(dash)] == [(False, BANNER_TEXT)]
    dash.eval("void dispatchEvent(new Event('online'))")


def test_a_banner_moved_by_the_page_is_still_removed(desk):
    dash = desk.dash
    open_page(desk, "/offline-moved", '<section id="box"></section>')
    dash.eval("void dispatchEvent(new Event('offline'))")
    dash.eval("void document.getElementById('box').appendChild(document.querySelector('[role=status]'))")
    dash.eval("void dispatchEvent(new Event('online'))")
    assert banners(dash) == []


def test_an_offline_event_before_the_body_shows_no_banner(desk):
    dash = desk.dash
    # Dispatched from the head, while there is no body yet.
    open_page(desk, "/offline-early", '<p>Content</p>',
              head="<script>window.__early = !document.body; dispatchEvent(new Event('offline'));</script>")
    assert dash.eval("window.__early") is True
    assert banners(dash) == []
    dash.eval("void dispatchEvent(new Event('offline'))")
    assert len(banners(dash)) == 1
    dash.eval("void dispatchEvent(new Event('online'))")


# -- which documents get what ------------------------------------------------------------------------
@pytest.fixture(scope="module")
def other_site(certificate):
    """Another origin on the same host (another port) for the cross-origin frame."""
    d = AddressDashboard(*certificate, title="Elsewhere")
    d.start()
    yield d
    d.stop()


INTEGRATION = """(() => ({
  flag: window.__dulvoDesktop === true,
  data_desktop: document.documentElement.getAttribute("data-desktop"),
  native: [history.pushState, history.replaceState, window.open].map((f) => /\\[native code\\]/.test(f.toString())),
}))()"""


@pytest.fixture(scope="module")
def framed(desk, other_site):
    """The dashboard's page holding a same-origin frame and a cross-origin frame, all loaded."""
    dash = desk.dash
    same, cross = dash.url("/inner?agent=same"), other_site.url("/inner?agent=cross")
    open_page(desk, "/framed", f'<iframe src="{same}" width="400" height="200"></iframe>'
                               f'<iframe src="{cross}" width="400" height="200"></iframe>')
    dash.wait_for_load(frame="same", timeout=15)
    other_site.wait_for_load(frame="cross", timeout=15)
    return {"top": (dash, "top"), "same-origin frame": (dash, "same"), "cross-origin frame": (other_site, "cross")}


def test_the_top_frame_gets_the_integration(framed):
    server, frame = framed["top"]
    assert server.eval(INTEGRATION, frame=frame) == {"flag": True, "data_desktop": "true",
                                                     "native": [False, False, False]}


@pytest.mark.parametrize("which", ["same-origin frame", "cross-origin frame"])
def test_frames_get_no_integration(framed, which):
    server, frame = framed[which]
    seen = server.eval(INTEGRATION, frame=frame)
    assert (seen["data_desktop"], seen["native"]) == (None, [True, True, True]), seen


@pytest.mark.parametrize("which", ["same-origin frame", "cross-origin frame"])
def test_frames_do_not_run_the_script(framed, which):
    # The script is injected into the top frame only, so a frame does not even get the flag.
    server, frame = framed[which]
    assert server.eval("window.__dulvoDesktop === undefined", frame=frame) is True


def test_a_frames_history_changes_are_not_remembered(desk, framed):
    server, frame = framed["same-origin frame"]
    last_page = desk.profile.last_page
    wait_until(lambda: last_page.exists() and last_page.read_bytes() == desk.dash.url("/framed").encode(),
               what="the framing page being remembered")
    server.eval("void history.pushState(null, '', '/inner/moved?agent=same')", frame=frame)
    time.sleep(1.0)
    assert last_page.read_bytes() == desk.dash.url("/framed").encode()
