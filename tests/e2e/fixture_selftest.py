#!/usr/bin/env python3
"""Tests of the end-to-end tools themselves, without the product: the scripted
server over real sockets, and the probe and launcher against window_fixture.exe
(a window with the product's outside and no logic). A product case that passes
means something only if these tools see what is there.

  fixture_selftest.py --list
  fixture_selftest.py NAME [--fixture window_fixture.exe --probe probe.exe --launcher launcher.exe]
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_fixture import (GAUGE, INITIAL_TEXTS, LABEL1, LABEL1_START, LABEL3, TITLE, E2EFailure,  # noqa: E402
                         Harness, Registry, RegValue, Reply, ScriptedServer, check, events_of, expect_equal,
                         final_texts, texts_of)
from e2e_lane import enter_lane  # noqa: E402

PORT = 18939  # not one of the product's test ports


def talk(sock, data, expect_closed=True, timeout=3.0):
    """Sends data and reads until the server closes (or the time runs out)."""
    sock.settimeout(timeout)
    sock.sendall(data)
    received = bytearray()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            return bytes(received), True
        received += chunk
    check(not expect_closed, "the server did not close the connection", received)
    return bytes(received), False


def test_scripted_server(_):
    body = b"x" * 1000
    answer = Reply.http("HTTP/1.1 200 OK", body=body, chunk=7, pause=0.001, then="keep")
    with ScriptedServer("127.0.0.1", PORT, [answer, Reply(b"second", then="close"), Reply(then="reset")]) as server:
        head1 = b"HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n"
        head2 = b"GET /b HTTP/1.1\r\n\r\n"
        with socket.create_connection(("127.0.0.1", PORT)) as s:
            # Two requests in one write: answered one after the other, in order.
            received, closed = talk(s, head1 + head2)
        expect_equal(received, answer.data + b"second", "bytes answered on the first connection")
        with socket.create_connection(("127.0.0.1", PORT)) as s:
            try:
                talk(s, b"GET /c HTTP/1.1\r\n\r\n")
                reset = False
            except ConnectionResetError:
                reset = True
        check(reset, "the reset reply did not reset the connection")
        with socket.create_connection(("127.0.0.1", PORT)) as s:
            received, _ = talk(s, b"GET /d HTTP/1.1\r\n\r\n")
        expect_equal(received, b"", "answer once the script ran out")
        time.sleep(0.2)
        expect_equal(server.requests, [head1, head2, b"GET /c HTTP/1.1\r\n\r\n", b"GET /d HTTP/1.1\r\n\r\n"],
                     "requests recorded")
        expect_equal(len(server.connections), 3, "connections counted")
    with ScriptedServer("127.0.0.1", PORT, [Reply(b"held", then="stall", stall=1.0)]) as server:
        with socket.create_connection(("127.0.0.1", PORT)) as s:
            start = time.monotonic()
            received, _ = talk(s, b"GET / HTTP/1.1\r\n\r\n", timeout=5)
            held = time.monotonic() - start
        expect_equal(received, b"held", "bytes before the stall")
        check(0.8 <= held < 4, f"the stall held the connection {held:.1f} s instead of about 1 s")


class ScriptedWine:
    """Stands in for Wine: each run gives the next of the scripted exit codes."""

    def __init__(self, exit_codes):
        self.exit_codes = list(exit_codes)
        self.commands = []

    def run(self, args, timeout):
        self.commands.append(args)
        return subprocess.CompletedProcess(args, self.exit_codes.pop(0), b"", b"")


def test_registry_import_runs_again_once(_):
    rows = [  # exit codes of the regedit runs, whether the import counts as done, runs made
        {"codes": [0], "done": True, "runs": 1},
        {"codes": [5, 0], "done": True, "runs": 2},
        {"codes": [5, 1], "done": False, "runs": 2},
    ]
    for row in rows:
        wine = ScriptedWine(row["codes"])
        with tempfile.TemporaryDirectory() as scratch:
            try:
                Registry(wine, scratch).set_product({"Application Path": RegValue.sz("C:\\x")})
                done = True
            except E2EFailure:
                done = False
        expect_equal(done, row["done"], f"import done after exit codes {row['codes']}")
        expect_equal(len(wine.commands), row["runs"], f"regedit runs after exit codes {row['codes']}")
        check(all(c[:2] == ["regedit", "/S"] for c in wine.commands), "not a silent regedit import", wine.commands)


def test_probe_reads_window(h):
    recording = h.recording("error-box", 15000)
    program = h.start(args=["error"])
    check(recording.result()["ok"], "no error box appeared")
    state = h.probe.run("state")[0]
    window = state["window"]
    expect_equal(window["caption"], TITLE, "caption")
    expect_equal(window["rect"], {"x": 324, "y": 145, "w": 348, "h": 234}, "outer rect")
    expect_equal(window["show"], "normal", "show state")
    controls = {c["id"]: c for c in window["controls"]}
    expect_equal(sorted(controls), [101, 102, 103, 104], "control IDs")
    expect_equal(controls[LABEL1]["text"], LABEL1_START + ":OK!", "Label1 text")
    expect_equal(controls[LABEL1]["rect"], {"x": 16, "y": 16, "w": 280, "h": 13}, "Label1 bounds")
    expect_equal(controls[GAUGE]["class"], "TCGauge", "gauge class")
    box = state["error_box"]
    expect_equal(box["text"], "Invalid data type for 'Application Path'", "box text")
    expect_equal(box["caption"], TITLE, "box caption")
    expect_equal(box["owner"], {"class": "TApplication", "text": TITLE}, "box owner")
    expect_equal(box["icon"], "stop", "box icon")
    expect_equal([b["id"] for b in box["buttons"]], [1], "box buttons")
    after = h.probe.run("press-ok", "state")[1]
    check(after["error_box"] is None, "the box is still up after OK")
    h.probe.run("close", "wait-gone")
    expect_equal(program.wait(10), 1, "exit code")


def test_probe_activate_reactivates(h):
    # The product cases check that activating again starts nothing; that is
    # only worth something if `activate` really activates the window again.
    program = h.start(args=["count"])
    first = h.probe.run("state")[0]
    before = texts_of(first)[LABEL3]
    h.probe.run("activate")
    after = texts_of(h.probe.state())[LABEL3]
    expect_equal(after, before + "A", "activations counted by the window")
    h.probe.run("close", "wait-gone")
    expect_equal(program.wait(10), 0, "exit code")


def test_probe_records_short_window(h):
    recording = h.recording("gone", 15000)
    program = h.start(args=["close"])
    code = program.wait(10)
    result = recording.result()
    check(result["main_gone"], "the recorder missed the window's end", result)
    expect_equal(final_texts(result["events"])[LABEL1], LABEL1_START + "Error!", "Label1 as recorded")
    check(events_of(result["events"], "show", "main"), "the recorder missed the show", result)
    expect_equal(code, 0, "exit code")


def test_launcher_show_commands(h):
    program = h.start(show=7, args=["error"])
    state = h.probe.state()
    expect_equal(state["window"]["show"], "minimized", "show command 7")
    expect_equal(texts_of(state), INITIAL_TEXTS, "texts before the restore")
    restored = h.probe.run("restore", "wait-error-box")[1]
    expect_equal(restored["window"]["show"], "normal", "after the restore")
    h.probe.run("press-ok", "close", "wait-gone")
    expect_equal(program.wait(10), 1, "exit code through the launcher")
    program = h.start(show=3, args=["count"])
    expect_equal(h.probe.state()["window"]["show"], "maximized", "show command 3")
    h.probe.run("close", "wait-gone")
    expect_equal(program.wait(10), 0, "exit code through the launcher")


def test_probe_samples_busy_window(h):
    program = h.start(args=["gauge"])
    # The window moves its gauge by 5% every 200 ms without serving messages.
    sampled = h.probe.run("sample=104,50,5000")[0]["samples"]
    values = [int(text.rstrip("%")) for _, text in sampled]
    check(values == sorted(values) and values[-1] == 100 and len(set(values)) >= 8,
          "the samples do not follow the gauge", sampled)
    h.probe.run("close", "wait-gone")
    expect_equal(program.wait(10), 0, "exit code")


TESTS = {name[len("test_"):]: f for name, f in globals().items() if name.startswith("test_")}
NEEDS_WINE = {name for name in TESTS if name not in ("scripted_server", "registry_import_runs_again_once")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("name", nargs="?")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--fixture")
    parser.add_argument("--probe")
    parser.add_argument("--launcher")
    args = parser.parse_args()
    if args.list:
        print(";".join(TESTS))
        return 0
    if args.name not in TESTS:
        parser.error(f"unknown test {args.name}")
    enter_lane()
    harness = Harness(args.fixture, args.probe, args.launcher) if args.name in NEEDS_WINE else None
    try:
        TESTS[args.name](harness)
    except E2EFailure as failure:
        print(f"FAIL {args.name}: {failure}")
        return 1
    finally:
        if harness:
            harness.close()
    print(f"PASS {args.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
