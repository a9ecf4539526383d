"""The self-update of the Debian package: the program of a package made by `cpack -G DEB` records
the deb kind, takes the manifest's deb entry, and installs the package through `pkexec dpkg -i`
(a PATH shim here, which first tries to change the file it is given, then records its arguments
and keeps a copy of what it reads; or one that never ends, as an authorisation nobody answers).
Without pkexec nothing is downloaded or offered; at the session's end (a termination signal)
pkexec is never started, and an exit that waits for it ends at a signal. The package's relations:
what the program cannot start without is a dependency."""

import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

from support.desktop_peers import wait_until
from support.program import Program
from support.updates import (MANIFEST_PATH, PROMPT_LATER, PROMPT_OK, SigningKey, press,
                             read_dialogs, wait_for_prompts)

pytestmark = pytest.mark.usefixtures("accessibility_bus")

PKEXEC_SHIM = """#!/bin/sh
printf '%s\\n' "$@" > "$DULVO_E2E_PKEXEC_LOG.tmp"
# Any process of the user trying to have root install something else than what was verified.
printf 'evil' 2>/dev/null > "$3"
printf 'evil' 2>/dev/null >> "$3"
dd if=/dev/zero of="$3" bs=1 count=8 conv=notrunc 2>/dev/null
cat "$3" > "$DULVO_E2E_PKEXEC_LOG.package"
mv "$DULVO_E2E_PKEXEC_LOG.tmp" "$DULVO_E2E_PKEXEC_LOG"
"""

# An authorisation prompt that nobody answers: pkexec never returns.
HANGING_PKEXEC_SHIM = """#!/bin/sh
printf '%s\\n' "$@" > "$DULVO_E2E_PKEXEC_LOG.started"
exec sleep 600
"""


@pytest.fixture(scope="module")
def deb(binary, tmp_path_factory):
    """The Debian package of the build's install tree and its program, unpacked."""
    out = tmp_path_factory.mktemp("deb")
    subprocess.run(["cpack", "-G", "DEB", "-D", "DULVO_TEST_PACKAGE=ON", "-B", str(out)], cwd=binary.parent,
                   check=True, capture_output=True, timeout=300)
    package = next(out.glob("dulvo-studio_*.deb"))
    tree = out / "tree"
    subprocess.run(["dpkg-deb", "-x", str(package), str(tree)], check=True, timeout=120)
    return package, tree / "usr" / "bin" / "dulvo-studio"


def test_cpack_refuses_a_test_build(binary, tmp_path):
    out = subprocess.run(["cpack", "-G", "DEB", "-B", str(tmp_path / "out")], cwd=binary.parent,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode != 0
    assert "This is a test build (DULVO_TEST_BUILD=ON)" in out.stdout + out.stderr
    assert not list(tmp_path.glob("out/*.deb"))


def control_field(package, name):
    out = subprocess.run(["dpkg-deb", "-f", str(package), name], check=True, capture_output=True, text=True,
                         timeout=60)
    return [relation.strip() for relation in out.stdout.split(",") if relation.strip()]


def test_the_package_depends_on_a_tray_indicator_and_recommends_the_launcher_badge(deb):
    # The program stops at start without an indicator library, so an install without
    # recommendations must bring one; without libunity there is only no badge.
    depends = control_field(deb[0], "Depends")
    assert "libayatana-appindicator3-1 | libappindicator3-1" in depends
    assert any(relation.startswith("libgtk-3-0") for relation in depends), "dpkg-shlibdeps' share is kept"
    assert control_field(deb[0], "Recommends") == ["libunity9"]


@pytest.fixture
def deb_program(deb, x_display, dash, certificate, profile, tmp_path, request):
    shim_dir = tmp_path / "shims"
    shim_dir.mkdir()
    param = getattr(request, "param", {})
    if not param.get("no_pkexec"):
        (shim_dir / "pkexec").write_text(HANGING_PKEXEC_SHIM if param.get("hanging") else PKEXEC_SHIM)
        (shim_dir / "pkexec").chmod(0o755)
    key = SigningKey(tmp_path / "keys", "test")
    (tmp_path / "tmp").mkdir()
    p = Program(deb[1], profile, x_display.env(), tmp_path / "run",
                base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(certificate[0]),
                          "TMPDIR": str(tmp_path / "tmp"),
                          "DULVO_TEST_UPDATER_PUBKEY": key.pubkey_text, "DULVO_TEST_FIRST_CHECK_DELAY": "1",
                          "DULVO_TEST_CHECK_INTERVAL": "3600",
                          "DULVO_E2E_PKEXEC_LOG": str(tmp_path / "pkexec.log"),
                          "PATH": f"{shim_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"})
    yield p, key, tmp_path / "pkexec.log"
    p.stop()


def serve_deb(dash, key, package_bytes):
    dash.route("/packages/new.deb", package_bytes, content_type="application/octet-stream", agent=False)
    dash.route("/packages/new.AppImage", b"\x7fELF decoy", content_type="application/octet-stream", agent=False)
    body = {"version": "0.2.0", "platforms": {
        "linux-x86_64-appimage": {"url": dash.url("/packages/new.AppImage"), "signature": key.sign(b"\x7fELF decoy")},
        "linux-x86_64-deb": {"url": dash.url("/packages/new.deb"), "signature": key.sign(package_bytes)}}}
    dash.route(MANIFEST_PATH, json.dumps(body).encode(), content_type="application/json", agent=False)


def pkexec_call(log):
    lines = pathlib.Path(log).read_text().splitlines()
    return lines, pathlib.Path(str(log) + ".package").read_bytes()


def test_later_then_quit_installs_the_deb_through_pkexec_dpkg(deb, deb_program, dash, host):
    program, key, log = deb_program
    package_bytes = deb[0].read_bytes()
    serve_deb(dash, key, package_bytes)
    program.start(drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    assert dash.requests("/packages/new.AppImage") == [], "the deb program takes the deb entry"
    press(program.display_env, PROMPT_LATER)
    time.sleep(1)
    assert not log.exists(), "nothing is installed before the exit"

    host.wait_item().click("إنهاء")  # the tray's quit item
    assert program.wait_exit(timeout=60) == 0
    args, given = pkexec_call(log)
    assert args == ["dpkg", "-i", "/proc/self/fd/0"], "the package travels as pkexec's standard input"
    assert given == package_bytes, "the package tool reads exactly the verified bytes"


def test_restart_now_installs_the_deb_and_starts_the_program_again(deb, deb_program, dash):
    program, key, log = deb_program
    package_bytes = deb[0].read_bytes()
    serve_deb(dash, key, package_bytes)
    program.start("--hidden", drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    press(program.display_env, PROMPT_OK)
    assert program.wait_exit(timeout=60) == 2147483647 & 0xFF
    ended = time.monotonic()
    assert pkexec_call(log)[0][:2] == ["dpkg", "-i"]
    # The relaunched program (the package's file, with --hidden) checks for updates in turn.
    dash.wait_for_request(MANIFEST_PATH, timeout=60, after=ended)


@pytest.mark.parametrize("deb_program", [{"no_pkexec": True}], indirect=True)
def test_without_pkexec_nothing_is_downloaded_or_offered(deb, deb_program, dash):
    program, key, log = deb_program
    if any((pathlib.Path(d) / "pkexec").exists() for d in os.environ.get("PATH", "").split(":") if d):
        pytest.skip("this machine has a pkexec of its own")
    serve_deb(dash, key, deb[0].read_bytes())
    program.start()
    dash.wait_for_request(MANIFEST_PATH, timeout=60)
    time.sleep(3)
    assert dash.requests("/packages/new.deb") == [], "an update that cannot be installed is not downloaded"
    assert read_dialogs(program.display_env) == [], "and not offered"
    assert program.running()


def plant(folder, name, uid=None):
    """A leftover download folder with a partial package, owned by `uid` (this user's when None)."""
    path = folder / name
    path.mkdir(mode=0o700)
    (path / "package").write_bytes(os.urandom(1 << 20))
    if uid is not None:
        for p in (path / "package", path):
            os.chown(p, uid, uid)
    return path


def test_download_leftovers_are_removed_at_start_but_not_a_running_instances_package(deb, deb_program, dash,
                                                                                      host, x_display, tmp_path):
    program, key, log = deb_program
    tmp = tmp_path / "tmp"
    package_bytes = deb[0].read_bytes()
    serve_deb(dash, key, package_bytes)
    ours = plant(tmp, "dulvo-update-a1B2c3")
    theirs = plant(tmp, "dulvo-update-other0", uid=65534)
    program.start(drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    assert not ours.exists(), "this user's interrupted download was left at start"
    assert (theirs / "package").exists(), "another user's folder was removed"
    press(program.display_env, PROMPT_LATER)
    parked = [p for p in tmp.iterdir() if p.name.startswith("dulvo-update-") and p != theirs]
    assert len(parked) == 1 and (parked[0] / "package").read_bytes() == package_bytes

    # Without a session bus a second launch runs as an instance of its own and cleans up at start.
    left = plant(tmp, "dulvo-update-Z1x2c3")
    second = Program(deb[1], program.profile, x_display.env(), tmp_path / "second", base_env=dict(program.base_env))
    try:
        second.start(env={"DULVO_TEST_FIRST_CHECK_DELAY": "3600",
                          "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus-here"})
        second.wait_window(timeout=60, mapped=True)
        deadline = time.monotonic() + 30
        while left.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert not left.exists(), "the second instance did not clean up"
        assert (parked[0] / "package").read_bytes() == package_bytes, "the running instance's package was removed"
    finally:
        second.stop()
    host.wait_item().click("إنهاء")  # the tray's quit item
    assert program.wait_exit(timeout=60) == 0
    assert pkexec_call(log)[1] == package_bytes
    assert not parked[0].exists()


def test_a_termination_signal_exits_without_pkexec_and_the_next_start_offers_the_update_again(deb, deb_program,
                                                                                           dash):
    program, key, log = deb_program
    serve_deb(dash, key, deb[0].read_bytes())
    program.start(drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    press(program.display_env, PROMPT_LATER)
    time.sleep(1)

    program.signal(signal.SIGTERM)  # a logout: nobody is there to authorise an installation
    assert program.wait_exit(timeout=60) == 0
    time.sleep(1)
    assert not log.exists() and not pathlib.Path(str(log) + ".tmp").exists(), "pkexec was started"

    program.start(drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    assert len(dash.requests("/packages/new.deb")) == 2


@pytest.mark.parametrize("deb_program", [{"hanging": True}], indirect=True)
def test_an_exit_waiting_for_pkexec_ends_at_once_at_a_termination_signal(deb, deb_program, dash, host):
    program, key, log = deb_program
    started = pathlib.Path(str(log) + ".started")
    serve_deb(dash, key, deb[0].read_bytes())
    program.start(drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    press(program.display_env, PROMPT_LATER)
    time.sleep(1)
    host.wait_item().click("إنهاء")  # the tray's quit: the exit hands the package to pkexec
    wait_until(started.exists, timeout=60, what="pkexec started by the exit")
    time.sleep(1)
    assert program.running(), "the exit waits for pkexec"

    program.signal(signal.SIGTERM)
    # At once, by the signal's default action: well before the few seconds that a first signal
    # is given when no exit is under way.
    assert program.wait_exit(timeout=4) == -signal.SIGTERM


@pytest.mark.parametrize("deb_program", [{"hanging": True}], indirect=True)
def test_a_termination_signal_does_not_wait_for_an_accepted_installation_in_pkexec(deb, deb_program, dash):
    program, key, log = deb_program
    started = pathlib.Path(str(log) + ".started")
    serve_deb(dash, key, deb[0].read_bytes())
    program.start(drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    press(program.display_env, PROMPT_OK)  # the installation runs on; pkexec waits for an answer
    wait_until(started.exists, timeout=60, what="pkexec started by the accepted prompt")
    time.sleep(1)
    assert program.running()

    program.signal(signal.SIGTERM)
    # The orderly exit, which leaves the installer to go on by itself.
    assert program.wait_exit(timeout=30) == 0
