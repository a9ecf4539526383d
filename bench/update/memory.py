#!/usr/bin/python3
"""Peak RSS of dulvo-studio (test build) while update cycles replace a parked 100 MB package,
beside the same program whose manifest offers nothing, in one run on a private display; with
--leaves, what one update check leaves behind.

The fixture dashboard serves a signed package of --mib MiB; the update loop runs every 2 s. Once
the package has been downloaded --cycles times (so the parked package has been replaced
--cycles - 1 times), the UI process's VmHWM and VmRSS are read from /proc. Prints both runs and
the differences, with the package size for scale: holding the package once costs about one
package of RSS; a replacing cycle briefly holds two.

With --leaves: the program's private memory (private clean and dirty pages, from smaps_rollup;
the anonymous part beside it) and
CPU time just before its first update check and after that cycle ended, for a check answered 204,
a full cycle that downloads, verifies and parks a package, a check on the system's trust store as
an installed program makes it (the fixture's certificate is refused at the handshake, after the
store has been read), and no check in the same window (the
idle drift); A B A B order, medians.

    dbus-run-session -- /usr/bin/python3 bench/update/memory.py --program build/ci/dulvo-studio
    dbus-run-session -- /usr/bin/python3 bench/update/memory.py --program build/ci/dulvo-studio --leaves
"""

import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from fixture.dashboard import Dashboard, make_certificate  # noqa: E402
from support.display import Display  # noqa: E402
from support.program import Profile, Program  # noqa: E402
from support.updates import (MANIFEST_PATH, SigningKey, private_accessibility_bus, serve_update,  # noqa: E402
                             titled_windows)


def status_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def updater_env(root, program, dash, cert, key, first, interval):
    """The test build's environment for an updating program: a copy of it as its AppImage in
    `root`, the dashboard's origin and certificate, the package key, the check's timing (s)."""
    image = root / "image.AppImage"
    shutil.copyfile(program, image)
    return {"DULVO_TEST_DASHBOARD_ORIGIN": dash.origin, "DULVO_TEST_CA_FILE": str(cert[0]),
            "DULVO_TEST_UPDATER_PUBKEY": key.pubkey_text, "DULVO_TEST_FIRST_CHECK_DELAY": str(first),
            "DULVO_TEST_CHECK_INTERVAL": str(interval), "APPIMAGE": str(image)}


def one_run(root, program, display, cert, key, package, cycles):
    root.mkdir(parents=True, exist_ok=True)
    dash = Dashboard(*cert)
    dash.start()
    try:
        env = updater_env(root, program, dash, cert, key, first=1, interval=2)
        if package is None:
            dash.route(MANIFEST_PATH, b"", status=204, content_type="application/json", agent=False)
        else:
            serve_update(dash, "0.2.0", package, key.sign(package))
        p = Program(program, Profile(root / "profile"), display.env(), root / "run", base_env=env)
        p.start()
        try:
            deadline = time.monotonic() + 300
            if package is None:
                while len(dash.requests(MANIFEST_PATH)) < cycles + 1 and time.monotonic() < deadline:
                    time.sleep(0.2)
            else:
                # Download k + 1 has begun: cycle k has parked (or replaced) its package.
                while len(dash.requests("/packages/new.AppImage")) < cycles + 1 and time.monotonic() < deadline:
                    time.sleep(0.2)
            if time.monotonic() >= deadline:
                raise RuntimeError("the update cycles did not run")
            return status_kib(p.proc.pid, "VmHWM") / 1024, status_kib(p.proc.pid, "VmRSS") / 1024
        finally:
            p.stop()
    finally:
        dash.stop()


def private_kib(pid):
    """(private pages, anonymous pages) in KiB; the difference is mostly library code and data
    that only this process maps."""
    total = anonymous = 0
    for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith(("Private_Dirty:", "Private_Clean:")):
            total += int(line.split()[1])
        elif line.startswith("Anonymous:"):
            anonymous += int(line.split()[1])
    return total, anonymous


def cpu_ms(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def leaves_run(root, program, display, cert, key, package, mode, first=12, settle=6):
    """(private memory left, of it anonymous, both in KiB; CPU in ms) between just before the first
    check and the end of its cycle; mode "none" runs no check in that window."""
    root.mkdir(parents=True, exist_ok=True)
    dash = Dashboard(*cert)
    dash.start()
    try:
        env = updater_env(root, program, dash, cert, key, first=first if mode != "none" else 3600,
                          interval=3600)
        if mode == "system":
            # The updater (and the web view) on the system's trust store, as an installed program
            # is: the fixture's certificate is refused at the handshake, after the store is read.
            env["DULVO_TEST_CA_FILE"] = ""
        if mode == "package":
            serve_update(dash, "0.2.0", package, key.sign(package))
        else:
            dash.route(MANIFEST_PATH, b"", status=204, content_type="application/json", agent=False)
        p = Program(program, Profile(root / "profile"), display.env(), root / "run", base_env=env)
        p.start()
        try:
            time.sleep(first - 1.5)
            before, cpu_before = private_kib(p.proc.pid), cpu_ms(p.proc.pid)
            if mode == "package":
                # The cycle ends with the prompt.
                deadline = time.monotonic() + 120
                while not titled_windows(display.env()):
                    if time.monotonic() > deadline:
                        raise RuntimeError("no package was parked")
                    time.sleep(0.1)
            elif mode == "check":
                dash.wait_for_request(MANIFEST_PATH, timeout=60)
            time.sleep(1.5 + settle)
            after = private_kib(p.proc.pid)
            return after[0] - before[0], after[1] - before[1], cpu_ms(p.proc.pid) - cpu_before
        finally:
            p.stop()
    finally:
        dash.stop()


def leaves(args, root, cert, key):
    package = b"\x7fELF" + os.urandom(args.mib * 1024 * 1024 - 4)
    results = {"none": [], "check": [], "package": [], "system": []}
    with Display(root / "display") as display:
        for r in range(args.runs):
            for mode in results:
                results[mode].append(leaves_run(root / f"{mode}-{r}", args.program, display, cert, key, package, mode))
    print(f"{args.runs} runs each, medians; package {args.mib} MiB; the window ends "
          f"{1.5 + 6:.1f} s after the check began")
    print(f"{'':28}{'private memory left':>20}{'of it anonymous':>18}{'CPU':>10}")

    def median(mode, i):
        return statistics.median(r[i] for r in results[mode])

    labels = (("check", "check answered 204"), ("package", "full cycle, package parked"),
              ("system", "check, system trust store"))
    for mode, label in (("none", "no check (idle drift)"), *labels):
        print(f"{label:28}{median(mode, 0) / 1024:16.2f} MiB{median(mode, 1) / 1024:14.2f} MiB"
              f"{median(mode, 2):7.0f} ms")
    for mode, label in labels:
        print(f"{label + ' - idle':28}{(median(mode, 0) - median('none', 0)) / 1024:16.2f} MiB"
              f"{(median(mode, 1) - median('none', 1)) / 1024:14.2f} MiB{median(mode, 2) - median('none', 2):7.0f} ms")

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--cycles", type=int, default=3)
    parser.add_argument("--leaves", action="store_true", help="what one update check leaves behind")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    args.program = str(pathlib.Path(args.program).resolve())
    with tempfile.TemporaryDirectory(prefix="dulvo-update-memory-") as tmp:
        root = pathlib.Path(tmp)
        private_accessibility_bus(root / "a11y")
        cert = make_certificate(root / "tls")
        key = SigningKey(root / "keys", "bench")
        if args.leaves:
            return leaves(args, root, cert, key)
        package = b"\x7fELF" + os.urandom(args.mib * 1024 * 1024 - 4)
        with Display(root / "display") as display:
            base_peak, base_rss = one_run(root / "base", args.program, display, cert, key, None, args.cycles)
            peak, rss = one_run(root / "update", args.program, display, cert, key, package, args.cycles)
    print(f"package: {args.mib} MiB; {args.cycles} downloads, the parked package replaced {args.cycles - 1} times")
    print(f"{'':24}{'peak RSS (VmHWM)':>18}{'RSS after':>12}")
    print(f"{'nothing offered':24}{base_peak:15.1f} MiB{base_rss:9.1f} MiB")
    print(f"{'100 MB package cycles':24}{peak:15.1f} MiB{rss:9.1f} MiB")
    print(f"{'difference':24}{peak - base_peak:15.1f} MiB{rss - base_rss:9.1f} MiB"
          f"  ({(peak - base_peak) / args.mib:.2f} and {(rss - base_rss) / args.mib:.2f} packages)")


if __name__ == "__main__":
    main()
