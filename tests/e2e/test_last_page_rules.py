"""Which pages `remember_page` keeps: a table of addresses against one running program.

The program is shared by the module; test_last_page.py starts one program per test, which on the
same session bus would be a second launch, so the table lives apart."""

import time

import pytest

from test_last_page import fingerprint, remember, wait_for_content

# (path or URL, remembered?) -- a leading "/" is joined to the dashboard origin as text.
CASES = [
    ("/projects/42?tab=files#top", True),
    ("/Login", True),  # the test is case-sensitive
    ("/v1", True),  # "/v1/" needs its trailing slash
    ("/blog/api", True),
    ("/api/../projects", True),  # tested on the parsed path, stored as sent
    ("/login", False),
    ("/signup", False),
    ("/blog/signing-off", False),
    ("/team/invite-links", False),
    ("/auth/callback", False),
    ("/join/abc", False),
    ("/apply", False),
    ("/x/v1/y", False),
    ("/data/api/items", False),
    ("\\login", False),  # a backslash is a slash in an https URL
    ("/lo\tgin", False),  # the parser drops tabs
    ("http://localhost:{port}/projects", False),
    ("https://localhost:{other_port}/projects", False),
    ("https://127.0.0.1:{port}/projects", False),
    ("https://www.localhost:{port}/projects", False),
    ("https://example.com/projects", False),
    ("dulvo://app.invalid/index.html", False),
    ("data:text/html,hello", False),
    ("about:blank", False),
    ("not a url", False),
    ("projects/relative", False),
    ("", False),
    # Addresses of the dashboard's origin that the next start could not open, or that would replay
    # a token or a password.
    ("blob:https://localhost:{port}/6f2a3c1e-1b0d-4e8a-9d41-7c3b2a1f0e9d", False),
    ("/%69nvite/TOKEN", False),
    ("/x%2Flogin", False),
    ("/%4Cogin", True),  # decoded "/Login": still case-sensitive
    ("https://user@localhost:{port}/projects", False),
    ("https://user:secret@localhost:{port}/projects", False),
]


@pytest.mark.parametrize("text,remembered", CASES, ids=[repr(c[0]) for c in CASES])
def test_which_pages_are_remembered(app, text, remembered):
    dash, path = app.dash, app.profile.last_page
    url = (dash.origin + text if text.startswith(("/", "\\")) else
           text.format(port=dash.port, other_port=dash.port + 1))
    baseline = dash.url("/baseline")
    remember(dash, baseline)
    wait_for_content(path, baseline.encode())
    before = fingerprint(path)
    assert remember(dash, url) is None  # never an error: refusing to remember is silent
    if remembered:
        wait_for_content(path, url.encode())
    else:
        time.sleep(0.1)
        assert path.read_bytes() == baseline.encode()
        assert fingerprint(path) == before
