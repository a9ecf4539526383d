#!/usr/bin/python3
"""Hand-off flood benchmark: the dashboard's own command latency in dulvo-studio (test build) while
a burst of second launches (--handoffs, 20 000, without --hidden) reaches the running instance,
beside the same measurement with no launch at all (idle). Goal: the largest latency under the
flood at most 500 ms.

The window is shown; the page times sequential calls of
window.__DULVO_IPC__.invoke("set_badge", {count: 0}) with performance.now(): idle for --seconds,
and from one second before the burst (bench/handoff/flood.py, ExecuteCallback calls over the
session bus with up to 256 waiting) to its last reply. Each round starts the program afresh.

    cmake --build build/dev --target dulvo-studio
    dbus-run-session -- /usr/bin/python3 bench/handoff/run.py --program build/dev/dulvo-studio \\
        [--handoffs 20000 --seconds 10 --rounds 3]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from fixture.dashboard import Dashboard, make_certificate  # noqa: E402
from support.display import Display  # noqa: E402
from support.program import Profile, Program  # noqa: E402

FLOOD = pathlib.Path(__file__).resolve().parent / "flood.py"

MEASURE = """
  const call = () => window.__DULVO_IPC__.invoke("set_badge", {count: 0});
  for (let i = 0; i < 100; i++) await call();
  const samples = [];
  const began = performance.now();
  window.__handoffsDone = false;
  // Idle: for the given time; under the flood: until the driver says the burst is over.
  while (%(flood)s ? !window.__handoffsDone && performance.now() - began < 600000
                  : performance.now() - began < %(ms)d) {
    const t = performance.now();
    const value = await call();
    samples.push(performance.now() - t);
    if (value !== null) throw new Error("unexpected answer " + JSON.stringify(value));
  }
  samples.sort((a, b) => a - b);
  const n = samples.length, at = (q) => samples[Math.min(n - 1, Math.floor(q * n))];
  return {calls: n, median: at(0.5), p99: at(0.99), max: samples[n - 1]};
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the test build of dulvo-studio")
    parser.add_argument("--handoffs", type=int, default=20000)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--hidden", action="store_true",
                        help="the launches pass --hidden: the hand-off without bringing the window forward")
    args = parser.parse_args()
    args.program = str(pathlib.Path(args.program).resolve())

    work = pathlib.Path(tempfile.mkdtemp(prefix="dulvo-handoff-bench-"))
    cert, key = make_certificate(work / "tls")
    results = {"idle": [], "flood": []}
    bursts = []
    with Display(work / "display") as display, Dashboard(cert, key) as dash:
        for r in range(args.rounds):
            for kind in ("idle", "flood"):
                program = Program(args.program, Profile(work / f"{kind}-{r}"), display.env(), work / f"run-{kind}-{r}",
                                  base_env={"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin,
                                            "DULVO_TEST_CA_FILE": str(cert)})
                burst = {}
                try:
                    program.start()
                    dash.wait_for_load(href=dash.url("/"), timeout=60, after=program.started_at)
                    program.wait_window(timeout=30)
                    time.sleep(1)

                    def flood():
                        time.sleep(1)
                        done = subprocess.run(["/usr/bin/python3", str(FLOOD), display.bus_address,
                                               str(args.handoffs), args.program, "256",
                                               *(["--hidden"] if args.hidden else [])],
                                              capture_output=True, text=True,
                                              timeout=600)
                        burst["out"] = done.stdout.strip() or done.stderr.strip()
                        dash.post("window.__handoffsDone = true;")

                    thread = threading.Thread(target=flood) if kind == "flood" else None
                    if thread:
                        thread.start()
                    figures = dash.run(MEASURE % {"ms": int(args.seconds * 1000), "flood": "true" if thread else "false"},
                                       timeout=720)
                    if thread:
                        thread.join()
                        seconds, errors = burst["out"].split()
                        bursts.append((float(seconds), int(errors)))
                finally:
                    program.stop()
                results[kind].append(figures)
                extra = (f"  burst of {args.handoffs} in {bursts[-1][0]:.2f} s, {bursts[-1][1]} errors"
                         if kind == "flood" else "")
                print(f"round {r + 1} {kind:5s} calls {figures['calls']:6d}  median {figures['median']:7.2f} ms  "
                      f"p99 {figures['p99']:7.2f} ms  max {figures['max']:8.2f} ms{extra}", flush=True)

    def med(kind, field):
        return statistics.median(f[field] for f in results[kind])

    print(f"\nsequential set_badge calls (idle {args.seconds:.0f} s, flood: the whole burst), {args.rounds} rounds;"
          " medians over the rounds (ms)")
    print(f"{'':8s}{'median':>10s}{'p99':>10s}{'max':>10s}")
    for kind in ("idle", "flood"):
        print(f"{kind:8s}" + "".join(f"{med(kind, f):10.2f}" for f in ("median", "p99", "max")))
    worst = max(f["max"] for f in results["flood"])
    print(f"largest latency under the flood, over all rounds: {worst:.1f} ms (goal: at most 500)")
    print(f"burst: {args.handoffs} hand-offs in {statistics.median(b[0] for b in bursts):.2f} s (median)")
    print(f"machine load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
