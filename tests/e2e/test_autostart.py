"""Launch at login: the first start writes the autostart entry and "autostart-set"; the tray's
check item switches it off and on; a later start leaves the user's choice alone."""

import os
import subprocess

import pytest

from conftest import start_dashboard
from support.desktop_peers import wait_until

AUTOSTART = "التشغيل مع بدء تشغيل الجهاز"


def entry_path(profile):
    # In the home's .config, not in XDG_CONFIG_HOME (which the profile points elsewhere).
    return profile.home / ".config" / "autostart" / "Dulvo Studio.desktop"


def expected_entry(exec_line):
    return ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Dulvo Studio\n"
            "Comment=Dulvo Studio startup script\n"
            f"Exec={exec_line}\nStartupNotify=false\nTerminal=false").encode()


def check_state(item):
    return item.entry(AUTOSTART).get("toggle-state")


def test_the_first_start_switches_launch_at_login_on(program, dash, host, profile):
    start_dashboard(program, dash)
    item = host.wait_item()
    assert entry_path(profile).read_bytes() == expected_entry(f"{program.binary} --hidden")
    assert (profile.config_dir / "autostart-set").read_bytes() == b"1"
    assert check_state(item) == 1
    done = subprocess.run(["desktop-file-validate", str(entry_path(profile))], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("target", ["existing", "dangling"])
def test_a_link_planted_at_the_entry_is_replaced_and_its_target_left_alone(program, dash, host, profile,
                                                                           tmp_path, target):
    entry = entry_path(profile)
    entry.parent.mkdir(parents=True)
    victim = tmp_path / "victim"
    if target == "existing":
        victim.write_bytes(b"the user's file")
    entry.symlink_to(victim)
    start_dashboard(program, dash)
    host.wait_item()
    wait_until(lambda: not entry.is_symlink(), timeout=10, what="the entry replacing the link")
    assert entry.read_bytes() == expected_entry(f"{program.binary} --hidden")
    if target == "existing":
        assert victim.read_bytes() == b"the user's file"
    else:
        assert not victim.exists()
    assert sorted(p.name for p in entry.parent.iterdir()) == ["Dulvo Studio.desktop"]


@pytest.mark.parametrize("first", [True, False], ids=["first start", "later start"])
@pytest.mark.parametrize("kind", ["fifo", "link to /dev/zero"])
def test_a_fifo_or_device_at_the_entry_never_holds_the_start(program, dash, host, profile, kind, first):
    entry = entry_path(profile)
    entry.parent.mkdir(parents=True)
    if kind == "fifo":
        os.mkfifo(entry)
    else:
        entry.symlink_to("/dev/zero")
    if not first:
        profile.config_dir.mkdir(parents=True)
        (profile.config_dir / "autostart-set").write_bytes(b"1")
    start_dashboard(program, dash)
    item = host.wait_item()
    # Only its existence counts, so it is never opened: launch at login shows as on.
    assert check_state(item) == 1
    if first:
        wait_until(lambda: not entry.is_symlink() and entry.is_file(), timeout=10, what="the entry written")
        assert entry.read_bytes() == expected_entry(f"{program.binary} --hidden")
    else:
        assert entry.is_symlink() if kind != "fifo" else entry.is_fifo()


def test_a_link_planted_at_the_marker_counts_as_set_and_is_not_followed(program, dash, host, profile, tmp_path):
    profile.config_dir.mkdir(parents=True)
    victim = tmp_path / "victim"
    (profile.config_dir / "autostart-set").symlink_to(victim)
    start_dashboard(program, dash)
    item = host.wait_item()
    assert not victim.exists()
    assert not entry_path(profile).exists()
    assert check_state(item) == 0


def test_the_check_item_switches_it_off_and_on(program, dash, host, profile):
    start_dashboard(program, dash)
    item = host.wait_item()
    entry = entry_path(profile)
    assert entry.exists()

    item.click(AUTOSTART)
    wait_until(lambda: not entry.exists(), timeout=10, what="the entry being removed")
    wait_until(lambda: check_state(item) == 0, timeout=10, what="the check mark clearing")

    item.click(AUTOSTART)
    wait_until(entry.exists, timeout=10, what="the entry being written")
    wait_until(lambda: check_state(item) == 1, timeout=10, what="the check mark coming back")
    assert entry.read_bytes() == expected_entry(f"{program.binary} --hidden")


def test_a_later_start_leaves_it_off_when_the_user_switched_it_off(program, dash, host, profile):
    start_dashboard(program, dash)
    item = host.wait_item()
    item.click(AUTOSTART)
    wait_until(lambda: not entry_path(profile).exists(), timeout=10, what="the entry being removed")
    program.stop()

    program.start()
    dash.wait_for_load(timeout=30, after=program.started_at)
    program.wait_window()
    assert not entry_path(profile).exists()


def test_the_entry_starts_the_application_image_when_run_from_one(program, dash, host, profile):
    program.start(env={"APPIMAGE": "/tmp/Apps/Dulvo Studio-0.1.6.AppImage"})
    dash.wait_for_load(timeout=30, after=program.started_at)
    host.wait_item()
    assert entry_path(profile).read_bytes() == expected_entry('"/tmp/Apps/Dulvo Studio-0.1.6.AppImage" --hidden')
