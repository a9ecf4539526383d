"""The update server's side for the self-update tests: minisign key pairs made for the run,
packages (a small program that records how it was started, plain or in a gzip tar archive) and
their signatures, the manifest, and the program's dialogs read through the accessibility bus."""

import base64
import io
import json
import os
import pathlib
import subprocess
import sys
import tarfile
import time

HERE = pathlib.Path(__file__).resolve().parent
DIALOG_READER = HERE / "dialog_reader.py"
MANIFEST_PATH = "/desktop-updates/latest.json"
PROMPT_TITLE = "تحديث Dulvo Studio"
PROMPT_OK = "إعادة التشغيل الآن"
PROMPT_LATER = "لاحقاً"

RECORDER_C = r"""
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  const char* path = getenv("DULVO_E2E_RECORD");
  if (!path) return 3;
  FILE* f = fopen(path, "w");
  if (!f) return 4;
  for (int i = 1; i < argc; ++i) fprintf(f, "%s%c", argv[i], 0);
  fclose(f);
  return 0;
}
"""


class SigningKey:
    def __init__(self, directory, name):
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.pub, self.key = self.dir / f"{name}.pub", self.dir / f"{name}.key"
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", str(self.pub), "-s", str(self.key)],
                       check=True, capture_output=True)

    @property
    def pubkey_text(self):
        """The base64 of the public-key file, as the program is configured with it."""
        return base64.b64encode(self.pub.read_bytes()).decode()

    def sign(self, data, trusted="timestamp:1700000000", legacy=False):
        """The manifest's signature text for `data`: the base64 of the minisign signature file."""
        package = self.dir / "to-sign"
        package.write_bytes(data)
        sig = self.dir / "to-sign.minisig"
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", str(self.key), "-m", str(package),
                        "-x", str(sig), "-t", trusted], check=True, capture_output=True)
        return base64.b64encode(sig.read_bytes()).decode()


def build_recorder(directory):
    """A small ELF program that writes its arguments, NUL-separated, to $DULVO_E2E_RECORD."""
    directory = pathlib.Path(directory)
    source, out = directory / "recorder.c", directory / "recorder"
    source.write_text(RECORDER_C)
    subprocess.run(["cc", "-O1", "-o", str(out), str(source)], check=True, capture_output=True)
    return out.read_bytes()


def tar_gz(entries):
    """A gzip tar archive of (name, bytes) entries, in order."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def manifest(version, url, signature, key="linux-x86_64-appimage"):
    return json.dumps({"version": version, "notes": "n", "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {key: {"url": url, "signature": signature}}}).encode()


def serve_update(dash, version, package, signature, path="/packages/new.AppImage", status=200):
    dash.route(path, package, status=status, content_type="application/octet-stream", agent=False)
    dash.route(MANIFEST_PATH, manifest(version, dash.url(path), signature), content_type="application/json",
               agent=False)


def private_accessibility_bus(root):
    """Points the bus's service activation (the accessibility bus launcher) at private HOME and
    runtime directories, so that the accessibility bus's socket never lands in the real home."""
    root = pathlib.Path(root)
    runtime = root / "runtime"
    runtime.mkdir(parents=True, exist_ok=True)
    runtime.chmod(0o700)
    env = {"HOME": str(root), "XDG_RUNTIME_DIR": str(runtime)}
    pairs = ", ".join(f"'{k}': '{v}'" for k, v in env.items())
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
                    "{" + pairs + "}"], check=True, capture_output=True, timeout=30)
    os.environ.update(env)
    return env


def titled_windows(display_env, title=PROMPT_TITLE):
    """Shown X windows whose title is exactly `title`."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         env={**os.environ, **display_env, "LANG": "C.UTF-8"}, capture_output=True, text=True,
                         timeout=10)
    return [int(w) for w in out.stdout.split()]


def read_dialogs(display_env):
    """The shown message dialogs, each with its labels and buttons."""
    out = subprocess.run([sys.executable, str(DIALOG_READER), "read"], env={**os.environ, **display_env},
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"dialog reader failed: {out.stderr}")
    return json.loads(out.stdout)


def wait_for_prompts(display_env, count=1, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        found = read_dialogs(display_env)
        if len(found) >= count:
            return found
        if time.monotonic() > deadline:
            raise AssertionError(f"{count} update prompt(s) did not appear within {timeout}s (saw {found})")
        time.sleep(0.3)


def press(display_env, button):
    out = subprocess.run([sys.executable, str(DIALOG_READER), "press", button],
                         env={**os.environ, **display_env}, capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "pressed", f"could not press {button!r}: {out.stdout} {out.stderr}"


def dismiss_all(display_env, button=PROMPT_LATER, timeout=60.0):
    """Answers every shown dialog with `button`, one after another, until none is left."""
    deadline = time.monotonic() + timeout
    while True:
        shown = len(read_dialogs(display_env))
        if shown == 0:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"{shown} dialog(s) still shown after {timeout}s")
        subprocess.run([sys.executable, str(DIALOG_READER), "press", button], env={**os.environ, **display_env},
                       capture_output=True, text=True, timeout=60)
        # The answered dialog goes away; one that a new cycle shows meanwhile is answered next.
        end = time.monotonic() + 10
        while time.monotonic() < end and len(read_dialogs(display_env)) >= shown:
            time.sleep(0.2)
