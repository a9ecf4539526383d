"""Shared fixtures: one X display with a window manager per test file, a certificate per run, and
per test a dashboard, a private profile and a program launcher that always cleans up."""

import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from fixture.dashboard import Dashboard, make_certificate  # noqa: E402
from support import screen  # noqa: E402
from support.display import Display, PrivateBus  # noqa: E402
from support.desktop_peers import NotificationServer  # noqa: E402
from support.program import Profile, Program, new_faults  # noqa: E402
from support.tray_peers import TrayHost  # noqa: E402
from support.updates import private_accessibility_bus  # noqa: E402

BACKGROUND = (22, 22, 24)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


def _failed(request):
    return any(getattr(getattr(request.node, "report_" + when, None), "failed", False)
               for when in ("setup", "call"))


@pytest.fixture(autouse=True)
def no_faults_on_stderr():
    """Every test fails when a program it ran (or the module's program, meanwhile) wrote a GLib,
    GTK or WebKit CRITICAL or a sanitizer report to standard error."""
    new_faults()  # what came before this test belongs to the one before
    yield
    faults = new_faults()
    if faults:
        pytest.fail("the program reported faults on standard error:\n" + "\n".join(faults), pytrace=False)


@pytest.fixture(scope="session")
def binary():
    path = os.environ.get("DULVO_BINARY")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("DULVO_BINARY must name the test build of dulvo-studio (ctest sets it)", pytrace=False)
    return pathlib.Path(path)


@pytest.fixture(scope="session")
def x_display(tmp_path_factory):
    with Display(tmp_path_factory.mktemp("display")) as d:
        yield d


@pytest.fixture(scope="session")
def certificate(tmp_path_factory):
    return make_certificate(tmp_path_factory.mktemp("tls"))


@pytest.fixture
def dash(certificate):
    """A started dashboard on a port of its own; tests may stop and restart it."""
    d = Dashboard(*certificate)
    d.start()
    yield d
    d.stop()


@pytest.fixture
def other_dash(certificate):
    """A second dashboard on another port: a cross-origin site for iframes."""
    d = Dashboard(*certificate, title="Elsewhere")
    d.start()
    yield d
    d.stop()


@pytest.fixture
def profile(tmp_path):
    return Profile(tmp_path / "profile")


@pytest.fixture
def program(request, binary, x_display, dash, certificate, profile, tmp_path):
    """Launcher for the program against `dash`; ended, with its helpers, when the test ends."""
    p = Program(binary, profile, x_display.env(), tmp_path / "run",
                base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin,
                          "DULVO_TEST_CA_FILE": str(certificate[0])})
    yield p
    if p.proc is not None and _failed(request):
        try:
            screen.screenshot(x_display.env(), tmp_path / "failure.png")
        except Exception as e:  # noqa: BLE001 - a failed screenshot must not hide the failure
            print(f"no failure screenshot: {e}")
        print(f"program stderr ({p.stderr_path}):\n{p.stderr()[-4000:]}")
    p.stop()


def start_dashboard(program, dash, *args, href=None, timeout=30.0):
    """Starts the program and waits until the dashboard page (at `href`, if given) has loaded."""
    program.start(*args)
    return dash.wait_for_load(href=href, timeout=timeout, after=program.started_at)


class App:
    """One program kept running for a whole module, for tables of cases that need no restart."""

    def __init__(self, dash, program, profile):
        self.dash, self.program, self.profile = dash, program, profile


@pytest.fixture(scope="module")
def module_app(binary, x_display, certificate, tmp_path_factory):
    """On a session bus of its own: the tests' other programs beside it are not its second launches."""
    root = tmp_path_factory.mktemp("app")
    d = Dashboard(*certificate)
    d.start()
    profile = Profile(root / "profile")
    with PrivateBus() as bus:
        p = Program(binary, profile, x_display.env(), root / "run",
                    base_env={"DULVO_TEST_DASHBOARD_ORIGIN": d.origin, "DULVO_TEST_CA_FILE": str(certificate[0]),
                              "DBUS_SESSION_BUS_ADDRESS": bus.address})
        try:
            start_dashboard(p, d)
            yield App(d, p, profile)
        finally:
            p.stop()
            d.stop()


@pytest.fixture
def app(module_app):
    """The module's running program; fails at once, rather than by timeouts, once it has died."""
    if not module_app.program.running():
        pytest.fail(f"the program is gone (exit {module_app.program.proc.returncode}); stderr:\n"
                    f"{module_app.program.stderr()[-4000:]}", pytrace=False)
    return module_app


@pytest.fixture
def snap(x_display, tmp_path):
    """Takes a screenshot (kept under the test's tmp dir) and returns its pixels."""
    count = [0]

    def take(name="screen"):
        count[0] += 1
        return screen.screenshot(x_display.env(), tmp_path / f"{count[0]:02d}-{name}.png")

    return take


@pytest.fixture
def host(x_display, tmp_path):
    """A StatusNotifier tray host on the display's bus."""
    with TrayHost(x_display.bus_address, tmp_path / "tray") as h:
        yield h


@pytest.fixture
def notifications(x_display, tmp_path):
    """A notification server on the display's bus."""
    with NotificationServer(x_display.bus_address, tmp_path / "notifications") as n:
        yield n


@pytest.fixture(scope="module")
def accessibility_bus(tmp_path_factory):
    """A private accessibility bus for the module's programs (the update prompt is read through it);
    the environment is put back afterwards."""
    saved = dict(os.environ)
    private_accessibility_bus(tmp_path_factory.mktemp("a11y"))
    yield
    os.environ.clear()
    os.environ.update(saved)
