"""One instance per session: a second launch hands its arguments to the running program over the
session bus and exits 0; the running program brings its window forward unless `--hidden` came."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import start_dashboard
from support.desktop_peers import bus_connection, name_has_owner, stop_peer, wait_until
from support.program import Program, assert_stays_unmapped, window_info
from support.startup_notification import StartupListener

BUS_NAME = "art.dulvopelke.studio.SingleInstance"
OBJECT_PATH = "/art/dulvopelke/studio/SingleInstance"
SQUATTER = pathlib.Path(__file__).resolve().parent / "support" / "name_squatter.py"
FATAL = ("failed to start Dulvo Studio: facility single-instance failed to initialise: "
         "failed to forward arguments to the running instance: ")


def active_window(display_env):
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env={**os.environ, **display_env},
                         capture_output=True, text=True, timeout=10).stdout
    try:
        return int(out.rsplit(" ", 1)[-1], 16)
    except ValueError:
        return None


def stacking_top(display_env):
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env={**os.environ, **display_env},
                         capture_output=True, text=True, timeout=10).stdout
    ids = [int(part.strip().rstrip(","), 16) for part in out.split("#", 1)[-1].split(",") if part.strip()]
    return ids[-1] if ids else None


def titled_windows(display_env):
    """The windows titled like the program's that the window manager manages (shown at least once):
    an unmanaged tray fallback window of the indicator does not count."""
    out = subprocess.run(["xdotool", "search", "--all", "--name", "^Dulvo Studio$"],
                         env={**os.environ, **display_env}, capture_output=True, text=True, timeout=10)
    listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env={**os.environ, **display_env},
                            capture_output=True, text=True, timeout=10).stdout
    managed = {int(part.strip().rstrip(","), 16) for part in listed.split("#", 1)[-1].split(",")
               if part.strip().startswith("0x")}
    return [int(w) for w in out.stdout.split() if int(w) in managed]


def second_launch(program, *args, cwd=None, env=None, timeout=30):
    """Runs the binary once more in the running program's environment; returns (code, stderr)."""
    done = subprocess.run([program.binary, *args], env=program.environment(env), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, cwd=cwd or str(program.profile.home))
    return done.returncode, done.stderr.decode(errors="replace")


@pytest.fixture
def hidden_program(program, dash):
    """The program started with `--hidden`, its dashboard loaded, its window unmapped."""
    start_dashboard(program, dash, "--hidden")
    window = program.wait_window(mapped=False)
    assert not window.mapped
    return program, window


def test_a_plain_second_launch_maps_raises_and_focuses_the_hidden_window(hidden_program):
    program, window = hidden_program
    env = program.display_env
    code, err = second_launch(program)
    assert (code, err) == (0, "")
    wait_until(lambda: window_info(env, window.id).mapped, timeout=20, what="the window being mapped")
    wait_until(lambda: active_window(env) == window.id, timeout=20, what="the window becoming active")
    assert stacking_top(env) == window.id
    # The second process made no window of its own, and the first keeps running.
    assert titled_windows(env) == [window.id]
    assert program.running()


FLOOD = pathlib.Path(__file__).resolve().parents[2] / "bench" / "handoff" / "flood.py"


def test_a_burst_of_launches_brings_the_window_forward_once_and_the_page_keeps_answering(hidden_program, dash):
    program, window = hidden_program
    env = program.display_env
    done = subprocess.run(["/usr/bin/python3", str(FLOOD), program.environment()["DBUS_SESSION_BUS_ADDRESS"], "2000",
                           program.binary], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout.split()[1] == "0", done.stdout + done.stderr
    wait_until(lambda: window_info(env, window.id).mapped, timeout=20, what="the window being mapped")
    wait_until(lambda: active_window(env) == window.id, timeout=20, what="the window becoming active")
    assert titled_windows(env) == [window.id]
    assert dash.eval('window.__DULVO_IPC__.invoke("set_badge", {count: 0})') is None
    assert program.running()


def test_a_second_launch_with_hidden_leaves_the_window_alone(hidden_program):
    program, window = hidden_program
    code, err = second_launch(program, "--hidden")
    assert (code, err) == (0, "")
    # The reply came after the callback had run; a focus it asked for would show within moments.
    assert_stays_unmapped(program.display_env, window.id)
    assert program.running()


def test_a_second_launch_without_a_display_still_hands_over(hidden_program):
    """The hand-off is decided before GTK starts, so a launch without a display (a link opened
    from a terminal outside the graphical session, say) reaches the running program instead of
    stopping with GTK's message; a first start without a display still stops (test_fatal)."""
    program, window = hidden_program
    done = subprocess.run([program.binary], env=program.environment(drop=("DISPLAY", "WAYLAND_DISPLAY")),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30, cwd=str(program.profile.home))
    assert (done.returncode, done.stderr) == (0, b""), done.stderr.decode(errors="replace")
    wait_until(lambda: window_info(program.display_env, window.id).mapped, timeout=20,
               what="the window being mapped")
    assert program.running()


@pytest.mark.parametrize("args,cwd_name", [
    ([b"\xff\xfe-not-utf8"], None),
    ([b""], None),
    ([b"x" * 100000], None),
    ([b"dulvostudio://auth?code=1", b"two"], None),
    ([], b"dir-\xff\xc3"),
], ids=["invalid-utf8", "empty", "very-long", "two-arguments", "invalid-utf8-cwd"])
def test_any_bytes_in_arguments_or_directory_are_handed_over(hidden_program, tmp_path, args, cwd_name):
    program, window = hidden_program
    cwd = None
    if cwd_name is not None:
        cwd = os.path.join(os.fsencode(str(tmp_path)), cwd_name)
        os.mkdir(cwd)
    code, err = second_launch(program, *args, cwd=cwd)
    assert (code, err) == (0, "")
    wait_until(lambda: window_info(program.display_env, window.id).mapped, timeout=20,
               what="the window being mapped")
    assert program.running()


def test_two_launches_at_the_same_moment_make_one_instance(binary, x_display, dash, certificate, profile,
                                                           tmp_path):
    first = Program(binary, profile, x_display.env(), tmp_path / "a",
                    base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(certificate[0])})
    second = Program(binary, profile, x_display.env(), tmp_path / "b",
                     base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(certificate[0])})
    try:
        first.start()
        second.start()
        # One of them hands off and ends with 0; the other is the instance.
        ended = wait_until(lambda: [p for p in (first, second) if not p.running()], timeout=30,
                           what="one launch ending")
        assert len(ended) == 1
        assert ended[0].proc.returncode == 0, ended[0].stderr()
        survivor = second if ended[0] is first else first
        window = survivor.wait_window(timeout=30)
        time.sleep(1.0)  # a second window would have had time to appear next to the first
        assert titled_windows(x_display.env()) == [window.id]
        assert survivor.running()
    finally:
        first.stop()
        second.stop()


def test_a_peer_holding_the_name_that_refuses_the_call_stops_the_launch(program, tmp_path):
    ready = tmp_path / "squatter-ready"
    peer = subprocess.Popen(["/usr/bin/python3", str(SQUATTER), BUS_NAME, OBJECT_PATH, str(ready)],
                            stdout=subprocess.DEVNULL, stderr=open(tmp_path / "squatter.log", "wb"),
                            start_new_session=True)
    try:
        wait_until(ready.exists, timeout=20, what="the squatter owning the name")
        program.start()
        assert program.wait_exit(timeout=30) == 1
        assert program.stderr() == (FATAL + "GDBus.Error:org.example.Squatter.Refused: not today\n")
        assert titled_windows(program.display_env) == []
    finally:
        stop_peer(peer)


PERMISSIVE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""
OTHER_UID = 65534  # nobody


def test_a_name_owned_by_another_user_gets_nothing_and_the_launch_stops(program, tmp_path):
    """A bus that lets every user connect and own names: another user's peer holds the name first.
    The launch sends it nothing (its arguments may hold a sign-in link) and stops."""
    if os.geteuid() != 0:
        pytest.skip("running a peer under another user needs root")
    # A folder the other user can reach: the bus socket and the peer's ready mark live there.
    shared = pathlib.Path(tempfile.mkdtemp(prefix="dulvo-shared-bus-"))
    shared.chmod(0o777)
    config = shared / "bus.conf"
    config.write_text(PERMISSIVE_BUS.format(socket=shared / "bus"))
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    peer = None
    try:
        address = bus.stdout.readline().decode().strip()
        assert address, "dbus-daemon did not start"
        ready = shared / "ready"
        peer = subprocess.Popen(["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}", "--clear-groups",
                                 "/usr/bin/python3", str(SQUATTER), BUS_NAME, OBJECT_PATH, str(ready)],
                                env={"PATH": "/usr/bin:/bin", "HOME": str(shared), "DBUS_SESSION_BUS_ADDRESS": address},
                                stdout=subprocess.PIPE, stderr=open(tmp_path / "squatter.log", "wb"),
                                start_new_session=True, cwd=str(shared))
        wait_until(ready.exists, timeout=20, what="the other user's peer owning the name")
        program.start("dulvostudio://auth?code=secret-code", env={"DBUS_SESSION_BUS_ADDRESS": address})
        assert program.wait_exit(timeout=30) == 1
        assert program.stderr() == (FATAL + f"the owner of {BUS_NAME} runs as another user (uid {OTHER_UID})\n")
        assert titled_windows(program.display_env) == []
    finally:
        if peer is not None:
            stop_peer(peer)
            calls = peer.stdout.read().decode()
        stop_peer(bus)
        shutil.rmtree(shared, ignore_errors=True)
    assert calls == "", f"the other user's peer was called: {calls!r}"


def test_without_a_session_bus_the_program_runs_as_a_normal_instance(program, dash, tmp_path):
    absent = f"unix:path={tmp_path}/no-bus-here"
    program.start(env={"DBUS_SESSION_BUS_ADDRESS": absent})
    dash.wait_for_load(timeout=30, after=program.started_at)
    assert program.wait_window(timeout=30).mapped
    # It claimed nothing on the real (test) bus.
    assert not name_has_owner(bus_connection(os.environ["DBUS_SESSION_BUS_ADDRESS"]), BUS_NAME)



# Startup notification: a launcher that starts the program with a startup id shows "starting" until
# a "remove" message for that id. A second launch's id travels to the running program, which
# presents its window with it (its _NET_STARTUP_ID) or, when nothing comes forward, ends it.

@pytest.fixture
def startup_messages(x_display):
    listener = StartupListener(x_display.env())
    yield listener
    listener.close()


def startup_id_of(display_env, wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_STARTUP_ID"], env={**os.environ, **display_env},
                         capture_output=True, text=True, timeout=10).stdout
    return out.split(" = ", 1)[1].strip().strip('"') if " = " in out else None


def launcher_id(listener, name):
    return f"{name}-{os.getpid()}_TIME{listener.server_time()}"


def test_a_second_launch_presents_the_window_with_its_startup_id_and_ends_it(hidden_program, startup_messages):
    program, window = hidden_program
    env = program.display_env
    startup_id = launcher_id(startup_messages, "test-123")
    code, err = second_launch(program, env={"DESKTOP_STARTUP_ID": startup_id})
    assert (code, err) == (0, "")
    wait_until(lambda: window_info(env, window.id).mapped, timeout=20, what="the window being mapped")
    startup_messages.wait_for_remove(startup_id)
    assert startup_id_of(env, window.id) == startup_id
    wait_until(lambda: active_window(env) == window.id, timeout=20, what="the window becoming active")


@pytest.mark.parametrize("forward", [False, True], ids=["hidden launch", "window already forward"])
def test_a_launch_that_brings_nothing_forward_still_ends_its_startup(program, dash, startup_messages, forward):
    if forward:
        start_dashboard(program, dash)
        window = program.wait_window()
        wait_until(lambda: active_window(program.display_env) == window.id, timeout=20,
                   what="the window becoming active")
        args = ()
    else:
        start_dashboard(program, dash, "--hidden")
        window = program.wait_window(mapped=False)
        args = ("--hidden",)
    before = startup_id_of(program.display_env, window.id)
    startup_id = launcher_id(startup_messages, "test-456")
    code, err = second_launch(program, *args, env={"DESKTOP_STARTUP_ID": startup_id})
    assert (code, err) == (0, "")
    startup_messages.wait_for_remove(startup_id)
    # Nothing was presented with it.
    assert startup_id_of(program.display_env, window.id) == before
    if not forward:
        assert_stays_unmapped(program.display_env, window.id)


def test_a_first_start_in_the_tray_ends_its_own_startup(program, dash, startup_messages):
    startup_id = launcher_id(startup_messages, "test-789")
    program.start("--hidden", env={"DESKTOP_STARTUP_ID": startup_id})
    dash.wait_for_load(after=program.started_at)
    window = program.wait_window(mapped=False)
    startup_messages.wait_for_remove(startup_id)
    assert not window_info(program.display_env, window.id).mapped
