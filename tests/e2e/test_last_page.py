"""The remembered page: what `remember_page` stores in "last-page.txt" and where the next start goes."""

import json
import os
import time
import urllib.parse

import pytest

from conftest import start_dashboard


def invoke(dash, command, args):
    return dash.eval(f"window.__DULVO_IPC__.invoke({json.dumps(command)}, {json.dumps(args)})")


def remember(dash, url):
    return invoke(dash, "remember_page", {"url": url})


def fingerprint(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, st.st_ctime_ns, st.st_size


def wait_for_content(path, content, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_bytes() == content:
            return
        time.sleep(0.05)
    raise AssertionError(f"{path} holds {path.read_bytes() if path.exists() else None!r}, not {content!r}")


def test_remembered_page_is_stored_exactly_and_reopened(program, dash, profile):
    start_dashboard(program, dash, href=dash.url("/"))
    target = dash.url("/projects/42?tab=files#top")
    assert remember(dash, target) is None
    # The whole file is the text as sent: query and fragment kept, no line end.
    wait_for_content(profile.last_page, target.encode())
    # Written whole, by replacement: nothing half-written or temporary is left beside it.
    leftovers = [n for n in os.listdir(profile.config_dir)
                 if n != "last-page.txt" and ("last-page" in n or "tmp" in n.lower() or n.endswith("~"))]
    assert leftovers == []

    program.stop()
    restarted = time.monotonic()
    start_dashboard(program, dash, href=target)
    after = [r for r in dash.requests() if r.time > restarted]
    # The probe still goes to the origin's root; the navigation goes to the page itself.
    assert (after[0].target, after[0].is_navigation) == ("/", False)
    assert [r.target for r in after if r.is_navigation][0] == "/projects/42?tab=files"
    assert dash.eval("history.length") == 1
    # Reopening sends the same page again, which must not rewrite it.
    assert profile.last_page.read_bytes() == target.encode()


def test_an_unchanged_page_is_not_rewritten(program, dash, profile):
    start_dashboard(program, dash, href=dash.url("/"))
    page, other = dash.url("/projects/7"), dash.url("/projects/8")
    remember(dash, page)
    wait_for_content(profile.last_page, page.encode())
    before = fingerprint(profile.last_page)
    time.sleep(0.05)
    assert remember(dash, page) is None
    assert fingerprint(profile.last_page) == before
    remember(dash, other)
    wait_for_content(profile.last_page, other.encode())


# (content of "last-page.txt" before the start, the page the window opens); {o} is the origin.
START_CASES = [
    (b"  {o}/projects/7 \n", "{o}/projects/7"),
    (b"{o}/projects/8?x=1#frag", "{o}/projects/8?x=1#frag"),
    (b"", "{o}/"),
    (b" \t\r\n ", "{o}/"),
    (b"{o}/projects/7\xff", "{o}/"),  # not UTF-8
    (b"{o}/login", "{o}/"),  # stored by hand or by an older build: no longer admissible
    (b"https://127.0.0.1:{port}/projects/7", "{o}/"),
    (b"not a url", "{o}/"),
    (b"{O}", "{o}/"),  # the origin in capitals and without a path opens in normal form
    (b"blob:{o}/6f2a3c1e-1b0d-4e8a-9d41-7c3b2a1f0e9d", "{o}/"),
    (b"{o}/%69nvite/TOKEN", "{o}/"),
    (b"https://user:secret@localhost:{port}/projects/7", "{o}/"),
]


@pytest.mark.parametrize("content,opens", START_CASES, ids=[repr(c[0]) for c in START_CASES])
def test_the_start_follows_the_file(program, dash, profile, content, opens):
    profile.config_dir.mkdir(parents=True)
    profile.last_page.write_bytes(content.replace(b"{o}", dash.origin.encode())
                                  .replace(b"{O}", dash.origin.upper().encode())
                                  .replace(b"{port}", str(dash.port).encode()))
    expected = opens.format(o=dash.origin)
    start_dashboard(program, dash, href=expected)
    assert dash.eval("location.href") == expected
    first = dash.requests()[0]
    assert (first.target, first.is_navigation) == ("/", False)


def test_a_relative_xdg_config_home_falls_back_to_dot_config(program, dash, profile):
    program.base_env["XDG_CONFIG_HOME"] = "relative/config"
    start_dashboard(program, dash, href=dash.url("/"))
    page = dash.url("/projects/9")
    remember(dash, page)
    wait_for_content(profile.home / ".config" / "art.dulvopelke.studio" / "last-page.txt", page.encode())
    assert not (profile.home / "relative").exists()


BLOB_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>blob</title></head><body><script>
window.addEventListener("DOMContentLoaded", async () => {
  let outcome;
  try { outcome = JSON.stringify(await window.__DULVO_IPC__.invoke("remember_page", {url: location.href})); }
  catch (e) { outcome = "rejected " + String(e); }
  fetch(REPORT + "?href=" + encodeURIComponent(location.href) + "&outcome=" + encodeURIComponent(outcome),
        {mode: "no-cors"});
});
</script></body></html>"""


def test_a_start_after_a_blob_page_opens_the_dashboard(program, dash, profile):
    start_dashboard(program, dash, href=dash.url("/"))
    wait_for_content(profile.last_page, dash.url("/").encode())  # the page script's, at load
    # Window `main` shows a blob page of the dashboard's origin; the page script and the page itself
    # ask to remember it.
    page = BLOB_PAGE.replace("REPORT", json.dumps(dash.url("/blob-remembered")))
    asked = time.monotonic()
    # Not `run`: the refused load may cut the page's requests in flight, its answer too.
    dash.post("const blob = URL.createObjectURL(new Blob([%s], {type: 'text/html'}));"
              "setTimeout(() => { location.href = blob; }, 150);" % json.dumps(page))
    report = dash.wait_for_request("/blob-remembered", after=asked)
    seen = urllib.parse.parse_qs(urllib.parse.urlsplit(report.target).query)
    assert seen["href"][0].startswith("blob:" + dash.origin + "/"), seen
    assert seen["outcome"] == ["null"], seen  # refused silently
    assert profile.last_page.read_bytes() == dash.url("/").encode()
    program.stop()

    start_dashboard(program, dash, href=dash.url("/"))
    assert dash.eval("location.href") == dash.url("/")


@pytest.mark.parametrize("kind", ["fifo", "link to /dev/zero", "huge file"])
def test_a_page_file_that_is_not_a_small_regular_file_opens_the_dashboard(program, dash, profile, kind):
    profile.config_dir.mkdir(parents=True)
    path = profile.last_page
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    else:  # a remembered dashboard page followed by 512 MiB of blanks, sparse on disk
        with open(path, "wb") as f:
            f.write(f"{dash.origin}/projects/7".encode())
            f.truncate(512 << 20)
    start_dashboard(program, dash, href=f"{dash.origin}/")
    assert dash.eval("location.href") == f"{dash.origin}/"


# The file holds the address alone and a start reads at most 64 KiB of it: (length, kept?).
LONG_ADDRESSES = [(64 * 1024, True), (64 * 1024 + 1, False), (100_000, False)]


@pytest.mark.parametrize("length,kept", LONG_ADDRESSES, ids=[str(c[0]) for c in LONG_ADDRESSES])
def test_an_address_longer_than_a_start_reads_is_not_remembered(program, dash, profile, length, kept):
    start_dashboard(program, dash, href=dash.url("/"))
    before = dash.url("/projects/7")
    remember(dash, before)
    wait_for_content(profile.last_page, before.encode())
    # The padding is a fragment: the server sees "/projects/8" whatever the length.
    head = dash.url("/projects/8#")
    long_address = head + "a" * (length - len(head))
    assert len(long_address.encode()) == length
    assert remember(dash, long_address) is None  # refused silently, as any page not remembered
    if kept:
        wait_for_content(profile.last_page, long_address.encode())
    else:
        time.sleep(0.1)
        assert profile.last_page.read_bytes() == before.encode()
    program.stop()

    opens = long_address if kept else before
    start_dashboard(program, dash, href=opens)
    assert dash.eval("location.href") == opens
