"""`cmake --install` puts a desktop program in place: the executable, "Dulvo Studio.desktop" (valid,
its StartupWMClass the window's class, its Icon the executable's name), the hicolor icons under
that name and the AppStream metainfo."""

import configparser
import os
import pathlib
import re
import subprocess

import pytest

from conftest import start_dashboard

ICON_SIZES = {"32x32": 32, "128x128": 128, "128x128@2": 256}


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    build = os.environ.get("DULVO_BUILD_DIR")
    if not build:
        pytest.fail("DULVO_BUILD_DIR must name the build directory (ctest sets it)", pytrace=False)
    root = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", str(root)], check=True, capture_output=True)
    return root


def desktop_entry(prefix):
    parser = configparser.RawConfigParser()
    parser.optionxform = str
    parser.read(prefix / "share" / "applications" / "Dulvo Studio.desktop", encoding="utf-8")
    return parser["Desktop Entry"]


def test_the_files_are_in_place(prefix):
    executable = prefix / "bin" / "dulvo-studio"
    assert executable.is_file() and os.access(executable, os.X_OK)
    for directory, size in ICON_SIZES.items():
        icon = prefix / "share" / "icons" / "hicolor" / directory / "apps" / "dulvo-studio.png"
        header = icon.read_bytes()[:24]
        assert header[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")) == (size, size)
    assert (prefix / "share" / "metainfo" / "art.dulvopelke.studio.metainfo.xml").is_file()


def test_the_desktop_entry_validates_and_names_the_executable(prefix):
    path = prefix / "share" / "applications" / "Dulvo Studio.desktop"
    done = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    assert done.returncode == 0 and "error" not in done.stdout.lower(), done.stdout + done.stderr
    entry = desktop_entry(prefix)
    assert entry["Name"] == "Dulvo Studio"
    assert entry["Exec"] == "dulvo-studio"
    assert entry["Icon"] == "dulvo-studio"


def test_the_metainfo_validates(prefix):
    path = prefix / "share" / "metainfo" / "art.dulvopelke.studio.metainfo.xml"
    done = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", str(path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "<launchable type=\"desktop-id\">Dulvo Studio.desktop</launchable>" in path.read_text()


def test_startup_wm_class_is_the_windows_class(prefix, program, dash):
    start_dashboard(program, dash)
    window = program.wait_window()
    out = subprocess.run(["xprop", "-id", str(window.id), "WM_CLASS"], env={**os.environ, **program.display_env},
                         capture_output=True, text=True, timeout=10).stdout
    instance, klass = re.findall(r'"([^"]*)"', out)
    assert desktop_entry(prefix)["StartupWMClass"] == klass == "art.dulvopelke.studio"
    assert instance == "art.dulvopelke.studio"
