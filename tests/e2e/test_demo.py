"""The demo (scripts/demo, which scripts/run starts after building): the program gets a home of its
own beside it, so its first start writes nothing into the user's home, and a second demo while one
runs hands over to it without a word of Python."""

import os
import pathlib
import shutil
import signal
import socket
import subprocess

import pytest

from support.desktop_peers import wait_until
from support.display import kill_group
from support.program import WINDOW_TITLE

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
DEMO = REPOSITORY / "scripts" / "demo"
AUTOSTART = pathlib.Path(".config", "autostart", "Dulvo Studio.desktop")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def demo_env(x_display, tmp_path):
    user_home = tmp_path / "user-home"
    user_home.mkdir()
    # The user's own directories: the demo must leave every one of them alone.
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
           "GSETTINGS_BACKEND": "memory", "HOME": str(user_home),
           "XDG_RUNTIME_DIR": str(tmp_path / "runtime"), "DULVO_DEMO_PORT": str(free_port()),
           **x_display.env()}
    (tmp_path / "runtime").mkdir(mode=0o700)
    return env


def window_shown(env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$"],
                         env=env, capture_output=True, text=True, timeout=10)
    return out.stdout.split() != []


def test_the_demo_keeps_out_of_the_users_home_and_a_second_one_hands_over(binary, demo_env, tmp_path):
    profile = binary.parent / "demo-profile"
    shutil.rmtree(profile, ignore_errors=True)
    first_err = tmp_path / "first.stderr"
    first = subprocess.Popen([str(DEMO), str(binary)], env=demo_env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=open(first_err, "wb"), start_new_session=True)
    try:
        demo_home = profile / "home"
        wait_until(lambda: (demo_home / AUTOSTART).exists(), timeout=60,
                   what="the launch-at-login entry in the demo's home")
        wait_until(lambda: window_shown(demo_env), timeout=60, what="the demo's window")
        assert list(pathlib.Path(demo_env["HOME"]).iterdir()) == []
        assert f"the program's home is {demo_home}" in first_err.read_text()

        second = subprocess.run([str(DEMO), str(binary)], env=demo_env, capture_output=True, text=True,
                                timeout=60, stdin=subprocess.DEVNULL)
        assert second.returncode == 0, second.stderr
        assert "Traceback" not in second.stderr
        assert "handing over" in second.stderr
        assert first.poll() is None
    finally:
        # The program ends in order on SIGTERM, and the demo's dashboard with it.
        os.killpg(first.pid, signal.SIGTERM)
        try:
            first.wait(30)
        finally:
            kill_group(first)
    assert "Traceback" not in first_err.read_text()
    assert not (profile / "dashboard").exists()
    assert list(pathlib.Path(demo_env["HOME"]).iterdir()) == []
