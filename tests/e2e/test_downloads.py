"""Downloads started by the dashboard in window `main` and in its pop-up windows: saved in the private Downloads folder under
a clean name that clashes with nothing there, never over an existing file, and shown in the file
manager (its own service, else the desktop portal) by their real path once they have arrived. A
download that breaks off is shown nowhere. The profile's Downloads folder is a symbolic link, so the
path shown is the resolved one."""

import os
import socket
import struct
import time
import urllib.parse

import pytest

from fixture import dashboard as fixture
from support.hooked_app import click_window_centre, module_app, ready, trigger
from support.reveal_peers import RevealPeer
from test_popups import click_main, close_popups, opener_page, wait_windows

BODY = b"Dulvo report\nline 2\n"


class _AbortingHandler(fixture._Handler):
    """Answers the dashboard's aborting paths with a quarter of the promised body, then a reset."""

    def _handle(self):
        dash = self.server.dashboard
        path = urllib.parse.urlsplit(self.path).path
        if path not in dash.aborting:
            return super()._handle()
        dash._log(fixture.Request(self.command, self.path, list(self.headers.items()), time.monotonic()))
        size = 400_000
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Disposition", f'attachment; filename="{dash.aborting[path]}"')
        self.end_headers()
        self.wfile.write(b"x" * (size // 4))
        self.wfile.flush()
        time.sleep(0.5)
        # A reset, not an orderly close: HTTP/1.0 would take the shorter body for the whole one.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True
        return None


class AbortingDashboard(fixture.Dashboard):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.aborting = {}  # path -> the file name it suggests

    def start(self):
        super().start()
        self._server.RequestHandlerClass = _AbortingHandler
        return self


def prepare(profile):
    real = profile.root / "store" / "Downloads"
    real.mkdir(parents=True)
    (profile.home / "Downloads").symlink_to(real)
    (profile.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')


module_hooked = module_app("downloads", prepare, dashboard=AbortingDashboard)


@pytest.fixture
def app(module_hooked):
    ready(module_hooked)
    downloads = real_downloads(module_hooked)
    for entry in downloads.iterdir():
        entry.unlink()
    module_hooked.fresh_page()
    return module_hooked


@pytest.fixture
def file_manager(tmp_path):
    with RevealPeer("file-manager", tmp_path / "file-manager.log") as peer:
        yield peer


@pytest.fixture
def portal(tmp_path):
    with RevealPeer("portal", tmp_path / "portal.log") as peer:
        yield peer


def real_downloads(app):
    return app.profile.root / "store" / "Downloads"


_routes = iter(range(1, 1_000_000))


def download(app, disposition, path=None, body=BODY):
    """Serves `body` at a fresh dashboard path with `disposition` and follows a link to it;
    returns once the dashboard has been asked for it."""
    path = path or f"/files/{next(_routes)}/Quarterly%20Report.bin"
    headers = {"Content-Disposition": disposition} if disposition else {}
    app.dash.route(path, body, content_type="application/octet-stream", headers=headers, agent=False)
    asked = trigger(app.dash, app.dash.url(path), "link")
    return app.dash.wait_for_request(path, after=asked)


def wait_for_file(app, name, size=len(BODY), timeout=15.0):
    """The file once complete: the engine creates it at once, writes beside it and moves the
    whole file in at the end."""
    path = real_downloads(app) / name
    partial = path.with_name(name + ".wkdownload")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and not partial.exists() and path.stat().st_size == size:
            return path
        time.sleep(0.05)
    raise AssertionError(f"no whole {name!r} within {timeout}s; Downloads holds {sorted(os.listdir(real_downloads(app)))}")


def shown_path(call):
    """The file a ShowItems call names."""
    uris, startup_id = call["args"]
    assert startup_id == "" and len(uris) == 1, call
    parts = urllib.parse.urlsplit(uris[0])
    assert parts.scheme == "file" and parts.netloc == "", call
    return urllib.parse.unquote(parts.path)


# (Content-Disposition, the name the file is saved under)
NAMES = [
    ('attachment; filename="report.txt"', "report.txt"),
    ('attachment; filename="a:b?c*d|e<f>g\\"h.txt"', "a_b_c_d_e_f_g_h.txt"),
    ("attachment; filename*=UTF-8''bell%07tab%09c1%C2%85.txt", "bell_tab_c1_.txt"),
    ("attachment; filename*=UTF-8''%D8%AA%D9%82%D8%B1%D9%8A%D8%B1%20%D8%A7%D9%84%D8%B4%D9%87%D8%B1.pdf",
     "تقرير الشهر.pdf"),
    # No usable name suggested: the last segment of the address, exactly as written.
    ('attachment; filename="   "', "Quarterly%20Report.bin"),
    ('attachment; filename=".."', "Quarterly%20Report.bin"),
    # Folders in a suggested name never leave the Downloads folder.
    ('attachment; filename="../../escape.txt"', "escape.txt"),
    ("attachment; filename*=UTF-8''..%2F..%2Fup.txt", "up.txt"),
    ('attachment; filename="..\\\\..\\\\back.txt"', "back.txt"),
]


@pytest.mark.parametrize("disposition,name", NAMES, ids=[n for _, n in NAMES])
def test_downloads_are_saved_under_a_clean_name_and_shown(app, file_manager, disposition, name):
    download(app, disposition)
    [call] = file_manager.wait_calls(1)
    saved = wait_for_file(app, name)
    assert saved.read_bytes() == BODY
    assert call["method"] == "ShowItems"
    assert shown_path(call) == str(saved.resolve())
    assert sorted(os.listdir(real_downloads(app))) == [name]
    # Nothing landed beside the Downloads folder or above it.
    assert sorted(os.listdir(app.profile.root / "store")) == ["Downloads"]
    # (~/.config holds only the launch-at-login entry, which lives under the home whatever
    # XDG_CONFIG_HOME says.)
    assert sorted(os.listdir(app.profile.home)) == [".config", "Downloads"]
    assert sorted(os.listdir(app.profile.home / ".config")) == ["autostart"]


@pytest.mark.parametrize("suggested,numbered", [
    ("report.txt", ["report.txt", "report (1).txt", "report (2).txt"]),
    ("archive.tar.gz", ["archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"]),
    ("README", ["README", "README (1)", "README (2)"]),
])
def test_repeated_names_are_numbered_before_the_last_suffix(app, file_manager, suggested, numbered):
    for count, name in enumerate(numbered, start=1):
        body = BODY + str(count).encode()
        download(app, f'attachment; filename="{suggested}"', body=body)
        assert shown_path(file_manager.wait_calls(count)[-1]) == str(real_downloads(app) / name)
        assert wait_for_file(app, name, size=len(body)).read_bytes() == body
    assert sorted(os.listdir(real_downloads(app))) == sorted(numbered)


def test_a_file_already_there_is_never_replaced(app, file_manager):
    downloads = real_downloads(app)
    (downloads / "report.txt").write_bytes(b"mine")
    download(app, 'attachment; filename="report.txt"')
    assert wait_for_file(app, "report (1).txt").read_bytes() == BODY
    file_manager.wait_calls(1)

    # With the plain name and all 999 numbered ones taken, the download fails rather than replace.
    for number in range(2, 1000):
        (downloads / f"report ({number}).txt").write_bytes(b"mine")
    download(app, 'attachment; filename="report.txt"')
    download(app, 'attachment; filename="after.txt"')  # finishes after the one that fails
    file_manager.wait_calls(2)
    time.sleep(0.3)
    assert [shown_path(c) for c in file_manager.calls()] == [str(downloads / "report (1).txt"),
                                                             str(downloads / "after.txt")]
    assert (downloads / "report.txt").read_bytes() == b"mine"
    assert all((downloads / f"report ({n}).txt").read_bytes() == b"mine" for n in range(2, 1000))
    assert len(os.listdir(downloads)) == 1001


def test_a_broken_off_download_is_shown_nowhere(app, file_manager):
    app.dash.aborting["/files/broken.bin"] = "broken.bin"
    download(app, None, path="/files/broken.bin")
    time.sleep(1.5)
    download(app, 'attachment; filename="whole.txt"')
    file_manager.wait_calls(1)
    time.sleep(0.3)
    assert [shown_path(c) for c in file_manager.calls()] == [str(real_downloads(app) / "whole.txt")]
    assert "broken.bin" not in os.listdir(real_downloads(app))


def test_without_a_file_manager_the_portal_opens_the_folder(app, portal):
    download(app, 'attachment; filename="portal.txt"')
    [call] = portal.wait_calls(1)
    saved = wait_for_file(app, "portal.txt")
    assert call["method"] == "OpenDirectory"
    assert call["args"] == ["", 0, {}]
    # The portal gets the file itself, as a descriptor that only names it.
    assert call["fd_target"] == str(saved.resolve())
    assert call["fd_o_path"] is True


def test_with_neither_service_the_file_is_still_saved(app):
    download(app, 'attachment; filename="quiet.txt"')
    assert wait_for_file(app, "quiet.txt").read_bytes() == BODY
    time.sleep(0.5)
    assert app.program.running()


def test_a_dangling_link_counts_as_taken(app, file_manager):
    downloads = real_downloads(app)
    (downloads / "report.txt").symlink_to(downloads / "gone")
    download(app, 'attachment; filename="report.txt"')
    assert wait_for_file(app, "report (1).txt").read_bytes() == BODY
    file_manager.wait_calls(1)
    assert os.readlink(downloads / "report.txt") == str(downloads / "gone")
    assert sorted(os.listdir(downloads)) == ["report (1).txt", "report.txt"]


def test_a_popup_download_keeps_the_users_file(app, file_manager):
    """A same-origin pop-up outside "/v1/" opens in a window of its own; a download there is saved
    as window `main`'s are, never over the user's file."""
    downloads = real_downloads(app)
    (downloads / "report.csv").write_bytes(b"mine")
    path = f"/files/{next(_routes)}/export"
    app.dash.route(path, BODY, content_type="text/csv", agent=False,
                   headers={"Content-Disposition": 'attachment; filename="report.csv"'})
    opener_page(app, app.dash.url(path), "link")
    try:
        asked = click_main(app)
        wait_windows(app, lambda titles: len(titles) == 2, what="the pop-up")
        app.dash.wait_for_request(path, after=asked)
        saved = wait_for_file(app, "report (1).csv")
        assert saved.read_bytes() == BODY
        assert shown_path(file_manager.wait_calls(1)[0]) == str(saved.resolve())
        assert (downloads / "report.csv").read_bytes() == b"mine"
        assert sorted(os.listdir(downloads)) == ["report (1).csv", "report.csv"]
    finally:
        close_popups(app)


_frames = iter(range(1, 1_000_000))


def framing_page(app, src, style="width:400px;height:200px"):
    """A dashboard page in window `main` holding one frame of `src`, once both have loaded."""
    path = f"/framing-{next(_frames)}"
    app.dash.route(path, "<!doctype html><html><head><meta charset='utf-8'><title>Framing</title></head>"
                         f"<body style='margin:0'><iframe src='{src}' style='border:0;{style}'></iframe></body></html>")
    return app.fresh_page(path)


def attachment(site, path, name):
    site.route(path, BODY, content_type="application/octet-stream",
               headers={"Content-Disposition": f'attachment; filename="{name}"'}, agent=False)


# One after the other: the engine would fold clicks of one moment together.
DOWNLOAD_LINKS = ("for (let i = 0; i < %d; i++) { const a = document.createElement('a');"
                  " a.href = '%s?n=' + i; a.download = ''; document.body.appendChild(a); a.click();"
                  " await new Promise(r => setTimeout(r, 40)); } return true;")


def test_a_frame_of_another_site_starts_no_download_without_a_click(app, file_manager):
    attachment(app.other, "/files/frame.bin", "frame.bin")
    frame = f"downloader-{next(_frames)}"
    framing_page(app, app.other.url(f"/widget?agent={frame}"))
    asked = time.monotonic()
    app.other.run(DOWNLOAD_LINKS % (60, "/files/frame.bin"), frame=frame, timeout=30)
    # The frame sends itself to a download as well, and then cannot answer any more.
    app.other.run("setTimeout(() => { location.href = '/files/frame.bin?self'; }, 50); return true;", frame=frame)
    deadline = time.monotonic() + 20
    while len([r for r in app.other.requests("/files/frame.bin") if r.time > asked]) < 61:
        assert time.monotonic() < deadline, \
            f"the engine asked for {len([r for r in app.other.requests('/files/frame.bin') if r.time > asked])}"
        time.sleep(0.05)
    # A download of the dashboard's own after them is saved and shown, and is the only one.
    download(app, 'attachment; filename="mine.txt"')
    file_manager.wait_calls(1)
    time.sleep(0.3)
    assert [shown_path(c) for c in file_manager.calls()] == [str(real_downloads(app) / "mine.txt")]
    assert sorted(os.listdir(real_downloads(app))) == ["mine.txt"]


def test_the_dashboards_own_frames_and_blobs_download_without_a_click(app, file_manager):
    attachment(app.dash, "/files/inner.bin", "inner.bin")
    frame = f"inner-{next(_frames)}"
    framing_page(app, app.dash.url(f"/inner?agent={frame}"))
    app.dash.run(DOWNLOAD_LINKS % (1, "/files/inner.bin"), frame=frame)
    assert wait_for_file(app, "inner.bin").read_bytes() == BODY
    app.dash.run("const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['made here']));"
                 " a.download = 'made.txt'; document.body.appendChild(a); a.click(); return true;")
    assert wait_for_file(app, "made.txt", size=len("made here")).read_bytes() == b"made here"
    calls = file_manager.wait_calls(2)
    assert sorted(shown_path(c) for c in calls) == [str(real_downloads(app) / "inner.bin"),
                                                    str(real_downloads(app) / "made.txt")]


def test_a_click_inside_a_frame_of_another_site_downloads(app, file_manager):
    # What the frame makes itself: a link of its own site would go to the browser, as any outside link.
    frame = f"clicked-{next(_frames)}"
    app.other.route(f"/{frame}", "<!doctype html><html><body style='margin:0'><a id='get' download='clicked.txt'"
                                 " style='position:fixed;inset:0;display:block'>get it</a><script>"
                                 "document.getElementById('get').href = URL.createObjectURL(new Blob(['clicked']));"
                                 "</script></body></html>")
    framing_page(app, app.other.url(f"/{frame}?agent={frame}"), style="position:fixed;inset:0;width:100%;height:100%")
    app.other.wait_for_load(frame=frame)
    click_window_centre(app)
    assert wait_for_file(app, "clicked.txt", size=len("clicked")).read_bytes() == b"clicked"
    assert shown_path(file_manager.wait_calls(1)[0]) == str(real_downloads(app) / "clicked.txt")
