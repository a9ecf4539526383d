"""A stand-in for the system's URL handlers: one desktop entry in the profile's private XDG data
directory, made the default for the outside schemes (and for what file: and ftp: URLs would open),
whose program records the arguments of each run."""

import pathlib
import time

HANDLER_ID = "dulvo-test-handler-recorder.desktop"
# What the program may hand to the system, and what it must never hand over (ftp, files): a wrong
# call to the opener would show up here as well.
MIME_TYPES = ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
              "x-scheme-handler/tel", "x-scheme-handler/whatsapp", "x-scheme-handler/ftp",
              "x-scheme-handler/sms", "text/plain", "inode/directory"]


class HandlerRecorder:
    def __init__(self, profile, root):
        self.root = pathlib.Path(root)
        self.calls_dir = self.root / "calls"
        self.calls_dir.mkdir(parents=True, exist_ok=True)
        script = self.root / "handler.sh"
        # One file per run, complete once it has its final name.
        script.write_text("#!/bin/sh\n"
                          f"f=$(mktemp '{self.calls_dir}/.run-XXXXXX')\n"
                          "printf '%s\\0' \"$@\" > \"$f\"\n"
                          f"mv \"$f\" \"{self.calls_dir}/call.$(date +%s%N)\"\n")
        script.chmod(0o755)
        applications = profile.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / HANDLER_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=Handler recorder\n"
            f"Exec={script} %u\nMimeType={';'.join(MIME_TYPES)};\n")
        # The profile's own mimeapps.list outranks every system default.
        (profile.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{m}={HANDLER_ID}\n" for m in MIME_TYPES))

    def calls(self):
        """Argument lists of the runs so far, oldest first."""
        runs = sorted(self.calls_dir.glob("call.*"), key=lambda p: p.name)
        return [p.read_bytes().rstrip(b"\0").decode().split("\0") for p in runs]

    def wait_calls(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            calls = self.calls()
            if len(calls) >= count:
                return calls
            time.sleep(0.05)
        raise AssertionError(f"the handler ran {len(self.calls())} times within {timeout}s, wanted {count}: "
                             f"{self.calls()}")

    def clear(self):
        for p in self.calls_dir.glob("call.*"):
            p.unlink()
