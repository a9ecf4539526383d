"""One program kept running for a whole test module, with what the web-view hook tests share: the
URL-handler recorder in its profile, a second site for cross-origin pages, and checks that the
page of window `main` stayed where it was."""

import contextlib
import json
import os
import subprocess
import time

import pytest

from fixture.dashboard import Dashboard

from .program import Profile, Program
from .system_handlers import HandlerRecorder


class HookedApp:
    def __init__(self, dash, other, program, profile, handler):
        self.dash, self.other, self.program, self.profile, self.handler = dash, other, program, profile, handler

    def fresh_page(self, path="/start"):
        """Loads a page of the dashboard in window `main` and returns its address."""
        self.dash.navigate(path)
        return self.dash.url(path)

    def assert_page_stayed(self, href, since):
        """The top frame still shows `href`, and no page has loaded there since `since`."""
        assert self.dash.eval("location.href") == href
        loads = [h.get("href") for h in self.dash.hellos(frame="top", event="load") if h["time"] > since]
        assert loads == [], f"pages loaded in window main: {loads}"


@contextlib.contextmanager
def running_app(binary, x_display, certificate, root, prepare=None, dashboard=Dashboard):
    """Starts the program against a fresh dashboard (of class `dashboard`), `prepare(profile)`
    having run first."""
    dash = dashboard(*certificate).start()
    other = Dashboard(*certificate, title="Elsewhere").start()
    profile = Profile(root / "profile")
    handler = HandlerRecorder(profile, root / "handler")
    if prepare is not None:
        prepare(profile)
    program = Program(binary, profile, x_display.env(), root / "run",
                      base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin,
                                "DULVO_TEST_CA_FILE": str(certificate[0])})
    try:
        program.start()
        dash.wait_for_load(href=dash.url("/"), timeout=30, after=program.started_at)
        yield HookedApp(dash, other, program, profile, handler)
    finally:
        if program.proc is not None and program.proc.poll() is not None:
            print(f"program stderr:\n{program.stderr()[-4000:]}")
        program.stop()
        other.stop()
        dash.stop()


def trigger(dash, url, how):
    """Points the top frame at `url` from the page: a clicked link, or a script's assignment. The
    page is not asked for an answer (on a loaded machine the navigation can outrun it); callers wait
    for what follows. Returns the time just before."""
    if how == "link":
        act = ("const a = document.createElement('a'); a.href = %s; a.textContent = 'go';"
               " document.body.appendChild(a); a.click();")
    else:
        act = "location.href = %s;"
    asked = time.monotonic()
    dash.post("setTimeout(() => { %s }, 150);" % (act % json.dumps(url)))
    return asked


def module_app(name, prepare=None, dashboard=Dashboard):
    """A module-scoped fixture: one running program for the module's whole table of cases."""
    @pytest.fixture(scope="module")
    def module_hooked(binary, x_display, certificate, tmp_path_factory):
        with running_app(binary, x_display, certificate, tmp_path_factory.mktemp(name), prepare,
                         dashboard=dashboard) as app:
            yield app
    return module_hooked


def ready(app):
    """The module's program for the next case: failing fast when it has died, its handler's record
    cleared."""
    if not app.program.running():
        pytest.fail(f"the program is gone; stderr:\n{app.program.stderr()[-4000:]}", pytrace=False)
    app.handler.clear()
    return app


def click_window_centre(app):
    """A real click (on the X server) in the middle of window `main`; returns the time just before."""
    env = {**os.environ, **app.program.display_env}
    info = app.program.wait_window()
    subprocess.run(["xdotool", "windowactivate", "--sync", str(info.id)], env=env, check=True, timeout=10)
    x, y = info.centre
    # No --sync: it waits for a motion event, which never comes when the pointer is already there.
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env, check=True, timeout=10)
    time.sleep(0.1)
    asked = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], env=env, check=True, timeout=10)
    return asked
