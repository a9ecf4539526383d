#!/usr/bin/python3
"""Start-up benchmark: dulvo-studio (test build) beside a bare GTK + WebKit window (the floor), both
loading the same page of the local fixture dashboard, on a private X display, in one run.

Measured per run, from process start: when the fixture sees the loader's probe (program only) and
when the dashboard page reports `load`; and, 2 s after the load, the PSS summed over the process
tree (UI, WebKitWebProcess, WebKitNetworkProcess), with its anonymous memory and the resident SysV
shared memory (the X upload pools) beside it. Prints medians and the ratios to the floor.

    dbus-run-session -- /usr/bin/python3 bench/startup/run.py \\
        --program build/dev/dulvo-studio --floor build/dev/bench/startup_floor [--runs 5]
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

from fixture.dashboard import Dashboard, make_certificate  # noqa: E402
from support.display import Display, group_members, kill_group  # noqa: E402
from support.program import Profile, descendants  # noqa: E402


def memory_kib(pid):
    """PSS, anonymous memory and the resident part of SysV shared memory (cairo's MIT-SHM upload
    pools) of one process. Anonymous and SysV figures do not move with what other programs on the
    machine happen to share with it, as PSS of library pages does."""
    figures = {"pss": 0, "anon": 0, "sysv": 0}
    try:
        text = pathlib.Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return figures
    sysv = False
    for line in text.splitlines():
        key, _, value = line.partition(":")
        if not value.strip().endswith("kB"):
            sysv = "/SYSV" in line  # a mapping's header line
            continue
        kib = int(value.split()[0])
        if key == "Pss":
            figures["pss"] += kib
        elif key == "Anonymous":
            figures["anon"] += kib
        elif key == "Rss" and sysv:
            figures["sysv"] += kib
    return figures


def tree_memory_mib(proc):
    pids = {proc.pid, *descendants(proc.pid), *group_members(os.getpgid(proc.pid))}
    names = sorted(pathlib.Path(f"/proc/{p}/comm").read_text().strip() for p in pids
                   if pathlib.Path(f"/proc/{p}/comm").exists())
    total = {"pss": 0, "anon": 0, "sysv": 0}
    for pid in pids:
        for key, kib in memory_kib(pid).items():
            total[key] += kib
    return {key: kib / 1024.0 for key, kib in total.items()}, names


def one_run(kind, command, env, dash, settle):
    dash.clear_log()
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        load = dash.wait_for_load(href=dash.url("/"), timeout=60, after=started)
        page = dash.wait_for_request("/", where=lambda r: r.is_navigation, after=started)
        probe = None
        if kind == "program":
            probe = dash.wait_for_request("/", where=lambda r: not r.is_navigation, after=started).time - started
        time.sleep(settle)
        memory, names = tree_memory_mib(proc)
        return {"probe": probe, "page": page.time - started, "load": load["time"] - started, **memory,
                "processes": names}
    finally:
        kill_group(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the test build of dulvo-studio")
    parser.add_argument("--floor", required=True, help="the startup_floor program")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load before PSS")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("medians need at least 5 runs")

    work = pathlib.Path(tempfile.mkdtemp(prefix="dulvo-startup-bench-"))
    cert, key = make_certificate(work / "tls")
    with Display(work / "display") as display, Dashboard(cert, key) as dash:
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
                "GSETTINGS_BACKEND": "memory", **display.env()}
        setups = {
            "program": ([args.program], {**base, **Profile(work / "program").env(),
                                         "DULVO_TEST_DASHBOARD_ORIGIN": dash.origin,
                                         "DULVO_TEST_CA_FILE": str(cert)}),
            "floor": ([args.floor, dash.url("/"), str(cert)], {**base, **Profile(work / "floor").env()}),
        }
        results = {"program": [], "floor": []}
        # One unmeasured run each fills the caches and does the program's first-run chores; then
        # the two alternate, so drift on the machine hits both alike.
        for kind, (command, env) in setups.items():
            one_run(kind, command, env, dash, 0.5)
        for i in range(args.runs):
            order = ("program", "floor") if i % 2 == 0 else ("floor", "program")
            for kind in order:
                command, env = setups[kind]
                r = one_run(kind, command, env, dash, args.settle)
                results[kind].append(r)
                probe = "-" if r["probe"] is None else f"{r['probe']:.3f}"
                print(f"run {i + 1} {kind:8} probe {probe:>6}  page {r['page']:.3f}  load {r['load']:.3f} s"
                      f"  PSS {r['pss']:.1f} MiB  anonymous {r['anon']:.1f}  SysV {r['sysv']:.1f}"
                      f"  ({', '.join(r['processes'])})", file=sys.stderr)

    def median(kind, key):
        values = [r[key] for r in results[kind] if r[key] is not None]
        return statistics.median(values) if values else None

    p_probe, p_load, p_pss = median("program", "probe"), median("program", "load"), median("program", "pss")
    p_page, f_page = median("program", "page"), median("floor", "page")
    f_load, f_pss = median("floor", "load"), median("floor", "pss")
    print(f"\nmedians of {args.runs} runs            program     floor     ratio")
    print(f"start -> probe seen (s)        {p_probe:9.3f}         -   {p_probe / f_load:7.3f}"
          "  (vs the floor's load; goal <= 1.10)")
    print(f"start -> page request (s)      {p_page:9.3f} {f_page:9.3f}   {p_page / f_page:7.3f}")
    print(f"start -> dashboard load (s)    {p_load:9.3f} {f_load:9.3f}   {p_load / f_load:7.3f}")
    print(f"PSS of the process tree (MiB)  {p_pss:9.1f} {f_pss:9.1f}   {p_pss / f_pss:7.3f}"
          "  (goal <= 1.05)")
    for key, label in (("anon", "anonymous memory (MiB)     "), ("sysv", "SysV shared memory (MiB)   ")):
        p_value, f_value = median("program", key), median("floor", key)
        ratio = f"{p_value / f_value:7.3f}" if f_value else "      -"
        print(f"{label}    {p_value:9.1f} {f_value:9.1f}   {ratio}")
    print(f"machine load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
