#!/usr/bin/env python3
"""Mounts (or unmounts) a 64 KiB tmpfs for the full-disk case of the save
tests: small_disk.py mount|unmount FOLDER.

Mounting needs root and mount rights. Without them it says so and succeeds
anyway, without the marker file, so the case that needs the disk is skipped
instead of failing the rest of the suite."""

import os
import subprocess
import sys

MARKER = "small-disk"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("mount", "unmount"):
        sys.exit("usage: small_disk.py mount|unmount FOLDER")
    action, folder = sys.argv[1:]
    if action == "unmount":
        if os.path.ismount(folder):
            subprocess.run(["umount", folder], check=True, timeout=20)
        return 0
    os.makedirs(folder, exist_ok=True)
    if not os.path.ismount(folder):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", folder],
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            print(f"no small disk (needs root and mount rights): {result.stderr.strip()}")
            return 0
    # The save tests use the disk only when it holds this marker.
    with open(os.path.join(folder, MARKER), "w") as f:
        f.write("64 KiB tmpfs\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
