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

With --flood the program is measured against itself instead: idle, and while a cross-origin
frame of the dashboard page (another port of 127.0.0.1) floods the channel with requests of the
bridge's shape and a large body (--flood-kib, 256 MiB by default, 4 at a time, without end): two
lanes send a made-up key, two send none. The goals: the dashboard's median stays within 1.5x of
idle (or under 100 ms), and the program (its own process: the web process holds the frame's
bodies) grows by at most 64 MiB over the idle run of the same round, its resident size sampled
during the calls. The frame's request count shows the flood's rate.
The program is also measured beside a frame that only copies the same buffer (4 lanes, no
request): the web process's main thread, which the dashboard shares with the frame, spends the
flood copying each body out of the page's buffer before any request exists, and that cost is the
frame's own whatever the channel does.
With --floor as well, the floor is measured idle and under the same flood (its frame posts to the
floor's scheme, which answers at once without reading): what the engine costs by itself.

    cmake --build build/dev --target dulvo-studio channel_floor
    dbus-run-session -- /usr/bin/python3 bench/channel/run.py \\
        --program build/dev/dulvo-studio --floor build/dev/bench/channel_floor [--calls 10000 --rounds 3]
    dbus-run-session -- /usr/bin/python3 bench/channel/run.py \\
        --program build/dev/dulvo-studio --flood [--floor build/dev/bench/channel_floor]
        [--flood-kib 262144 --calls 300 --rounds 3]
"""

import argparse
import json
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

from fixture.dashboard import dashboard_page, make_certificate  # noqa: E402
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


# Without end, 4 requests at a time: the bridge's shape with a large body, lanes 0 and 1 with a
# made-up key, lanes 2 and 3 without a key. Every 20 requests the frame tells its own server how
# many it has sent.
FLOOD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>flood</title></head><body><script>
const big = new Uint8Array(%(bytes)d);
let sent = 0;
const report = () => fetch("/flood-progress?sent=" + sent, {cache: "no-store"}).catch(() => {});
async function lane(keyed) {
  const headers = {"Content-Type": "application/octet-stream", "Dulvo-Ipc-Command": "set_badge"};
  if (keyed) headers["Dulvo-Ipc-Key"] = "0".repeat(64);
  for (;;) {
    try {
      await fetch("%(endpoint)s", {method: "POST", body: big, cache: "no-store", headers});
    } catch (e) {}
    if (++sent %% 20 === 0) report();
  }
}
async function copying() {
  for (;;) {
    new Uint8Array(big);
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (++sent %% 20 === 0) report();
  }
}
report();
for (let i = 0; i < 4; i++) "%(endpoint)s" === "copy" ? copying() : lane(i < 2);
</script></body></html>"""


def flood_sent(flood, after):
    """The flood frame's last count of requests sent since `after`."""
    counts = [int(r.target.split("sent=")[1]) for r in flood.requests("/flood-progress") if r.time > after]
    return max(counts, default=0)


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class ResidentPeak:
    """The highest resident size of one process, sampled every 100 ms while the block runs."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, resident_kib(pid), threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while not self._stop.wait(0.1):
            self.peak = max(self.peak, resident_kib(self.pid))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak = max(self.peak, resident_kib(self.pid))


def measure(dash, call, calls, per_call=0.05):
    return dash.run(MEASURE % {"call": call, "warm": WARM_UP, "calls": calls},
                    timeout=60 + (calls + WARM_UP) * per_call)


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


def flood_main(args):
    work = pathlib.Path(tempfile.mkdtemp(prefix="dulvo-channel-flood-"))
    cert, key = make_certificate(work / "tls")
    with Display(work / "display") as display, AddressDashboard(cert, key) as dash, \
            AddressDashboard(cert, key) as flood:
        frame_headers = {**ISOLATED, "Cross-Origin-Resource-Policy": "cross-origin"}
        for path, endpoint in (("/flood", "dulvo-ipc://localhost/invoke"), ("/flood-floor", "floor://bench/invoke"),
                               ("/copy", "copy")):
            flood.route(path, FLOOD_PAGE % {"bytes": args.flood_kib * 1024, "endpoint": endpoint}, agent=False,
                        headers=frame_headers)
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
                "GSETTINGS_BACKEND": "memory", **display.env()}
        kinds = ["idle", "flood", "copy flood"] + (["floor idle", "floor flood"] if args.floor else [])
        results = {kind: [] for kind in kinds}
        rates = {kind: [] for kind in kinds}
        peaks = {kind: [] for kind in kinds}
        for r in range(args.rounds):
            for kind in kinds:
                flooded = kind.endswith("flood")
                floor = kind.startswith("floor")
                frame_path = "/flood-floor" if floor else "/copy" if kind == "copy flood" else "/flood"
                frame = f'<iframe src="{flood.url(frame_path)}" width="200" height="100"></iframe>'
                dash.route("/", dashboard_page("Dashboard", "/", frame if flooded else ""), headers=ISOLATED)
                profile = Profile(work / f"{kind.replace(' ', '-')}-{r}")
                if floor:
                    command, env = [args.floor, dash.url("/"), str(cert), "127.0.0.1"], {}
                else:
                    command = [args.program]
                    env = {"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(cert)}
                dash.clear_log()
                flood.clear_log()
                started = time.monotonic()
                proc = subprocess.Popen(command, env={**base, **profile.env(), **env}, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
                try:
                    dash.wait_for_load(href=dash.url("/"), timeout=60, after=started)
                    if flooded:
                        flood.wait_for_request("/flood-progress", timeout=60, after=started)
                        # Under way: the first requests have been answered.
                        deadline = time.monotonic() + 60
                        while flood_sent(flood, started) < 20:
                            if time.monotonic() > deadline:
                                raise RuntimeError("the flood frame sent nothing")
                            time.sleep(0.1)
                    began = time.monotonic()
                    sent_before = flood_sent(flood, started)
                    with ResidentPeak(proc.pid) as peak:
                        figures = measure(dash, FLOOR_CALL if floor else PROGRAM_CALL, args.calls, per_call=2.0)
                    peaks[kind].append(peak.peak)
                    elapsed = time.monotonic() - began
                    rate = (flood_sent(flood, started) - sent_before) / elapsed
                    rates[kind].append(rate)
                finally:
                    kill_group(proc)
                results[kind].append(figures)
                extra = f"  flood {rate:6.1f} requests/s ({rate * args.flood_kib / 1024:7.1f} MiB/s)" if flooded else ""
                print(f"round {r + 1} {kind:11s} median {figures['median'] * 1000:7.1f} µs  "
                      f"p99 {figures['p99'] * 1000:7.1f} µs  mean {figures['mean'] * 1000:7.1f} µs  "
                      f"peak RSS {peaks[kind][-1] / 1024:6.1f} MiB{extra}", flush=True)

    def med(kind, field):
        return statistics.median(f[field] for f in results[kind])

    print(f"\n{args.calls} sequential calls a round, {args.rounds} rounds, flood bodies of {args.flood_kib} KiB;"
          " medians over the rounds (µs)")
    print(f"{'':12s}{'median':>10s}{'p99':>10s}{'mean':>10s}{'max':>10s}{'RSS MiB':>10s}{'flood/s':>10s}")
    for kind in kinds:
        rate = f"{statistics.median(rates[kind]):10.1f}" if kind.endswith("flood") else ""
        print(f"{kind:12s}" + "".join(f"{med(kind, f) * 1000:10.1f}" for f in ("median", "p99", "mean", "max"))
              + f"{statistics.median(peaks[kind]) / 1024:10.1f}" + rate)
    ratio = med("flood", "median") / med("idle", "median")
    print(f"ratio of medians, flood / idle: {ratio:.2f} (goal: at most 1.5, or a flooded median under 100 ms:"
          f" {med('flood', 'median'):.1f} ms)")
    print(f"a frame that only copies its buffer: {med('copy flood', 'median') / med('idle', 'median'):.2f} x idle;"
          f" flood / copy: {med('flood', 'median') / med('copy flood', 'median'):.2f}")
    growth = [(f - i) / 1024 for f, i in zip(peaks["flood"], peaks["idle"])]
    print(f"program growth under the flood (peak RSS, flood - idle, per round): "
          + ", ".join(f"{g:.1f}" for g in growth) + " MiB (goal: at most 64)")
    if args.floor:
        print(f"the floor under the same flood: {med('floor flood', 'median') / med('floor idle', 'median'):.2f};"
              f" program / floor, both flooded: {med('flood', 'median') / med('floor flood', 'median'):.2f}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({"calls": args.calls, "flood_kib": args.flood_kib,
                                                      "rounds": results, "rates": rates, "ratio": ratio,
                                                      "peak_rss_kib": peaks},
                                                      indent=2))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the test build of dulvo-studio")
    parser.add_argument("--floor", help="the channel_floor program (not with --flood)")
    parser.add_argument("--flood", action="store_true", help="idle against a flooding cross-origin frame")
    parser.add_argument("--flood-kib", type=int, default=256 * 1024, help="the body of each flood request")
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    if args.flood:
        return flood_main(args)  # --floor, when given, is measured under the same flood too
    if not args.floor:
        parser.error("--floor is needed unless --flood is given")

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
