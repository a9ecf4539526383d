"""`cmake --install` puts a desktop program in place: the executable and its frame guard,
"Dulvo Studio.desktop" (valid, naming the installed program by its absolute path, its
StartupWMClass the window's class, its Icon the executable's name), the hicolor icons under that
name, the AppStream metainfo and the manual page. The entry launches from a session whose PATH
lacks the prefix, and the `uninstall` target takes every installed file away again."""

import configparser
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from conftest import start_dashboard
from support.program import Profile, descendants

ICON_SIZES = {"32x32": 32, "128x128": 128, "128x128@2": 256}
ENTRY = pathlib.Path("share") / "applications" / "Dulvo Studio.desktop"
METAINFO = pathlib.Path("share") / "metainfo" / "art.dulvopelke.studio.metainfo.xml"
MAIN_CATEGORIES = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics", "Network",
                   "Office", "Science", "Settings", "System", "Utility"}


def build_dir():
    build = os.environ.get("DULVO_BUILD_DIR")
    if not build:
        pytest.fail("DULVO_BUILD_DIR must name the build directory (ctest sets it)", pytrace=False)
    return pathlib.Path(build)


def install(root):
    subprocess.run(["cmake", "--install", str(build_dir()), "--prefix", str(root)], check=True,
                   capture_output=True)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("prefix")
    install(root)
    return root


def desktop_entry(prefix):
    parser = configparser.RawConfigParser()
    parser.optionxform = str
    parser.read(prefix / ENTRY, encoding="utf-8")
    return parser["Desktop Entry"]


def test_the_files_are_in_place(prefix):
    executable = prefix / "bin" / "dulvo-studio"
    assert executable.is_file() and os.access(executable, os.X_OK)
    assert (prefix / "lib" / "dulvo-studio" / "web-extensions" / "libdulvo_frame_guard.so").is_file()
    assert (prefix / "lib" / "dulvo-studio" / "app" / "libdulvo-studio-app.so").is_file()
    for directory, size in ICON_SIZES.items():
        icon = prefix / "share" / "icons" / "hicolor" / directory / "apps" / "dulvo-studio.png"
        header = icon.read_bytes()[:24]
        assert header[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")) == (size, size)
    assert (prefix / METAINFO).is_file()


def test_the_desktop_entry_validates_and_names_the_installed_program(prefix):
    done = subprocess.run(["desktop-file-validate", str(prefix / ENTRY)], capture_output=True, text=True)
    # No errors, no warnings and no hints.
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    entry = desktop_entry(prefix)
    assert entry["Name"] == "Dulvo Studio"
    program = str(prefix / "bin" / "dulvo-studio")
    assert entry["Exec"] == program and entry["TryExec"] == program
    assert entry["Icon"] == "dulvo-studio"
    categories = [c for c in entry["Categories"].split(";") if c]
    assert len([c for c in categories if c in MAIN_CATEGORIES]) == 1, categories


def test_a_prefix_with_a_space_is_quoted_in_exec(tmp_path):
    root = tmp_path / "my programs"
    install(root)
    entry = desktop_entry(root)
    assert entry["Exec"] == f'"{root}/bin/dulvo-studio"'
    assert entry["TryExec"] == f"{root}/bin/dulvo-studio"
    done = subprocess.run(["desktop-file-validate", str(root / ENTRY)], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "")


def test_the_metainfo_validates_without_remarks(prefix):
    path = prefix / METAINFO
    done = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", "--explain", str(path)],
                          capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout.strip() == "✔ Validation was successful.", done.stdout + done.stderr
    root = ET.parse(path).getroot()
    assert root.findtext("launchable[@type='desktop-id']") == "Dulvo Studio.desktop"
    assert root.findtext("url[@type='homepage']").startswith("https://")
    assert root.findtext("developer_name")
    assert root.find("content_rating").get("type").startswith("oars-")
    release = root.find("releases/release")
    version = subprocess.run([str(prefix / "bin" / "dulvo-studio"), "--version"], capture_output=True,
                             text=True, check=True).stdout.split()[-1]
    assert release.get("version") == version
    assert re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", release.get("date"))


def test_the_manual_page_is_the_help(prefix):
    page = prefix / "share" / "man" / "man1" / "dulvo-studio.1.gz"
    shown = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True, check=True,
                           env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""}).stdout
    assert re.search(r"NAME\s+dulvo-studio - the Dulvo dashboard as a desktop application", shown)
    for option in ("--hidden", "-h, --help", "-V, --version"):
        assert option in shown
    assert "FILES" in shown and "autostart" in shown


def installed_processes(executable):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == str(executable):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def test_gio_launches_the_entry_with_path_lacking_the_prefix(prefix, dash, certificate, x_display, tmp_path):
    profile = Profile(tmp_path / "profile")
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
           "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"], **x_display.env(),
           **profile.env(), "DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(certificate[0])}
    assert shutil.which("dulvo-studio", path=env["PATH"]) is None
    executable = prefix / "bin" / "dulvo-studio"
    started = time.monotonic()
    try:
        # The launched program inherits gio's output: a file, not a pipe that would stay open.
        with open(tmp_path / "launch.log", "wb") as log:
            code = subprocess.run(["gio", "launch", str(prefix / ENTRY)], env=env, stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, timeout=60).returncode
        assert code == 0, (tmp_path / "launch.log").read_text(errors="replace")
        dash.wait_for_load(timeout=60, after=started)
        assert installed_processes(executable)
    finally:
        for pid in installed_processes(executable):
            for child in [pid, *descendants(pid)]:
                try:
                    os.kill(child, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def test_uninstall_removes_every_installed_file(tmp_path):
    """A copy of the build's install list, so the module's own install is left alone."""
    root = tmp_path / "prefix"
    install(root)
    manifest = build_dir() / "install_manifest.txt"
    listed = manifest.read_text().splitlines()
    assert len(listed) == sum(1 for p in root.rglob("*") if not p.is_dir())
    subprocess.run(["cmake", "--build", str(build_dir()), "--target", "uninstall"], check=True,
                   capture_output=True)
    assert [p for p in root.rglob("*") if not p.is_dir()] == []


def test_startup_wm_class_is_the_windows_class(prefix, program, dash):
    start_dashboard(program, dash)
    window = program.wait_window()
    out = subprocess.run(["xprop", "-id", str(window.id), "WM_CLASS"], env={**os.environ, **program.display_env},
                         capture_output=True, text=True, timeout=10).stdout
    instance, klass = re.findall(r'"([^"]*)"', out)
    assert desktop_entry(prefix)["StartupWMClass"] == klass == "art.dulvopelke.studio"
    assert instance == "art.dulvopelke.studio"
