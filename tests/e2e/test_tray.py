"""The tray icon as a StatusNotifierWatcher host sees it (tray_host.py on the private bus): its
title, image and dbusmenu menu; clicks sent as a host sends them; close-to-tray with its one-time
hint at a notification server; the badge on the tray image."""

import os
import subprocess
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from conftest import start_dashboard
from support.desktop_peers import wait_until, xdotool
from support.program import APP_ID, close_window as program_close_window, window_info
from support.tray_peers import TrayHost
from support.xembed_tray import XEmbedTray

OPEN, AUTOSTART, QUIT = "فتح Dulvo Studio", "التشغيل مع بدء تشغيل الجهاز", "إنهاء"
HINT_TITLE = "Dulvo Studio يعمل في الخلفية"
HINT_BODY = "ستصلك الإشعارات حتى بعد إغلاق النافذة. افتح التطبيق من أيقونته بجانب الساعة."
INDICATOR_MISSING = "Failed to load ayatana-appindicator3 or appindicator3 dynamic library"


def png_rgba(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    return width, height, b"".join(data[y * stride:y * stride + width * 4] for y in range(height))


def expected_rgba(count):
    return subprocess.run([os.environ["DULVO_BADGE_DUMP"], str(count)], capture_output=True, check=True).stdout


def close_window(program, window):
    program_close_window(program.display_env, window.id)


def mapped(program, window):
    info = window_info(program.display_env, window.id)
    return info is not None and info.mapped


def wait_mapped(program, window, state=True):
    wait_until(lambda: mapped(program, window) == state, timeout=20,
               what="the window being " + ("mapped" if state else "unmapped"))


def test_the_item_registers_with_its_title_image_and_menu(program, dash, host):
    start_dashboard(program, dash)
    item = host.wait_item()
    assert item.prop("Title") == "Dulvo Studio"
    assert item.prop("Status") == "Active"
    # The image is a PNG file in a directory only this user can enter.
    icon = item.icon_file()
    assert icon.parent.stat().st_mode & 0o077 == 0
    assert png_rgba(icon) == (32, 32, expected_rgba(0))

    menu = item.menu()
    assert [m.get("label") for m in menu] == [OPEN, AUTOSTART, None, QUIT]
    assert menu[2].get("type") == "separator"
    assert menu[1].get("toggle-type") == "checkmark"
    assert all(m.get("enabled", True) for m in menu)
    assert all(m.get("visible", True) for m in menu)
    assert "toggle-type" not in menu[0] and "toggle-type" not in menu[3]


def test_open_brings_the_hidden_window_back(program, dash, host):
    start_dashboard(program, dash, "--hidden")
    window = program.wait_window(mapped=False)
    item = host.wait_item()
    assert not mapped(program, window)
    item.click(OPEN)
    wait_mapped(program, window)


def test_quit_ends_the_program_with_code_zero(program, dash, host):
    start_dashboard(program, dash)
    program.wait_window()
    host.wait_item().click(QUIT)
    assert program.wait_exit(timeout=20) == 0
    out = subprocess.run(["xdotool", "search", "--all", "--name", "^Dulvo Studio$"],
                         env={**os.environ, **program.display_env}, capture_output=True, text=True, timeout=10)
    assert out.stdout.split() == []


def test_closing_hides_to_the_tray_with_a_hint_once(program, dash, host, notifications):
    start_dashboard(program, dash)
    window = program.wait_window()
    item = host.wait_item()
    hint = program.profile.config_dir / "tray-hint"

    close_window(program, window)
    wait_mapped(program, window, False)
    wait_until(lambda: notifications.notify_calls(), timeout=10, what="the hint notification")
    calls = notifications.notify_calls()
    assert len(calls) == 1
    # From the program, as every notice: its name, its icon and its desktop entry.
    assert calls[0] == ("Dulvo Studio", 0, "dulvo-studio", HINT_TITLE, HINT_BODY, [],
                        {"desktop-entry": "Dulvo Studio"}, -1)
    assert hint.read_bytes() == b"1"
    assert program.running()

    # The second close hides without a word.
    item.click(OPEN)
    wait_mapped(program, window)
    close_window(program, window)
    wait_mapped(program, window, False)
    time.sleep(1.0)  # a notification would have reached the server by now
    assert len(notifications.notify_calls()) == 1

    # Without the marker the hint comes again.
    hint.unlink()
    item.click(OPEN)
    wait_mapped(program, window)
    close_window(program, window)
    wait_mapped(program, window, False)
    wait_until(lambda: len(notifications.notify_calls()) == 2, timeout=10, what="the second hint")
    assert hint.read_bytes() == b"1"


def test_set_badge_changes_the_image_file_and_the_title(program, dash, host):
    start_dashboard(program, dash)
    item = host.wait_item()
    previous = item.icon_file()
    for count, title in [(5, "Dulvo Studio · 5"), (250, "Dulvo Studio · 250"), (0, "Dulvo Studio")]:
        assert dash.eval(f"window.__DULVO_IPC__.invoke('set_badge', {{count: {count}}})") is None
        wait_until(lambda: item.prop("Title") == title, timeout=10, what=f"the title {title!r}")
        wait_until(lambda: item.icon_file() != previous, timeout=10, what="a new image file")
        current = item.icon_file()
        assert png_rgba(current) == (32, 32, expected_rgba(count))
        # Hosts cache by name: the old file is gone, the new one has a name of its own.
        assert not previous.exists()
        previous = current


def test_the_menu_reads_right_to_left(program, dash, host):
    start_dashboard(program, dash)
    item = host.wait_item()
    # Under an English locale (the tests' C.UTF-8), where the library alone would say "ltr".
    assert program.environment()["LANG"] == "C.UTF-8"
    assert item.menu_prop("TextDirection") == "rtl"


def test_without_the_indicator_library_the_program_stops(program, dash):
    program.start(env={"LD_PRELOAD": os.environ["DULVO_NO_INDICATOR"]})
    assert program.wait_exit(timeout=30) == 1
    assert program.stderr() == INDICATOR_MISSING + "\n"


def search_windows(program, *args):
    out = subprocess.run(["xdotool", "search", *args], env={**os.environ, **program.display_env},
                         capture_output=True, text=True, timeout=10)
    return [int(w) for w in out.stdout.split()]


def xembed_icon_window(program, docked=True):
    """The program's XEmbed icon: the window of the indicator's class; `docked`: only while a tray
    shows it (the window exists, unmapped, from the moment the icon is made)."""
    found = search_windows(program, *(["--onlyvisible"] if docked else []), "--classname", f"^{APP_ID}\\.main$")
    return found[0] if len(found) == 1 else None


def popup_menu_shown(program):
    return any("_NET_WM_WINDOW_TYPE_POPUP_MENU" in xprop(program, w, "_NET_WM_WINDOW_TYPE")
               for w in search_windows(program, "--onlyvisible", "--pid", str(program.proc.pid)))


def xprop(program, wid, prop):
    return subprocess.run(["xprop", "-id", str(wid), prop], env={**os.environ, **program.display_env},
                          capture_output=True, text=True, timeout=10).stdout.strip()


def window_pixels(program, wid, path):
    env = {**os.environ, **program.display_env}
    subprocess.run(["import", "-window", str(wid), str(path)], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], env=env, check=True,
                          capture_output=True, timeout=30).stdout


def reddish(rgb):
    return sum(1 for i in range(0, len(rgb), 3) if rgb[i] > 180 and rgb[i + 1] < 90 and rgb[i + 2] < 90)


def test_without_a_status_notifier_host_the_xembed_icon_has_the_image_title_and_menu(program, dash, x_display,
                                                                                     tmp_path):
    # No watcher on the bus: the indicator falls back to the XEmbed tray, and docks there once,
    # under its name, without a GTK warning (the fault check of every test).
    with XEmbedTray(x_display.env(), tmp_path / "xembed"):
        start_dashboard(program, dash)
        program.wait_window()
        wait_until(lambda: xembed_icon_window(program) is not None, timeout=20, what="the docked XEmbed icon")
        icon = xembed_icon_window(program)
        assert xprop(program, icon, "WM_CLASS") == f'WM_CLASS(STRING) = "{APP_ID}.main", "{APP_ID}.main"'
        assert xprop(program, icon, "_NET_WM_NAME") == '_NET_WM_NAME(UTF8_STRING) = "Dulvo Studio"'

        plain = window_pixels(program, icon, tmp_path / "plain.png")
        assert reddish(plain) == 0
        assert dash.eval("window.__DULVO_IPC__.invoke('set_badge', {count: 5})") is None
        wait_until(lambda: reddish(window_pixels(program, icon, tmp_path / "badge.png")) > 10, timeout=10,
                   what="the badge on the docked icon")
        wait_until(lambda: "· 5" in xprop(program, icon, "_NET_WM_NAME"), timeout=10, what="the count in the title")

        # A click opens the tray menu; its last item quits.
        xdotool(program.display_env, "mousemove", "--window", icon, 4, 4, "click", "1")
        wait_until(lambda: popup_menu_shown(program), timeout=10, what="the tray menu")
        xdotool(program.display_env, "key", "Up", "Return")
        assert program.wait_exit(timeout=30) == 0



def test_the_xembed_icon_docks_in_a_tray_that_comes_later_and_goes_for_a_status_notifier_host(
        program, dash, x_display, tmp_path):
    start_dashboard(program, dash)
    program.wait_window()
    # The indicator falls back with no tray to dock in: the icon's window is made, not shown.
    wait_until(lambda: xembed_icon_window(program, docked=False) is not None, timeout=20,
               what="the XEmbed icon's window")
    assert xembed_icon_window(program) is None
    with XEmbedTray(x_display.env(), tmp_path / "xembed"):
        wait_until(lambda: xembed_icon_window(program) is not None, timeout=20, what="the docked XEmbed icon")
        icon = xembed_icon_window(program)
        assert xprop(program, icon, "WM_CLASS") == f'WM_CLASS(STRING) = "{APP_ID}.main", "{APP_ID}.main"'
        # A StatusNotifier host takes over: the XEmbed icon goes, the item registers.
        with TrayHost(x_display.bus_address, tmp_path / "host") as host:
            host.wait_item()
            wait_until(lambda: xembed_icon_window(program) is None, timeout=20, what="the XEmbed icon gone")
