#!/usr/bin/python3
"""Channel benchmark: the latency of one page-to-native command call in dulvo-studio (test build)
against the floor, a bare web view whose custom scheme answers every fetch at once.

Both load the same page of the local fixture dashboard (https://127.0.0.1:<port>/, served
cross-origin isolated so that performance.now() has a fine resolution) on a private X display.
The page times each of N sequential calls with performance.now():
  program: window.__DULVO_IPC__.invoke("set_badge", {count: 0})  (the count is unchanged: the
           call goes through the key check, the capability table and argument decoding, and
           touches nothing)
  floor:   a fetch POST of the bridge's shape (JSON body, a key and a command header, CORS mode)
           to floor://bench/invoke, answered with null.
Each round starts both programs afresh; the table shows per-round medians, 99th percentiles and
means, and the ratio of the program's median to the floor's (goal: within 1.5x).

    cmake --build build/dev --target dulvo-studio channel_floor
    dbus-run-session -- /usr/bin/python3 bench/channel/run.py \\
        --program build/dev/dulvo-studio --floor build/dev/bench/channel_floor [--calls 10000 --rounds 3]
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from fixture.dashboard import make_certificate  # noqa: E402
from support.desktop_peers import AddressDashboard  # noqa: E402
from support.display import Display, kill_group  # noqa: E402
from support.program import Profile  # noqa: E402

ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
WARM_UP = 200

PROGRAM_CALL = 'window.__DULVO_IPC__.invoke("set_badge", {count: 0})'
FLOOR_CALL = """(async () => {
  const response = await fetch("floor://bench/invoke", {
    method: "POST", body: JSON.stringify({count: 0}), mode: "cors", credentials: "omit", cache: "no-store",
    headers: {"Content-Type": "application/json", "Floor-Key": KEY, "Floor-Command": "set_badge"}});
  const text = await response.text();
  if (response.status !== 200) throw text;
  return JSON.parse(text);
})()"""

MEASURE = """
  const KEY = "0123456789abcdef".repeat(4);
  const call = () => %(call)s;
  if (!crossOriginIsolated) throw new Error("the page is not cross-origin isolated: coarse timer");
  for (let i = 0; i < %(warm)d; i++) await call();
  const n = %(calls)d, samples = new Float64Array(n);
  const began = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    const value = await call();
    samples[i] = performance.now() - t;
    if (value !== null) throw new Error("unexpected answer " + JSON.stringify(value));
  }
  const total = performance.now() - began;
  samples.sort();
  const at = (q) => samples[Math.min(n - 1, Math.floor(q * n))];
  return {median: at(0.5), p99: at(0.99), max: samples[n - 1], min: samples[0], mean: total / n};
"""


def measure(dash, call, calls):
    return dash.run(MEASURE % {"call": call, "warm": WARM_UP, "calls": calls}, timeout=60 + calls * 0.05)


def one_run(kind, command, env, dash, calls):
    dash.clear_log()
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        dash.wait_for_load(href=dash.url("/"), timeout=60, after=started)
        return measure(dash, PROGRAM_CALL if kind == "program" else FLOOR_CALL, calls)
    finally:
        kill_group(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the test build of dulvo-studio")
    parser.add_argument("--floor", required=True, help="the channel_floor program")
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="dulvo-channel-bench-"))
    cert, key = make_certificate(work / "tls")
    with Display(work / "display") as display, AddressDashboard(cert, key) as dash:
        dash.route("/", headers=ISOLATED)
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
                "GSETTINGS_BACKEND": "memory", **display.env()}
        results = {"program": [], "floor": []}
        for r in range(args.rounds):
            for kind in ("program", "floor"):
                profile = Profile(work / f"{kind}-{r}")
                env = {**base, **profile.env()}
                if kind == "program":
                    env.update({"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(cert)})
                    command = [args.program]
                else:
                    command = [args.floor, dash.url("/"), str(cert), "127.0.0.1"]
                figures = one_run(kind, command, env, dash, args.calls)
                results[kind].append(figures)
                print(f"round {r + 1} {kind:8s} median {figures['median'] * 1000:7.1f} µs  "
                      f"p99 {figures['p99'] * 1000:7.1f} µs  mean {figures['mean'] * 1000:7.1f} µs", flush=True)

    def med(kind, field):
        return statistics.median(f[field] for f in results[kind])

    print(f"\n{args.calls} sequential calls a round, {args.rounds} rounds; medians over the rounds (µs)")
    print(f"{'':10s}{'median':>10s}{'p99':>10s}{'mean':>10s}{'max':>10s}")
    for kind in ("program", "floor"):
        print(f"{kind:10s}" + "".join(f"{med(kind, f) * 1000:10.1f}" for f in ("median", "p99", "mean", "max")))
    ratio = med("program", "median") / med("floor", "median")
    print(f"ratio of medians, program / floor: {ratio:.2f} (goal: at most 1.5)")
    print(f"ratio of 99th percentiles: {med('program', 'p99') / med('floor', 'p99'):.2f}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"calls": args.calls, "rounds": results, "ratio": ratio},
                                                      indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
