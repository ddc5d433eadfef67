#!/usr/bin/env python3
"""One pass of DravenorUpdate.exe under Wine against local demo servers, so a
person sees the window work. Run inside a Wine session (scripts/demo and
scripts/screenshot set one up).

Scenarios:
  update  the product is installed, the update server announces pattern 670,
          which is not installed; the download server sends the signed test
          package slowly (the gauge moves); it runs, installs the pattern, and
          the window closes.
  newest  the product is installed and pattern 670 is already there: the
          window reports it and closes; no package is downloaded.
With --screenshot PATH, the window is captured while the download runs.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from demo_servers import DemoServer, port_free  # noqa: E402
from e2e_fixture import (DOWNLOAD_PORT, PATH_VALUE, UPDATE_PORT, Probe, Program, Registry, RegValue,  # noqa: E402
                         Wine, events_of, final_texts)

VERSION = 670
VERSION_PATH = "/quickvane/server.ini"
PACKAGE_PATH = f"/support/downloads/pattern/LPT${VERSION}.exe"
WINDOW = {"x": 324, "y": 145, "w": 348, "h": 234}  # where the window description puts it


class Screenshot:
    """Captures the main window once, from the X display (what a person sees)."""

    def __init__(self, path, probe):
        self.path, self.probe = path, probe
        self.taken = False
        self.lock = threading.Lock()

    def take(self):
        """Captures in the background: the servers must not pause meanwhile,
        or the client's read timeout would end the download."""
        with self.lock:
            if self.taken or not self.path:
                return
            self.taken = True
        self.thread = threading.Thread(target=self._capture)
        self.thread.start()

    def wait(self):
        if self.taken:
            self.thread.join(timeout=60)

    def _capture(self):
        rect = WINDOW
        state = self.probe.run("state", timeout_ms=2000, allow_failure=True)
        if state and state[0].get("ok"):
            rect = state[0]["window"]["rect"]
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        geometry = f"{rect['w']}x{rect['h']}+{rect['x']}+{rect['y']}"
        result = subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", self.path],
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            print(f"demo: screenshot failed: {result.stderr.decode(errors='replace')}")
        else:
            print(f"demo: screenshot of the window saved to {self.path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "windows-test"))
    parser.add_argument("--scenario", choices=["update", "newest"], default="update")
    parser.add_argument("--screenshot")
    parser.add_argument("--seconds", type=float, default=3.0, help="how long the paced transfer takes")
    args = parser.parse_args()

    exe = os.path.join(args.build, "app", "DravenorUpdate.exe")
    probe_exe = os.path.join(args.build, "tests", "tools", "probe.exe")
    package_file = os.path.join(args.build, "tests", "packages", "package-good.exe")
    for path in (exe, probe_exe) + ((package_file,) if args.scenario == "update" else ()):
        if not os.path.exists(path):
            sys.exit(f"demo: {path} is missing; build the windows-test preset first")
    for port in (UPDATE_PORT, DOWNLOAD_PORT):
        if not port_free("127.0.0.1", port):
            sys.exit(f"demo: port {port} is in use")

    wine = Wine()
    scratch = tempfile.mkdtemp(prefix="dravenor-demo-")
    install = os.path.join(scratch, "Dravenor")
    os.makedirs(install)
    registry = Registry(wine, scratch)
    probe = Probe(wine, probe_exe)
    shot = Screenshot(args.screenshot, probe)
    program = None
    try:
        # The installer registers the folder with a trailing backslash.
        registry.set_product({PATH_VALUE: RegValue.sz(Wine.windows_path(install) + "\\")})
        version_file = f"[PATTERN]\r\nVersion={VERSION}\r\n".encode()
        if args.scenario == "newest":
            open(os.path.join(install, f"lpt$vpn.{VERSION}"), "wb").close()
            slow_files, slow = {VERSION_PATH: version_file}, "update"
        else:
            package = open(package_file, "rb").read()
            slow_files, slow = {PACKAGE_PATH: package}, "download"
        slow_size = len(next(iter(slow_files.values())))
        pieces = 12
        pace = {"piece": max(slow_size // pieces, 1), "pause": args.seconds / pieces,
                "on_piece": lambda sent, total: shot.take() if sent * 2 >= total else None}
        update = DemoServer("localhost", UPDATE_PORT, {VERSION_PATH: version_file},
                            **(pace if slow == "update" else {}))
        download = DemoServer("127.0.0.1", DOWNLOAD_PORT, slow_files if slow == "download" else {},
                              **(pace if slow == "download" else {}))
        with update, download:
            recording = probe.record("end", 120000)
            program = Program(wine, exe)
            result = recording.result()
            events = result["events"]
            for e in events_of(events, "text", "main"):
                print(f"demo: {e['t']:6d} ms  control {e['id']}: {e['text']}")
            box = [e for e in events if e["window"] == "error_box" and e["event"] == "text" and e["id"] == 0xFFFF]
            if not result["main_gone"]:
                shot.take()
                shot.wait()
                print(f"demo: the run failed: {box[-1]['text'] if box else json.dumps(result)}")
                probe.run("press-ok", "close", allow_failure=True)
            code = program.wait(60)
            shot.wait()
        print(f"demo: exit code {code}")
        print(f"demo: requests: {update.log + download.log}")
        print(f"demo: install folder now holds: {sorted(os.listdir(install))}")
        texts = final_texts(events)
        print(f"demo: final texts: {json.dumps(texts, ensure_ascii=False)}")
        installed = os.path.exists(os.path.join(install, f"lpt$vpn.{VERSION}"))
        ok = code == 0 and result["main_gone"] and installed
        expected_downloads = [f"HEAD {PACKAGE_PATH}", f"GET {PACKAGE_PATH}"] if args.scenario == "update" else []
        ok = ok and download.log == expected_downloads
        print("demo: " + ("the pass ended normally" if ok else "the pass did NOT end as expected"))
        return 0 if ok else 1
    finally:
        if program:
            program.kill(probe)
        registry.delete_product()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
