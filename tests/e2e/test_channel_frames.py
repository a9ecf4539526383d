"""Frames and raw requests against the command channel: a cross-origin or sandboxed frame and a
request without the invocation key reach no command, and an unkeyed flood never reaches the program.

Each test starts a program of its own: on one session bus with the module's shared program it would
be a second launch and hand over to it, so these live apart from test_channel.py."""

import json
import time

import pytest

from conftest import start_dashboard
from test_channel import call

def fingerprint(path):
    st = path.stat()
    return path.read_bytes(), st.st_ino, st.st_mtime_ns


def settle_baseline(dash, profile):
    baseline = dash.url("/baseline")
    assert call(dash, "remember_page", json.dumps({"url": baseline})) == ("ok", None)
    deadline = time.monotonic() + 5
    while not (profile.last_page.exists() and profile.last_page.read_bytes() == baseline.encode()):
        assert time.monotonic() < deadline, "remember_page from the top frame did not work"
        time.sleep(0.05)
    return fingerprint(profile.last_page)


def raw_ipc_fetch(url):
    """Requests of the bridge's own shape, made by hand: without the window's invocation key, with
    an empty one and with a made-up one."""
    body = json.dumps({"url": url})
    return f"""
        const out = [];
        for (const key of [null, "", "0".repeat(64)]) {{
          const headers = {{"Content-Type": "application/json", "Dulvo-Ipc-Command": "remember_page"}};
          if (key !== null) headers["Dulvo-Ipc-Key"] = key;
          try {{
            const r = await fetch("dulvo-ipc://localhost/invoke",
                                  {{method: "POST", headers, body: {json.dumps(body)}, cache: "no-store"}});
            out.push(r.status);
          }} catch (e) {{ out.push("failed"); }}
        }}
        return out;"""


def frame_page(src, sandbox=None):
    attr = f' sandbox="{sandbox}"' if sandbox else ""
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>Frames</title></head><body>'
            f'<iframe id="f" src="{src}"{attr} width="600" height="300"></iframe></body></html>')


def probe_frame(dash, frame, url):
    """What a frame can reach: its own bridge, the parent's, and a raw request."""
    return dash.run(f"""
        const seen = {{own: typeof window.__DULVO_IPC__}};
        try {{ seen.parent = typeof parent.__DULVO_IPC__;
              await parent.__DULVO_IPC__.invoke("remember_page", {{url: {json.dumps(url)}}});
              seen.parent_call = "resolved"; }}
        catch (e) {{ seen.parent_error = String(e && e.name || e); }}
        if (window.__DULVO_IPC__) {{
          try {{ await window.__DULVO_IPC__.invoke("remember_page", {{url: {json.dumps(url)}}});
                seen.own_call = "resolved"; }}
          catch (e) {{ seen.own_call = String(e); }}
        }}
        return seen;""", frame=frame, timeout=15)


@pytest.mark.parametrize("kind", ["cross-origin", "sandboxed"])
def test_frames_reach_no_command(program, dash, other_dash, profile, kind):
    if kind == "cross-origin":
        inner_url, sandbox, inner = other_dash.url("/inner?agent=inner"), None, other_dash
    else:
        inner_url, sandbox, inner = dash.url("/inner?agent=inner"), "allow-scripts", dash
    dash.route("/frames", frame_page(inner_url, sandbox))
    start_dashboard(program, dash, href=dash.url("/"))
    dash.navigate("/frames")
    inner.wait_for_load(frame="inner", timeout=15)
    before = settle_baseline(dash, profile)

    stolen = dash.url("/from-the-frame")
    seen = probe_frame(inner, "inner", stolen)
    # The bridge lives in the top frame only, and the parent is out of reach of a foreign origin.
    assert seen["own"] == "undefined", seen
    assert seen.get("parent_call") is None and seen.get("parent_error") == "SecurityError", seen
    statuses = inner.run(raw_ipc_fetch(stolen), frame="inner", timeout=15)
    assert all(s == "failed" or s >= 400 for s in statuses), statuses
    time.sleep(0.3)
    assert fingerprint(profile.last_page) == before


def test_raw_requests_without_the_key_reach_no_command(program, dash, profile):
    program.start()
    dash.wait_for_load(href=dash.url("/"), timeout=30)
    before = settle_baseline(dash, profile)
    statuses = dash.run(raw_ipc_fetch(dash.url("/raw")), timeout=15)
    assert all(s == "failed" or s >= 400 for s in statuses), statuses
    # A page cannot replace fetch to read the key off the bridge's own requests.
    leaked = dash.run("""
        const seen = [];
        const original = window.fetch;
        window.fetch = function (...a) { seen.push(JSON.stringify(a)); return original.apply(this, a); };
        try { await window.__DULVO_IPC__.invoke("set_badge", {count: 1}); } finally { window.fetch = original; }
        return seen;""")
    assert leaked == []
    time.sleep(0.3)
    assert fingerprint(profile.last_page) == before


def resident_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


MIB = 1024 * 1024

# Four requests of the bridge's shape at once, each with a body of 256 MiB, sent with a made-up key
# or without one. Started in the background (window.__flood) so the dashboard can call meanwhile.
FLOOD = """
  const big = new Uint8Array(256 * 1024 * 1024);
  const key = %(key)s;
  const headers = {"Content-Type": "application/octet-stream", "Dulvo-Ipc-Command": "set_badge"};
  if (key !== null) headers["Dulvo-Ipc-Key"] = key;
  window.__flood = Promise.all([0, 1, 2, 3].map(() =>
    fetch("dulvo-ipc://localhost/invoke", {method: "POST", body: big, cache: "no-store", headers})
      .then((r) => r.status, () => "failed")));
  return true;"""


@pytest.mark.parametrize("key", ["made-up", "missing"])
def test_an_unkeyed_flood_from_a_frame_stays_in_the_web_process(program, dash, other_dash, key):
    """A cross-origin frame posts 4 bodies of 256 MiB with a wrong or without a key, three times:
    the requests fail before they leave the web process, so the program does not grow with the
    floods, and the dashboard's own calls are answered while they run and after."""
    dash.route("/frames", frame_page(other_dash.url("/inner?agent=inner")))
    start_dashboard(program, dash, href=dash.url("/"))
    dash.navigate("/frames")
    other_dash.wait_for_load(frame="inner", timeout=15)
    assert call(dash, "set_badge", "{count: 0}") == ("ok", None)
    flood = FLOOD % {"key": json.dumps("0" * 64 if key == "made-up" else None)}
    sizes = [resident_kib(program.proc.pid)]
    for round_ in range(3):
        assert other_dash.run(flood, frame="inner", timeout=60) is True
        # The count changes each time, so each call goes all the way to the tray.
        assert call(dash, "set_badge", f"{{count: {round_ + 1}}}") == ("ok", None)
        statuses = other_dash.run("return await window.__flood;", frame="inner", timeout=240)
        assert statuses == ["failed"] * 4, statuses
        assert call(dash, "set_badge", "{count: 0}") == ("ok", None)
        sizes.append(resident_kib(program.proc.pid))
    print("resident KiB before and after each flood:", sizes)
    grown = max(sizes) - sizes[0]
    assert grown <= 64 * 1024, f"the program grew by {grown} KiB for floods it never received: {sizes}"
    assert program.running()
