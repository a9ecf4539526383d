"""The program registers itself with the desktop as the handler of `dulvostudio:` links at every
start, with the real desktop tools ("update-desktop-database", "xdg-mime") writing only into the
profile's private XDG directories."""

import os
import pathlib
import shutil
import stat
import subprocess
import time

import gi
import pytest

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

from conftest import start_dashboard  # noqa: E402
from support.program import Program  # noqa: E402
from test_single_instance import second_launch  # noqa: E402

MIME = "x-scheme-handler/dulvostudio"


def entry_path(profile, name="dulvo-studio"):
    return profile.data_home / "applications" / f"{name}-handler.desktop"


def seven_lines(exec_line):
    return ("[Desktop Entry]\nType=Application\nName=Dulvo Studio\n"
            f"Exec={exec_line}\nTerminal=false\nMimeType={MIME}\nNoDisplay=true\n")


def query_default(program):
    out = subprocess.run(["xdg-mime", "query", "default", MIME], env=program.environment(),
                         capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


def default_handler(profile):
    """What the profile's mimeapps.list names as the default handler: what "xdg-mime default" sets."""
    kf = GLib.KeyFile()
    try:
        kf.load_from_file(str(profile.config_home / "mimeapps.list"), GLib.KeyFileFlags.NONE)
        return kf.get_string("Default Applications", MIME)
    except GLib.Error:
        return None


def fingerprint(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, st.st_size, path.read_bytes()


def key_file(path):
    kf = GLib.KeyFile()
    kf.load_from_file(str(path), GLib.KeyFileFlags.KEEP_COMMENTS | GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    return kf


def forget_default(profile):
    """Drops the handler association, so a start that sets it again shows."""
    mimeapps = profile.config_home / "mimeapps.list"
    if mimeapps.exists():
        mimeapps.write_text("".join(line for line in mimeapps.read_text().splitlines(True) if MIME not in line))


def started_argv(exec_value, url):
    """The argument vector the desktop makes from an Exec value for one URL (%u)."""
    ok, argv = GLib.shell_parse_argv(exec_value)
    assert ok
    return [url if a == "%u" else a.replace("%%", "%") for a in argv]


def test_first_start_writes_the_entry_and_makes_it_the_default(program, dash, profile, binary):
    start_dashboard(program, dash)
    path = entry_path(profile)
    real = os.path.realpath(binary)
    assert path.read_text() == seven_lines(f'"{real}" %u')
    assert query_default(program) == path.name
    assert default_handler(profile) == path.name
    assert started_argv(key_file(path).get_string("Desktop Entry", "Exec"), "dulvostudio://x") == \
        [real, "dulvostudio://x"]
    # The MIME cache of the private folder was refreshed.
    assert MIME in (path.parent / "mimeinfo.cache").read_text()

    # A second start leaves the file alone and sets the association again.
    before = fingerprint(path)
    program.stop()
    forget_default(profile)
    assert default_handler(profile) is None
    time.sleep(0.05)
    start_dashboard(program, dash)
    assert fingerprint(path) == before
    assert default_handler(profile) == path.name


def test_an_existing_entry_gets_the_mime_type_and_exec_and_keeps_everything_else(program, dash, profile, binary):
    path = entry_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("# kept comment\n[Desktop Entry]\nType=Application\nName=Old name\nName[de]=Alter Name\n"
                    "Exec=/old/place/dulvo-studio %u\nMimeType=x-scheme-handler/other;\nCategories=Office;\n"
                    "\n[Desktop Action extra]\nName=Extra\nExec=/bin/true\n")
    start_dashboard(program, dash)
    kf = key_file(path)
    assert kf.get_string("Desktop Entry", "MimeType") == f"{MIME};x-scheme-handler/other;"
    assert kf.get_string("Desktop Entry", "Exec") == f'"{os.path.realpath(binary)}" %u'
    assert kf.get_string("Desktop Entry", "Name") == "Old name"
    assert kf.get_locale_string("Desktop Entry", "Name", "de") == "Alter Name"
    assert kf.get_string("Desktop Entry", "Categories") == "Office;"
    assert kf.get_string("Desktop Action extra", "Exec") == "/bin/true"
    assert "# kept comment" in path.read_text()
    assert default_handler(profile) == path.name

    # Already right: nothing is written.
    before = fingerprint(path)
    program.stop()
    start_dashboard(program, dash)
    assert fingerprint(path) == before


def test_an_entry_that_already_lists_the_type_keeps_its_mime_types(program, dash, profile, binary):
    path = entry_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    mime_types = f"text/plain;{MIME};image/png"
    path.write_text(f"[Desktop Entry]\nType=Application\nName=X\nExec=\"{os.path.realpath(binary)}\" %u\n"
                    f"MimeType={mime_types}\n")
    before = fingerprint(path)
    start_dashboard(program, dash)
    assert fingerprint(path) == before


def test_a_key_file_without_a_desktop_entry_group_is_left_untouched(program, dash, profile):
    path = entry_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("[Something Else]\nKey=value\n")
    before = fingerprint(path)
    start_dashboard(program, dash)
    assert fingerprint(path)[3] == before[3]


def test_an_entry_that_does_not_parse_is_written_anew(program, dash, profile, binary):
    path = entry_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"not a key file at all\n\xff\xfe")
    start_dashboard(program, dash)
    assert path.read_text() == seven_lines(f'"{os.path.realpath(binary)}" %u')


@pytest.mark.parametrize("kind", ["fifo", "link to /dev/zero"])
def test_an_entry_that_is_not_a_regular_file_is_replaced_and_the_start_goes_on(program, dash, profile, binary,
                                                                               kind):
    path = entry_path(profile)
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    else:
        path.symlink_to("/dev/zero")
    # Opened blocking, the FIFO would hold the start before any window, the single-instance name
    # taken; the device would be read without end.
    start_dashboard(program, dash)
    assert stat.S_ISREG(os.lstat(path).st_mode)
    assert path.read_text() == seven_lines(f'"{os.path.realpath(binary)}" %u')
    assert sorted(p.name for p in path.parent.iterdir() if p.name.startswith(".")) == []  # no temporary
    assert default_handler(profile) == path.name
    # A later launch reaches a live instance, which answers the hand-off and runs on.
    assert second_launch(program, "--hidden") == (0, "")
    assert program.running()
    assert dash.eval("1 + 1") == 2


def test_a_path_with_shell_and_quote_characters_still_starts_the_right_file(x_display, dash, profile, binary,
                                                                            tmp_path, certificate):
    odd = tmp_path / 'dir "q" $HOME `id` back\\slash 100%' / "dulvo-studio"
    odd.parent.mkdir(parents=True)
    shutil.copy2(binary, odd)
    # The program loads the rest of itself and its web-process extension from beside itself.
    shutil.copy2(binary.parent / "libdulvo-studio-app.so", odd.parent / "libdulvo-studio-app.so")
    shutil.copytree(binary.parent / "web-extensions", odd.parent / "web-extensions")
    program = Program(odd, profile, x_display.env(), tmp_path / "run",
                      base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin,
                                "DULVO_TEST_CA_FILE": str(certificate[0])})
    try:
        start_dashboard(program, dash)
    finally:
        program.stop()
    path = entry_path(profile)
    exec_value = key_file(path).get_string("Desktop Entry", "Exec")
    assert started_argv(exec_value, "dulvostudio://auth?code=1") == [str(odd), "dulvostudio://auth?code=1"]
    # And the file is a valid desktop entry for the desktop's own validator.
    check = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True, timeout=30)
    assert "error:" not in check.stdout, check.stdout


def path_without(tmp_path, tool):
    """A PATH that holds every program of the system's but `tool`."""
    farm = tmp_path / f"path-without-{tool}"
    farm.mkdir()
    for directory in ("/usr/local/bin", "/usr/bin", "/bin"):
        for name in os.listdir(directory):
            if name != tool and not (farm / name).exists():
                (farm / name).symlink_to(pathlib.Path(directory, name))
    return str(farm)


def test_without_update_desktop_database_the_scheme_is_still_registered(program, dash, profile, tmp_path):
    start_dashboard_with(program, dash, {"PATH": path_without(tmp_path, "update-desktop-database")})
    path = entry_path(profile)
    assert path.exists()
    assert not (path.parent / "mimeinfo.cache").exists()
    assert default_handler(profile) == path.name


def test_without_xdg_mime_the_registration_fails_and_the_program_runs_on(program, dash, profile, tmp_path):
    start_dashboard_with(program, dash, {"PATH": path_without(tmp_path, "xdg-mime")})
    assert entry_path(profile).exists()
    assert default_handler(profile) is None
    assert program.running()


def test_a_failing_update_desktop_database_ends_the_registration(program, dash, profile):
    # Its cache cannot be written where a directory stands.
    (profile.data_home / "applications" / "mimeinfo.cache").mkdir(parents=True)
    start_dashboard(program, dash)
    assert entry_path(profile).exists()
    assert default_handler(profile) is None  # xdg-mime never ran
    assert program.running()


def start_dashboard_with(program, dash, env):
    program.start(env=env)
    return dash.wait_for_load(timeout=30, after=program.started_at)
