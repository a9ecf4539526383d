"""Updates that cannot hurt: only https is fetched (every redirect hop included), bodies are
bounded, the package never lands in memory whole, an update that cannot be installed is not
downloaded, and the image path holds a whole image at every instant of an installation, also when
the process is killed during it."""

import http.server
import os
import signal
import threading
import time

import pytest

from support.desktop_peers import wait_until
from support.program import Program
from support.updates import (MANIFEST_PATH, PROMPT_LATER, PROMPT_OK, SigningKey, build_recorder, manifest, press,
                             read_dialogs, serve_update, tar_gz, wait_for_prompts)

pytestmark = pytest.mark.usefixtures("accessibility_bus")

QUIT = "إنهاء"  # the tray menu's quit item


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    return SigningKey(tmp_path_factory.mktemp("keys"), "test")


@pytest.fixture(scope="module")
def recorder(tmp_path_factory):
    return build_recorder(tmp_path_factory.mktemp("recorder"))


class _Plain(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802 - http.server's naming
        self.server.paths.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


@pytest.fixture
def plain():
    """A plain-http server that records every path asked of it."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Plain)
    server.paths = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    server.origin = f"http://127.0.0.1:{server.server_address[1]}"
    yield server
    server.shutdown()


class Image:
    """The program started as an application image whose file is a copy of the program."""

    def __init__(self, program, binary, key, directory):
        self.program, self.key = program, key
        directory.mkdir()
        self.dir = directory
        self.path = directory / "Dulvo_Studio.AppImage"
        self.path.write_bytes(binary.read_bytes())
        self.path.chmod(0o755)
        self.old = self.path.read_bytes()
        self.tmp = directory.parent / "tmp"  # the program's TMPDIR
        self.tmp.mkdir()

    def start(self, interval=3600, appimage=True, first=1):
        self.program.start(env=self.env(interval, appimage, first),
                           drop_env=("NO_AT_BRIDGE",) + (() if appimage else ("APPIMAGE",)))
        return self

    def env(self, interval=3600, appimage=True, first=1):
        env = {"DULVO_TEST_UPDATER_PUBKEY": self.key.pubkey_text, "DULVO_TEST_FIRST_CHECK_DELAY": str(first),
               "DULVO_TEST_CHECK_INTERVAL": str(interval), "DULVO_E2E_RECORD": str(self.dir.parent / "record"),
               "TMPDIR": str(self.tmp)}
        if appimage:
            env["APPIMAGE"] = str(self.path)
        return env

    def others(self):
        return sorted(p.name for p in self.dir.iterdir() if p.name != self.path.name)

    def parked(self):
        """The private directory an update is parked in, once there is one."""
        found = [self.dir / name for name in self.others() if name.startswith(".Dulvo_Studio.AppImage.update-")]
        return found[0] if len(found) == 1 else None

    def reset(self):
        """The old image back in place, for another run."""
        self.path.write_bytes(self.old)
        self.path.chmod(0o755)


@pytest.fixture
def image(program, binary, key, tmp_path):
    return Image(program, binary, key, tmp_path / "apps")


def wait_cycles(dash, count, timeout=60):
    wait_until(lambda: len(dash.requests(MANIFEST_PATH)) >= count, timeout=timeout, what=f"{count} update checks")


@pytest.mark.parametrize("case", ["plain package address", "package redirected to http",
                                  "manifest redirected to http"])
def test_nothing_is_fetched_but_over_https(image, dash, key, recorder, plain, case):
    signature = key.sign(recorder)
    if case == "plain package address":
        dash.route(MANIFEST_PATH, manifest("0.2.0", plain.origin + "/new.AppImage", signature),
                   content_type="application/json", agent=False)
    elif case == "package redirected to http":
        serve_update(dash, "0.2.0", recorder, signature)
        dash.route("/packages/new.AppImage", b"", status=302, headers={"Location": plain.origin + "/new.AppImage"},
                   agent=False)
    else:
        dash.route(MANIFEST_PATH, b"", status=302, headers={"Location": plain.origin + MANIFEST_PATH}, agent=False)
    image.start(interval=1)
    wait_cycles(dash, 3)
    assert plain.paths == [], "a plain-http address was asked for"
    assert read_dialogs(image.program.display_env) == [], "nothing fetched over http is offered"
    assert image.program.running()
    assert image.path.read_bytes() == image.old
    assert image.others() == [], "a failed download leaves no file beside the image"


def test_a_redirect_that_stays_https_is_followed(image, dash, key, recorder):
    serve_update(dash, "0.2.0", recorder, key.sign(recorder), path="/packages/moved.AppImage")
    dash.route("/packages/new.AppImage", b"", status=301, headers={"Location": "/packages/moved.AppImage"},
               agent=False)
    dash.route(MANIFEST_PATH, manifest("0.2.0", dash.url("/packages/new.AppImage"), key.sign(recorder)),
               content_type="application/json", agent=False)
    image.start()
    wait_for_prompts(image.program.display_env)
    assert dash.requests("/packages/new.AppImage") and dash.requests("/packages/moved.AppImage")


def test_an_endless_manifest_is_cut_at_its_bound_and_the_loop_goes_on(image, dash):
    dash.route(MANIFEST_PATH, b"[" * 65536, content_type="application/json", agent=False, endless=True)
    image.start(interval=1)
    wait_cycles(dash, 2)
    first = dash.requests(MANIFEST_PATH)[0]
    # The reader stops at 1 MiB; the rest is what the sockets' buffers took.
    assert first.sent < 32 * 1024 * 1024, f"{first.sent} bytes of manifest were taken"
    assert image.program.running()


def test_a_package_announced_past_the_bound_is_not_read(image, dash, key, recorder):
    serve_update(dash, "0.2.0", recorder, key.sign(recorder))
    dash.route("/packages/new.AppImage", None, content_type="application/octet-stream", agent=False, endless=True,
               headers={"Content-Length": str(3 << 30)})
    image.start(interval=1)
    wait_until(lambda: len(dash.requests("/packages/new.AppImage")) >= 2, timeout=60, what="two downloads")
    first = dash.requests("/packages/new.AppImage")[0]
    assert first.sent < 32 * 1024 * 1024, f"{first.sent} bytes of the package were taken"
    assert read_dialogs(image.program.display_env) == []
    assert image.others() == []


def test_without_an_image_file_nothing_is_downloaded_or_offered(image, dash, key, recorder):
    serve_update(dash, "0.2.0", recorder, key.sign(recorder))
    image.start(interval=1, appimage=False)
    wait_cycles(dash, 3)
    assert dash.requests("/packages/new.AppImage") == []
    assert read_dialogs(image.program.display_env) == []


def test_the_package_is_parked_in_a_private_directory_beside_the_image(image, dash, key, recorder):
    package = recorder + os.urandom(48 << 20)
    serve_update(dash, "0.2.0", package, key.sign(package))
    image.start()
    wait_for_prompts(image.program.display_env)
    parked = [image.dir / name for name in image.others()]
    assert len(parked) == 1 and parked[0].name.startswith(".Dulvo_Studio.AppImage.update-")
    assert parked[0].stat().st_mode & 0o777 == 0o700
    assert (parked[0] / "package").read_bytes() == package
    assert image.path.read_bytes() == image.old, "nothing is installed before the answer"


def test_a_symlinked_image_is_replaced_through_its_link(program, binary, key, recorder, dash, host, tmp_path):
    real = Image(program, binary, key, tmp_path / "store")
    link_dir = tmp_path / "apps"
    link_dir.mkdir()
    link = link_dir / "Dulvo Studio.AppImage"
    link.symlink_to(real.path)
    serve_update(dash, "0.2.0", recorder, key.sign(recorder))
    program.start(env={"DULVO_TEST_UPDATER_PUBKEY": key.pubkey_text, "DULVO_TEST_FIRST_CHECK_DELAY": "1",
                       "DULVO_TEST_CHECK_INTERVAL": "3600", "APPIMAGE": str(link)}, drop_env=("NO_AT_BRIDGE",))
    wait_for_prompts(program.display_env)
    press(program.display_env, PROMPT_LATER)
    host.wait_item().click(QUIT)
    assert program.wait_exit(timeout=60) == 0
    assert link.is_symlink() and os.readlink(link) == str(real.path)
    assert real.path.read_bytes() == recorder
    assert real.path.stat().st_mode & 0o777 == 0o755
    assert real.others() == [] and sorted(p.name for p in link_dir.iterdir()) == [link.name]


def start_unpacking(image):
    """Starts the program, accepts the prompt, and waits until the new image is being unpacked
    beside the old one: the installation is under way and the rename still to come."""
    image.start()
    wait_for_prompts(image.program.display_env)
    press(image.program.display_env, PROMPT_OK)
    wait_until(lambda: image.parked() is not None and (image.parked() / "image").exists()
               and (image.parked() / "image").stat().st_size > 0, timeout=60, interval=0.005,
               what="the new image being unpacked")
    assert image.path.read_bytes() == image.old, "the rename came before the unpacking was seen"


def test_a_process_killed_during_an_installation_leaves_a_whole_image(image, dash, key, recorder):
    # A large archive makes the installation take a while: the unpacking is what gets cut.
    new = recorder + os.urandom(96 << 20)
    archive = tar_gz([("Dulvo_Studio-0.2.0.AppImage", new)])
    serve_update(dash, "0.2.0", archive, key.sign(archive))

    # Killed before the rename, while the new image is being unpacked: the old image stays.
    start_unpacking(image)
    os.killpg(image.program.proc.pid, signal.SIGKILL)
    assert image.program.proc.wait(30) == -signal.SIGKILL
    image.program.stop()
    assert image.path.read_bytes() == image.old, "killed before the rename: not the old image"
    assert image.others(), "the killed installation left its folder (removed at the next start)"

    # Killed right after the rename (the image file's inode changes with it): the new image is whole.
    # The process may end on its own first (the restart follows the rename closely): tried again then.
    old_inode = image.path.stat().st_ino
    for _ in range(5):
        image.start()
        wait_for_prompts(image.program.display_env)
        press(image.program.display_env, PROMPT_OK)
        deadline = time.monotonic() + 120
        while image.path.stat().st_ino == old_inode and time.monotonic() < deadline:
            pass
        try:
            os.killpg(image.program.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        status = image.program.proc.wait(30)
        image.program.stop()
        assert image.path.read_bytes() == new, "killed after the rename: not the new image"
        if status == -signal.SIGKILL:
            break
        image.reset()
        old_inode = image.path.stat().st_ino
    else:
        raise AssertionError("no kill landed after the rename in five tries")

    # The next start removes what the killed installations left beside the image.
    dash.route(MANIFEST_PATH, b"", status=204, content_type="application/json", agent=False)
    image.reset()
    image.start()
    image.program.wait_window(timeout=60, mapped=True)
    wait_until(lambda: image.others() == [], timeout=30, what="the leftovers being removed")


def test_quitting_during_an_installation_waits_for_it(image, dash, key, recorder, host):
    new = recorder + os.urandom(96 << 20)
    archive = tar_gz([("Dulvo_Studio-0.2.0.AppImage", new)])
    serve_update(dash, "0.2.0", archive, key.sign(archive))
    start_unpacking(image)
    host.wait_item().click(QUIT)  # while the accepted update is being installed
    # The quit came first: the program ends with the quit's status 0, not the restart's 255, which
    # would mean the installation had finished before the quit was taken.
    assert image.program.wait_exit(timeout=120) == 0
    assert image.path.read_bytes() == new, "the exit cut the installation short"
    assert image.others() == []


def plant(folder, name, uid=None, size=1 << 20):
    """A leftover folder with a package in it, owned by `uid` (this user's when None)."""
    path = folder / name
    path.mkdir(mode=0o700)
    (path / "package").write_bytes(os.urandom(size))
    if uid is not None:
        for p in (path / "package", path):
            os.chown(p, uid, uid)
    return path


OTHER_UID = 65534


def test_leftovers_of_this_user_are_removed_at_start_and_no_one_elses(image, dash):
    dash.route(MANIFEST_PATH, b"", status=204, content_type="application/json", agent=False)
    ours = [plant(image.dir, ".Dulvo_Studio.AppImage.update-a1B2c3"), plant(image.tmp, "dulvo-update-Q9w8e7"),
            plant(image.tmp, "dulvo-update-rpm123")]
    theirs = [plant(image.dir, ".Dulvo_Studio.AppImage.update-other0", uid=OTHER_UID),
              plant(image.tmp, "dulvo-update-other0", uid=OTHER_UID)]
    image.start()
    image.program.wait_window(timeout=60, mapped=True)
    wait_until(lambda: not any(p.exists() for p in ours), timeout=30, what="this user's leftovers being removed")
    for p in theirs:
        assert (p / "package").exists(), f"another user's {p.name} was removed"
    assert image.program.running()


def test_a_second_instance_without_a_session_bus_keeps_the_running_ones_parked_package(image, dash, key, recorder,
                                                                                        host, x_display, tmp_path):
    serve_update(dash, "0.2.0", recorder, key.sign(recorder))
    image.start()
    wait_for_prompts(image.program.display_env)
    press(image.program.display_env, PROMPT_LATER)
    parked = image.parked()
    assert parked is not None and (parked / "package").read_bytes() == recorder
    left = plant(image.tmp, "dulvo-update-Z1x2c3")
    # Without a bus the second launch cannot hand over: it runs as an instance of its own and
    # cleans up at its start, with the same image and temporary folder.
    second = Program(image.program.binary, image.program.profile, x_display.env(), tmp_path / "second",
                     base_env=dict(image.program.base_env))
    try:
        second.start(env={**image.env(first=3600), "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus-here"})
        second.wait_window(timeout=60, mapped=True)
        wait_until(lambda: not left.exists(), timeout=30, what="the second instance's clean-up")
        assert (parked / "package").read_bytes() == recorder, "the running instance's parked package was removed"
    finally:
        second.stop()
    # And the first instance still installs it at its exit.
    host.wait_item().click(QUIT)
    assert image.program.wait_exit(timeout=60) == 0
    assert image.path.read_bytes() == recorder
    assert image.others() == []


def test_termination_signals_during_the_image_writing_end_the_program_after_it(image, dash, key, recorder):
    new = recorder + os.urandom(96 << 20)
    archive = tar_gz([("Dulvo_Studio-0.2.0.AppImage", new)])
    serve_update(dash, "0.2.0", archive, key.sign(archive))
    image.start()
    wait_for_prompts(image.program.display_env)
    press(image.program.display_env, PROMPT_OK)
    # The new image is being unpacked beside the old one.
    wait_until(lambda: any((image.dir / name / "image").exists() for name in image.others()), timeout=60,
               what="the unpacking under way")
    image.program.signal(signal.SIGTERM)  # the orderly exit, which waits for the installation
    time.sleep(0.05)  # two signals sent at once may be one for the kernel
    image.program.signal(signal.SIGTERM)  # and the end at once, which waits only for the writing
    assert image.program.wait_exit(timeout=120) == -signal.SIGTERM
    assert image.path.read_bytes() == new, "the signal cut the image writing short"
