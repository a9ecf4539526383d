"""What a process of the program holds in memory, read from /proc."""

import pathlib


def sysv_resident_kib(pid):
    """Resident SysV shared memory of a process: cairo's MIT-SHM upload pools."""
    total, sysv = 0, False
    for line in pathlib.Path(f"/proc/{pid}/smaps").read_text().splitlines():
        key, _, value = line.partition(":")
        if not value.strip().endswith("kB"):
            sysv = "/SYSV" in line  # a mapping's header line
        elif sysv and key == "Rss":
            total += int(value.split()[0])
    return total
