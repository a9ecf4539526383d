"""The signed self-update end to end: the dashboard fixture serves the manifest and the package,
the program checks, downloads, verifies and prompts; the prompt is read and answered through the
accessibility bus; the image file named by APPIMAGE is what gets replaced, and the "new version"
is a small program that records the arguments it was started with."""

import http.server
import shutil
import signal
import threading
import time

import pytest

from fixture.dashboard import make_certificate
from support.desktop_peers import wait_until
from support.program import close_window
from support.updates import (MANIFEST_PATH, PROMPT_LATER, PROMPT_OK, PROMPT_TITLE, SigningKey, build_recorder,
                             dismiss_all, press, read_dialogs, serve_update, tar_gz,
                             titled_windows, wait_for_prompts)

pytestmark = pytest.mark.usefixtures("accessibility_bus")

FIRST_DELAY = 1
INTERVAL = 3
RESTART_STATUS = 2147483647 & 0xFF  # the restart exit code as a process status
QUIT = "إنهاء"  # the tray menu's quit item


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    root = tmp_path_factory.mktemp("keys")
    return SigningKey(root, "test"), SigningKey(root, "other")


@pytest.fixture(scope="module")
def recorder(tmp_path_factory):
    return build_recorder(tmp_path_factory.mktemp("recorder"))


class Updating:
    """The program started as an application image: APPIMAGE names a copy of the program."""

    def __init__(self, program, dash, key, tmp_path, binary, host):
        self.program, self.dash, self.key, self.host = program, dash, key, host
        self.image = tmp_path / "image" / "Dulvo_Studio.AppImage"
        self.image.parent.mkdir()
        shutil.copyfile(binary, self.image)
        self.image.chmod(0o751)
        self.old_image = self.image.read_bytes()
        self.record = tmp_path / "relaunched.args"

    def start(self, *args, interval=INTERVAL, first=FIRST_DELAY, extra=None):
        env = {"DULVO_TEST_UPDATER_PUBKEY": self.key.pubkey_text, "DULVO_TEST_FIRST_CHECK_DELAY": str(first),
               "DULVO_TEST_CHECK_INTERVAL": str(interval), "APPIMAGE": str(self.image),
               "DULVO_E2E_RECORD": str(self.record), **(extra or {})}
        # The accessibility bridge stays on: the prompt is read through it.
        self.program.start(*args, env=env, drop_env=("NO_AT_BRIDGE",))
        return self

    def quit_from_tray(self):
        self.host.wait_item().click(QUIT)

    def close_main(self):
        window = self.program.wait_window(timeout=30, mapped=True)
        close_window(self.program.display_env, window.id)

    def manifest_requests(self):
        return self.dash.requests(MANIFEST_PATH)

    def package_requests(self, path="/packages/new.AppImage"):
        return self.dash.requests(path)

    def relaunched_args(self):
        if not self.record.exists():
            return None
        return self.record.read_bytes().split(b"\0")[:-1]


@pytest.fixture
def updating(program, dash, keys, tmp_path, binary, host):
    return Updating(program, dash, keys[0], tmp_path, binary, host)


def test_no_content_means_no_download_and_the_next_check_one_interval_later(updating, dash):
    dash.route(MANIFEST_PATH, b"ignored body", status=204, content_type="application/json", agent=False)
    updating.start()
    started = updating.program.started_at
    first = dash.wait_for_request(MANIFEST_PATH, timeout=60)
    second = dash.wait_for_request(MANIFEST_PATH, timeout=60, after=first.time)
    assert first.time - started >= FIRST_DELAY
    assert second.time - first.time >= INTERVAL
    assert first.header("Accept") == "application/json"
    assert "dulvo-updater/" in (first.header("User-Agent") or "")
    assert [r for r in dash.requests() if r.path.startswith("/packages/")] == []
    assert read_dialogs(updating.program.display_env) == []


@pytest.mark.parametrize("ending", ["tray quit", "SIGTERM"])
def test_later_leaves_the_update_parked_and_exit_installs_it_without_a_restart(updating, dash, keys, recorder,
                                                                             ending):
    signature = keys[0].sign(recorder, trusted="timestamp:1700000000\tversion:0.2.0")
    serve_update(dash, "v0.2.0", recorder, signature)
    updating.start(interval=3600)
    prompt = wait_for_prompts(updating.program.display_env)[0]
    assert len(titled_windows(updating.program.display_env, PROMPT_TITLE)) == 1
    assert "يتوفر إصدار جديد (0.2.0) وقد تم تنزيله.\nهل تريد إعادة تشغيل التطبيق الآن لتثبيته؟" in prompt["labels"]
    assert sorted(prompt["buttons"]) == sorted([PROMPT_OK, PROMPT_LATER])
    download = updating.package_requests()[0]
    assert download.header("Accept") == "application/octet-stream"

    press(updating.program.display_env, PROMPT_LATER)
    wait_until(lambda: read_dialogs(updating.program.display_env) == [], timeout=20, what="the prompt closing")
    assert updating.image.read_bytes() == updating.old_image, "nothing is installed before the exit"
    assert updating.program.running()

    if ending == "tray quit":
        updating.quit_from_tray()
    else:  # a logout: the image kind, one rename, is installed all the same
        updating.program.signal(signal.SIGTERM)
    assert updating.program.wait_exit(timeout=60) == 0
    assert updating.image.read_bytes() == recorder
    assert updating.image.stat().st_mode & 0o7777 == 0o751
    assert not [p for p in updating.image.parent.iterdir() if p.name != updating.image.name]
    time.sleep(2)  # a relaunch would have written its record by now
    assert updating.relaunched_args() is None


def test_restart_now_installs_and_starts_the_image_again_with_the_same_arguments(updating, dash, keys, recorder):
    # The package as a gzip tar archive: the first entry named *.AppImage is the image.
    archive = tar_gz([("README", b"notes"), ("dir/Dulvo_Studio-0.2.0.AppImage", recorder),
                      ("second.AppImage", b"not this one")])
    serve_update(dash, "0.2.0", archive, keys[0].sign(archive, legacy=True))
    updating.start("--hidden", "an argument with blanks", interval=3600)
    wait_for_prompts(updating.program.display_env)
    press(updating.program.display_env, PROMPT_OK)
    assert updating.program.wait_exit(timeout=60) == RESTART_STATUS
    args = wait_until(updating.relaunched_args, timeout=30, what="the relaunch")
    assert args == [b"--hidden", b"an argument with blanks"]
    assert updating.image.read_bytes() == recorder
    assert updating.image.stat().st_mode & 0o7777 == 0o751


def test_every_cycle_prompts_again_and_the_first_acceptance_restarts(updating, dash, keys, recorder):
    serve_update(dash, "0.2.0", recorder, keys[0].sign(recorder))
    updating.start(interval=1)
    prompts = wait_for_prompts(updating.program.display_env, count=2)
    assert all(PROMPT_OK in p["buttons"] for p in prompts)
    assert len(titled_windows(updating.program.display_env, PROMPT_TITLE)) >= 2
    press(updating.program.display_env, PROMPT_OK)
    assert updating.program.wait_exit(timeout=60) == RESTART_STATUS
    assert wait_until(lambda: updating.relaunched_args() is not None, timeout=30, what="the relaunch")
    assert updating.relaunched_args() == []
    assert updating.image.read_bytes() == recorder


def test_a_server_whose_certificate_is_not_trusted_is_never_asked(updating, dash, tmp_path):
    stranger, _ = make_certificate(tmp_path / "stranger")
    updating.start(interval=1, extra={"DULVO_TEST_CA_FILE": str(stranger)})
    updating.program.wait_window(timeout=30, mapped=True)
    time.sleep(FIRST_DELAY + 5)  # several cycles' worth of time
    assert updating.program.running()
    assert updating.manifest_requests() == []


def _bad_offers(keys, recorder):
    other_key = keys[1]
    tampered = bytearray(recorder)
    tampered[len(tampered) // 2] ^= 0x01
    # version, package, signature, whether it is downloaded, the package's status
    return {
        "older version": ("0.1.5", recorder, keys[0].sign(recorder), False, 200),
        "equal version": ("0.1.6", recorder, keys[0].sign(recorder), False, 200),
        "another key": ("0.3.0", recorder, other_key.sign(recorder), True, 200),
        "signed for another version": ("0.3.0", recorder, keys[0].sign(recorder, "t:1\tversion:0.2.0"), True, 200),
        "tampered package": ("0.3.0", bytes(tampered), keys[0].sign(recorder), True, 200),
        "package not found": ("0.3.0", recorder, keys[0].sign(recorder), True, 404),
    }


@pytest.mark.parametrize("case", ["older version", "equal version", "another key", "signed for another version",
                                  "tampered package", "package not found"])
def test_refused_offers_install_nothing_and_keep_an_earlier_parked_update(updating, dash, keys, recorder, case):
    # A first cycle parks a good 0.2.0; the later cycles offer what must be refused.
    good = recorder + b"\0good"
    serve_update(dash, "0.2.0", good, keys[0].sign(good))
    updating.start(interval=2)
    wait_for_prompts(updating.program.display_env)
    press(updating.program.display_env, PROMPT_LATER)

    version, package, signature, downloads, status = _bad_offers(keys, recorder)[case]
    since = time.monotonic()
    serve_update(dash, version, package, signature, path="/packages/bad.AppImage", status=status)
    # Cycles run one after another: by the first check after the switch, every cycle of the good
    # offer has ended and shown its prompt. Those prompts are answered; the refused cycles follow.
    first = dash.wait_for_request(MANIFEST_PATH, timeout=30, after=since)
    dismiss_all(updating.program.display_env)
    second = dash.wait_for_request(MANIFEST_PATH, timeout=30, after=first.time)
    # The check after `second` begins once second's whole cycle has ended.
    dash.wait_for_request(MANIFEST_PATH, timeout=30, after=second.time)
    fetched = updating.package_requests("/packages/bad.AppImage")
    if downloads:
        assert [r for r in fetched if r.time > first.time], "the refused package was downloaded"
    else:
        assert fetched == [], "nothing older or equal is downloaded"
    assert read_dialogs(updating.program.display_env) == [], "a refused offer shows no prompt"
    assert updating.image.read_bytes() == updating.old_image

    updating.quit_from_tray()
    assert updating.program.wait_exit(timeout=60) == 0
    assert updating.image.read_bytes() == good, "the earlier parked update is the one installed"


@pytest.mark.parametrize("case", ["archive cut short", "archive without an image", "not an image"])
def test_a_failed_installation_puts_the_old_image_back(updating, dash, keys, recorder, case):
    archive = tar_gz([("Dulvo_Studio.AppImage", recorder * 50)])
    package = {"archive cut short": archive[: len(archive) // 2],
               "archive without an image": tar_gz([("Dulvo_Studio", recorder)]),
               "not an image": b"#!/bin/sh\necho not an image\n"}[case]
    serve_update(dash, "0.2.0", package, keys[0].sign(package))
    updating.start(interval=3600)
    wait_for_prompts(updating.program.display_env)
    press(updating.program.display_env, PROMPT_OK)
    # The installation failed: no restart, the program goes on with `quitting` set.
    wait_until(lambda: read_dialogs(updating.program.display_env) == [], timeout=20, what="the prompt closing")
    time.sleep(1)
    assert updating.program.running()
    assert updating.image.read_bytes() == updating.old_image
    assert updating.image.stat().st_mode & 0o7777 == 0o751
    assert sorted(p.name for p in updating.image.parent.iterdir()) == [updating.image.name]
    # `quitting` stays set: the close button now closes the window instead of hiding it.
    updating.close_main()
    wait_until(lambda: updating.program.find_windows() == [], timeout=20, what="window main being destroyed")
    assert updating.program.running()
    updating.quit_from_tray()
    assert updating.program.wait_exit(timeout=60) == 0
    assert updating.relaunched_args() is None


class _PlainHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802 - http.server's naming
        self.server.paths.append(self.path)
        body = b"<!doctype html><title>Dashboard</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def test_an_http_dashboard_origin_is_never_checked(updating):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _PlainHandler)
    server.paths = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        origin = f"http://127.0.0.1:{server.server_address[1]}"
        updating.start(interval=1, extra={"DULVO_TEST_DASHBOARD_ORIGIN": origin})
        updating.program.wait_window(timeout=30, mapped=True)
        time.sleep(FIRST_DELAY + 3 * 1 + 2)  # several cycles' worth of time
        assert updating.program.running()
        assert MANIFEST_PATH not in server.paths
    finally:
        server.shutdown()
