"""`--help`/`-h` and `--version`/`-V` answer on standard output and exit 0 before the program starts:
no display, bus or profile is needed or touched, and a running instance is not asked. Every other
argument still reaches the running instance."""

import os
import re
import subprocess
import time

import pytest

from conftest import start_dashboard
from support.program import Profile, assert_stays_unmapped, window_info

VERSION = re.compile(r"Dulvo Studio [0-9]+\.[0-9]+\.[0-9]+\n")


def run_alone(binary, profile, *args):
    """Runs the binary with no display and no session bus, in a private profile."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", **profile.env(),
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(profile.root / "no-bus")}
    return subprocess.run([str(binary), *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=30, cwd=str(profile.home))


def files_under(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


@pytest.mark.parametrize("args,kind", [
    (["--help"], "help"),
    (["-h"], "help"),
    (["--version"], "version"),
    (["-V"], "version"),
    (["--hidden", "--help"], "help"),
    (["-V", "--help"], "version"),
], ids=["help", "h", "version", "V", "after-hidden", "first-wins"])
def test_the_answer_comes_without_display_bus_or_files(binary, tmp_path, args, kind):
    profile = Profile(tmp_path / "profile")
    done = run_alone(binary, profile, *args)
    assert done.returncode == 0 and done.stderr == b"", done.stderr.decode(errors="replace")
    out = done.stdout.decode()
    if kind == "version":
        assert VERSION.fullmatch(out), out
    else:
        assert out.startswith("Usage: dulvo-studio [--hidden] [LINK]\n")
        for part in ("--hidden", "-h, --help", "-V, --version", "dulvostudio:", "~/.config/art.dulvopelke.studio/",
                     "~/.config/autostart/Dulvo Studio.desktop", "standard error"):
            assert part in out, part
    assert files_under(profile.root) == []


def test_help_and_short_help_say_the_same(binary, tmp_path):
    profile = Profile(tmp_path / "profile")
    assert run_alone(binary, profile, "--help").stdout == run_alone(binary, profile, "-h").stdout


def test_other_arguments_are_not_answered(binary, tmp_path):
    """An unknown option or a look-alike starts the program as before: without a display it stops."""
    profile = Profile(tmp_path / "profile")
    for arg in ("--verbose", "--help=all", "-v"):
        done = run_alone(binary, profile, arg)
        assert done.returncode != 0 and done.stdout == b""
        assert b"Failed to initialize gtk backend!" in done.stderr


def test_an_answer_that_cannot_be_written_fails(binary, tmp_path):
    profile = Profile(tmp_path / "profile")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **profile.env()}
    with open("/dev/full", "wb") as full:
        code = subprocess.run([str(binary), "--version"], env=env, stdin=subprocess.DEVNULL, stdout=full,
                              stderr=subprocess.DEVNULL, timeout=30).returncode
    assert code == 1


@pytest.fixture
def hidden_program(program, dash):
    start_dashboard(program, dash, "--hidden")
    window = program.wait_window(mapped=False)
    assert not window.mapped
    return program, window


def launch_again(program, *args):
    done = subprocess.run([program.binary, *args], env=program.environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30, cwd=str(program.profile.home))
    return done.returncode, done.stdout.decode(), done.stderr.decode(errors="replace")


@pytest.mark.parametrize("arg", ["--help", "-V"])
def test_a_running_instance_is_not_asked(hidden_program, arg):
    program, window = hidden_program
    code, out, err = launch_again(program, arg)
    assert (code, err) == (0, "")
    assert out.startswith("Usage: dulvo-studio") if arg == "--help" else VERSION.fullmatch(out)
    # A hand-off would bring the window forward within moments.
    assert_stays_unmapped(program.display_env, window.id)
    assert program.running()


def test_an_unknown_option_is_still_handed_over(hidden_program):
    program, window = hidden_program
    code, out, err = launch_again(program, "--verbose")
    assert (code, out, err) == (0, "", "")
    deadline = time.monotonic() + 20
    while not window_info(program.display_env, window.id).mapped:
        assert time.monotonic() < deadline, "the window was not brought forward"
        time.sleep(0.1)
