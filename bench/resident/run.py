#!/usr/bin/python3
"""Resident-program benchmark, on a private X display with a tray host, in one run:

1. idle: CPU time of the whole process tree over two windows of --idle seconds (60) each with the
   dashboard loaded and the window hidden in the tray, beside a bare web view (bench/startup's
   floor) showing the same page over the same windows: the first holds the first update check
   (20 s after start), the second none; goal under 0.1 % of one core and no more than the floor.
   The fixture's test agent holds its long polls meanwhile (--agent-polls: it polls as usual);
2. hand-off: start to exit of a second launch, median of --launches (20), beside a program that only
   initialises GTK and exits; goal <= 1.0x that floor;
3. cycles: --cycles (200) closes and reopens through the tray's open item; PSS of the process tree
   before and after (goal: flat, no growth beyond noise) and the page's state kept (no reload, a
   script variable survives).

    dbus-run-session -- /usr/bin/python3 bench/resident/run.py --program build/dev/dulvo-studio \\
        --view-floor build/dev/bench/startup_floor --gtk-floor build/dev/bench/resident_gtk_floor
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "startup"))

from fixture.dashboard import Dashboard, make_certificate  # noqa: E402
from support.desktop_peers import wait_until  # noqa: E402
from support.display import Display, group_members, kill_group  # noqa: E402
from support.program import Profile, Program, close_window, descendants, window_info  # noqa: E402
from support.tray_peers import TrayHost  # noqa: E402

OPEN = "فتح Dulvo Studio"
CHECK_AFTER = 20.0  # seconds from start to the first update check
TICKS = os.sysconf("SC_CLK_TCK")


def tree(proc):
    return {proc.pid, *descendants(proc.pid), *group_members(os.getpgid(proc.pid))}


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def idle_cpu(proc, seconds):
    pids = tree(proc)
    before = cpu_seconds(pids)
    time.sleep(seconds)
    return (cpu_seconds(pids) - before) / seconds * 100.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--view-floor", required=True, help="bench/startup's bare web-view window")
    parser.add_argument("--gtk-floor", required=True, help="the GTK-init-only program")
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--agent-polls", action="store_true",
                        help="measure idle with the fixture's test agent polling as usual")
    parser.add_argument("--launches", type=int, default=20)
    parser.add_argument("--cycles", type=int, default=200)
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="dulvo-resident-bench-"))
    cert, key = make_certificate(work / "tls")
    # The floor gets a dashboard of its own (the same page), so the program's page stays the one
    # that the fixture's script calls reach.
    with Display(work / "display") as display, Dashboard(cert, key) as dash, Dashboard(cert, key) as floor_dash, \
            TrayHost(display.bus_address, work / "tray") as host:
        profile = Profile(work / "program")
        program = Program(args.program, profile, display.env(), work / "run",
                          base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(cert)})
        floor_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
                     "GSETTINGS_BACKEND": "memory", **display.env(), **Profile(work / "floor").env()}
        try:
            # 1. Idle: both loaded and settled, measured over the same two windows; the first holds
            # the program's first update check (CHECK_AFTER seconds after its start), the second none.
            floor_started = time.monotonic()
            floor = subprocess.Popen([args.view_floor, floor_dash.url("/"), str(cert)], env=floor_env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            program.start("--hidden")
            dash.wait_for_load(href=dash.url("/"), timeout=60, after=program.started_at)
            floor_dash.wait_for_load(href=floor_dash.url("/"), timeout=60, after=floor_started)
            time.sleep(2)
            if time.monotonic() - program.started_at > CHECK_AFTER - 1:
                raise SystemExit("the dashboard loaded too late for the first window to hold the update check")
            idle = {}
            p_pids, f_pids = tree(program.proc), tree(floor)
            if not args.agent_polls:
                # The fixture's test agent long-polls its dashboard; that traffic is the harness's,
                # not the page's or the program's, so it waits while idle is measured (the polls
                # already waiting are held too).
                for d in (dash, floor_dash):
                    d.hold_polls(2 * args.idle + 30)
            for window in ("with the check", "without it"):
                p0, f0 = cpu_seconds(p_pids), cpu_seconds(f_pids)
                time.sleep(args.idle)
                idle[window] = ((cpu_seconds(p_pids) - p0) / args.idle * 100.0,
                                (cpu_seconds(f_pids) - f0) / args.idle * 100.0)
                print(f"idle over {args.idle:.0f} s {window} (% of one core): hidden program "
                      f"{idle[window][0]:.3f}, bare web view {idle[window][1]:.3f}", file=sys.stderr)
            kill_group(floor)
            dash.hold_polls(0)

            # 2. Hand-off against the GTK floor, alternating.
            env = program.environment()
            handoff, gtk = [], []
            for i in range(args.launches + 1):
                for kind in (("program", "gtk") if i % 2 == 0 else ("gtk", "program")):
                    command = [args.program, "--hidden"] if kind == "program" else [args.gtk_floor]
                    t0 = time.monotonic()
                    code = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True).returncode
                    elapsed = time.monotonic() - t0
                    assert code == 0, f"{kind} exited {code}"
                    if i > 0:  # the first round warms the caches
                        (handoff if kind == "program" else gtk).append(elapsed)

            # 3. Close/reopen cycles through the tray.
            item = host.wait_item()
            item.click(OPEN)
            window = program.wait_window()
            dash.eval("window.__residentMarker = 42")
            loads_before = len(dash.hellos(frame="top", event="load"))
            for _ in range(10):  # warm-up: the first hide and show allocate what later ones reuse
                close_window(program.display_env, window.id)
                item.click(OPEN)
                wait_until(lambda: window_info(program.display_env, window.id).mapped, timeout=20)
            time.sleep(2)
            pss_before = pss_mib(tree(program.proc))
            t0 = time.monotonic()
            for _ in range(args.cycles):
                close_window(program.display_env, window.id)
                item.click(OPEN)
                wait_until(lambda: window_info(program.display_env, window.id).mapped, timeout=20)
            cycle_time = (time.monotonic() - t0) / args.cycles
            time.sleep(2)
            pss_after = pss_mib(tree(program.proc))
            marker = dash.eval("window.__residentMarker")
            loads_after = len(dash.hellos(frame="top", event="load"))
        finally:
            program.stop()

    h, g = statistics.median(handoff), statistics.median(gtk)
    print()
    for window, (p_idle, f_idle) in idle.items():
        ratio = f"{p_idle / f_idle:6.3f}" if f_idle > 0 else "     -"
        print(f"idle, % of one core over {args.idle:.0f} s, {window:14}   hidden program {p_idle:8.3f}"
              f"   bare web view {f_idle:8.3f}   ratio {ratio}   (goal < 0.1 and <= the floor)")
    print(f"second launch, median of {args.launches} (s)   hand-off {h:8.4f}   GTK init only {g:8.4f}"
          f"   ratio {h / g:6.3f}   (goal <= 1.0)")
    print(f"{args.cycles} close/reopen cycles (~{cycle_time:.2f} s each)   PSS before {pss_before:8.1f} MiB"
          f"   after {pss_after:8.1f} MiB   change {pss_after - pss_before:+.1f} MiB")
    print(f"page state kept: marker {marker!r} (42 expected), page loads during the cycles "
          f"{loads_after - loads_before} (0 expected)")
    print(f"machine load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
