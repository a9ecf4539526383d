"""Start-up failures that stop the program with a message before anything is written."""

import os
import shutil
import subprocess

import pytest

from support.program import Profile, Program


@pytest.mark.parametrize("display", [None, "", ":9997"], ids=["unset", "empty", "no-server"])
def test_no_display_stops_with_the_gtk_message(binary, certificate, tmp_path, display):
    profile = Profile(tmp_path / "profile")
    env = {} if display is None else {"DISPLAY": display}
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        # The run's private bus: without one GLib could autolaunch a bus daemon that outlives us.
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    program = Program(binary, profile, env, tmp_path / "run",
                      base_env={"DULVO_TEST_DASHBOARD_ORIGIN": "https://localhost:9",
                                "DULVO_TEST_CA_FILE": str(certificate[0])})
    try:
        program.start(drop_env=("WAYLAND_DISPLAY",) + (("DISPLAY",) if display is None else ()))
        code = program.wait_exit(timeout=30)
    finally:
        program.stop()
    assert code != 0
    assert "Failed to initialize gtk backend!" in program.stderr()
    # It stops before the setup: no marker, no remembered page, no window state.
    assert not profile.config_dir.exists() or list(profile.config_dir.iterdir()) == []


def test_without_its_library_the_program_stops_with_a_message(binary, tmp_path):
    """The launcher opens the rest of the program from beside itself; a copy without it says so."""
    alone = tmp_path / "bin" / "dulvo-studio"
    alone.parent.mkdir()
    shutil.copy2(binary, alone)
    profile = Profile(tmp_path / "profile")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", **profile.env(),
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(tmp_path / "no-bus")}
    done = subprocess.run([str(alone)], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert done.returncode == 1
    err = done.stderr.decode(errors="replace")
    assert err.startswith("failed to start Dulvo Studio: cannot load "), err
    assert "libdulvo-studio-app.so" in err
    assert not profile.config_dir.exists() or list(profile.config_dir.iterdir()) == []
