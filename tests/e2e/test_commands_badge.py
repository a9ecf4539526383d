"""`dulvo:desktop-badge` events and `set_badge` calls as the desktop's launcher sees them: libunity's
LauncherEntry Update signals, recorded by a stand-in launcher that owns com.canonical.Unity."""

import time

import pytest

from support.desktop_peers import LauncherHost, running_desk

APP_URI = "application://Dulvo Studio.desktop"
BEFORE, AFTER = 77, 78  # counts no case expects: they bracket each case's own update


@pytest.fixture(scope="module")
def launcher(x_display, tmp_path_factory):
    with LauncherHost(x_display.bus_address, tmp_path_factory.mktemp("launcher")) as host:
        yield host


@pytest.fixture(scope="module")
def desk(binary, x_display, certificate, tmp_path_factory, launcher):
    with running_desk(binary, x_display, certificate, tmp_path_factory.mktemp("desk")) as d:
        yield d


def states(updates):
    """(count, count-visible) after each update, each applied over the ones before it."""
    state, out = {}, []
    for u in updates:
        assert u["app_uri"] == APP_URI, u
        state.update(u["properties"])
        out.append((state.get("count"), state.get("count-visible")))
    return out


def shown(count):
    return (count, count > 0)


def badge_event(desk, detail_js):
    desk.dash.eval(f"void dispatchEvent(new CustomEvent('dulvo:desktop-badge', {{detail: {detail_js}}}))")


def set_badge(desk, count):
    assert desk.invoke("set_badge", f"{{count: {count}}}") is None


def settle_at(desk, launcher, count):
    """Sets the count straight through the bridge and waits until the launcher shows it."""
    mark = len(launcher.updates())
    set_badge(desk, count)
    launcher.wait_for_update(mark, lambda u: u["properties"].get("count") == count,
                             what=f"the launcher showing {count}")
    assert states(launcher.updates())[-1] == shown(count)


def test_an_unchanged_count_at_start_reaches_no_launcher(binary, x_display, certificate, tmp_path, launcher):
    """The count starts at 0, so a first 0 changes nothing."""
    mark = len(launcher.updates())
    with running_desk(binary, x_display, certificate, tmp_path / "desk") as fresh:
        badge_event(fresh, "{count: 0}")
        set_badge(fresh, 0)
        time.sleep(1.0)
        assert [s for s in states(launcher.updates())[mark:] if s != (0, False)] == []


# (case, the event's detail as JavaScript, the count that reaches the launcher, or None: nothing)
CONVERSIONS = [
    ("a fraction is rounded down", "{count: 3.7}", 3),
    ("a negative count is 0", "{count: -2}", 0),
    ("a small negative fraction is 0", "{count: -0.5}", 0),
    ("a count above 9999 is 9999", "{count: 12000}", 9999),
    ("a huge count is 9999", "{count: 1e21}", 9999),
    ("just below 10000", "{count: 9999.9}", 9999),
    ("a numeric text", "{count: '12'}", 12),
    ("a numeric text with spaces", "{count: ' 7 '}", 7),
    ("a hexadecimal text", "{count: '0x10'}", 16),
    ("an empty text is 0", "{count: ''}", 0),
    ("null is 0", "{count: null}", 0),
    ("true is 1", "{count: true}", 1),
    ("false is 0", "{count: false}", 0),
    ("a list of one number", "{count: [5]}", 5),
    ("a text that is no number", "{count: 'abc'}", None),
    ("Infinity", "{count: Infinity}", None),
    ("-Infinity", "{count: -Infinity}", None),
    ("NaN", "{count: NaN}", None),
    ("an object", "{count: {}}", None),
    ("no count", "{}", None),
    ("an undefined count", "{count: undefined}", None),
    ("no detail", "null", None),
]


@pytest.mark.parametrize("detail,count", [c[1:] for c in CONVERSIONS], ids=[c[0] for c in CONVERSIONS])
def test_badge_events_convert_their_count(desk, launcher, detail, count):
    settle_at(desk, launcher, BEFORE)
    mark = len(launcher.updates())
    badge_event(desk, detail)
    if count is None:
        time.sleep(1.0)  # what the event sent, had it sent anything, has arrived by now
    else:
        launcher.wait_for_update(mark, lambda u: u["properties"].get("count") == count,
                                 what=f"the launcher showing {count}")
    badge_event(desk, f"{{count: {AFTER}}}")
    launcher.wait_for_update(mark, lambda u: u["properties"].get("count") == AFTER,
                             what=f"the launcher showing {AFTER}")
    expected = ([] if count is None else [shown(count)]) + [shown(AFTER)]
    assert states(launcher.updates())[mark:] == expected


def test_repeats_send_nothing_and_0_clears(desk, launcher):
    settle_at(desk, launcher, 5)
    mark = len(launcher.updates())
    badge_event(desk, "{count: 5}")
    badge_event(desk, "{count: 5.9}")
    set_badge(desk, 5)
    time.sleep(1.0)
    assert launcher.updates()[mark:] == []

    # 0 after a count: count 0 and hidden.
    settle_at(desk, launcher, 0)
    assert states(launcher.updates())[mark:] == [(0, False)]
    # Unclamped through the bridge: the launcher gets the whole number.
    settle_at(desk, launcher, 4294967295)
    settle_at(desk, launcher, 1)
    assert states(launcher.updates())[mark:] == [(0, False), (4294967295, True), (1, True)]
    assert len({u["path"] for u in launcher.updates()}) == 1, "one launcher entry for the program"
