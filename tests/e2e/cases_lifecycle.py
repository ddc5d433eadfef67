"""Nothing stuck, nothing misreported, however a start, a close or a package
goes. A close that arrives before the pass began (another program's, or the
session's end, posted the moment the window exists) ends the process with
exit code 2 and starts no pass; a close of the hidden application window is a
close of the program, never that window's destruction; a package that never
ends is ended with everything it started at the run's limit (test builds:
20 s), and a later start runs; a package that hands over to a child and ends
counts only once the child has ended; a start while another session's pass
runs ends at once with an event that names that pass; and a temporary file
whose writer still runs is no leftover to delete."""

import os
import re
import subprocess
from dataclasses import dataclass

from cases_faults import V, good_package
from cases_unattended import CANCELLED, INFORMATION, WARNING, TracedStart, expect_events, installed_pattern
from e2e_fixture import DOWNLOAD_PORT, LABEL1, LABEL1_START, LABEL2, LABEL3, UPDATE_PORT, Wine, check, \
    events_of, expect_equal
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED, NEWEST,
                                UpdateCase, _prepare, _servers, _wait_until, check_tree, flow_update, package_get,
                                package_head, read_line, served, serve_package, serve_version, start_in, tool_path,
                                updated_files, VERSION_GET, VERSION_HEAD)
from flows import FLOWS

@dataclass
class LifecycleCase(UpdateCase):
    stop_by: str = "close-app"  # the probe's step that ends the program during its download


PASS_RUNNING = 0x40000006
RUN_LIMIT = 20  # the test build's DRAVENOR_MAX_PACKAGE_RUN_S
TRACE_PASS_RUNNING = "病毒碼更新已在執行中, 這次啟動不再執行"


def ran_too_long(world):
    return f"病毒碼檔案 {world.package} 執行超過 {RUN_LIMIT} 秒仍未結束, 已被終止."


def child_files(world):
    return {os.path.join(world.install_dir, "package-child-delay-ms"): b"3000"}


def child_ran_files(world):
    return updated_files(world, {**child_files(world),
                                 os.path.join(world.install_dir, "package-child-ended"): b""})


class OtherPass:
    """other_pass.exe: another process of the program, holding the one-pass
    lock with a record that names another session, or only running."""

    def __init__(self, h, session_offset=None):
        args = [h.wine.wine64, tool_path(h, "other_pass")]
        if session_offset is not None:
            args += ["--hold-lock", str(session_offset)]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        h._cleanups.append(self.stop)
        line = read_line(self.process, 20)
        check(line and line.startswith(b"{"), "other_pass did not start", line)
        found = re.search(rb'"pid":(\d+),"session":(\d+)', line)
        self.pid, self.session = int(found.group(1)), int(found.group(2))

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


def _whole_update(h, world):
    """A later start with the package's servers: it runs a whole pass of its own."""
    update = h.server("localhost", UPDATE_PORT, serve_version(V))
    download = h.server("127.0.0.1", DOWNLOAD_PORT, served(good_package(world)))
    program = start_in(h, world.cwd_dir)
    expect_equal(program.wait(30), 0, "exit code of the later start")
    expect_equal(update.requests, [VERSION_HEAD, VERSION_GET], "the later start's version requests")
    expect_equal(download.requests, [package_head(V), package_get(V)], "the later start's package requests")
    check(os.path.exists(world.tested_pattern_file), "the later start installed nothing")


def flow_close_at_creation(h, case):
    """The close comes the moment the window exists, before anything else
    reaches it: no pass, nothing asked for or touched, exit code 2 and one
    warning; the lock is free again for the next start."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    before = world.tree()
    recording = h.recording("gone", 15000, at_creation=case.at_creation)
    start = TracedStart(h, world.cwd_dir)
    expect_equal(start.wait(15), 2, "exit code")
    result = recording.result()
    events = result["events"]
    check(result["main_gone"], "the window did not close", events)
    check(not [e for e in events if e["event"] == "text" and e["window"] == "main" and e["id"] == LABEL1],
          "the pass began: its install line changed", events)
    expect_events(start, [(WARNING, CANCELLED, "病毒碼更新已取消")])
    for port, server in servers.items():
        expect_equal(len(server.connections), 0, f"connections to port {port}")
    expect_equal(world.tree(), before, "files after the close")
    for server in servers.values():
        server.stop()
    _whole_update(h, world)


def flow_update_then_again(h, case):
    """The row's pass, then a later start without the package's delay, which
    must run a pass of its own: nothing of the first is left holding it."""
    world, servers = flow_update(h, case)
    os.unlink(world.delay_file)
    for server in servers.values():
        server.stop()
    _whole_update(h, world)


def flow_close_app_window(h, case):
    """While the package downloads, the hidden application window is asked
    to close (as taskkill without /f asks every top-level window): the
    program closes as if its window were closed, and that window is never
    destroyed before the main window. Or the loop is made to end with no
    close at all (a quit): the pass stops and its worker ends before its
    window goes. Either way: exit code 2, the cancelled pass's event,
    nothing saved."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("gone", 20000)
    start = TracedStart(h, world.cwd_dir)
    download = servers[DOWNLOAD_PORT]
    check(_wait_until(lambda: len(download.requests) >= 2 and download.sent >= 16384, 15),
          "the package download never began", download.requests)
    h.probe.run(case.stop_by, pid=start.pid)
    expect_equal(start.wait(10), 2, "exit code")
    events = recording.result()["events"]
    destroyed = [e["window"] for e in events if e["event"] == "destroy" and e["window"] in ("main", "app")]
    check(destroyed and destroyed[0] == "main", "the application window went before the main window", events)
    check(not events_of(events, "show", "error_box"), "an error box was shown", events)
    expect_events(start, [(WARNING, CANCELLED, "病毒碼更新已取消")])
    check_tree(world, {})  # the version file came and went; nothing of the package stays


def flow_other_session_runs(h, case):
    """Another session's pass holds the lock: a start ends at once with exit
    code 0, shows no window, asks for nothing, and says in the log whose pass
    runs."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    other = OtherPass(h, session_offset=1)
    recording = h.recording("time", 3000)
    start = TracedStart(h, world.cwd_dir)
    expect_equal(start.wait(10), 0, "exit code")
    events = recording.result()["events"]
    check(not events_of(events, "show", "main"), "a window was shown", events)
    logged = start.events()
    check(len(logged) == 1, "not one event in the Application log", logged)
    kind, ident, text = logged[0]
    expect_equal((kind, hex(ident)), (INFORMATION, hex(PASS_RUNNING)), "the event's type and identifier")
    expected = f"{TRACE_PASS_RUNNING}: 處理程序 {other.pid}, 工作階段 {other.session} (另一個工作階段), 自 "
    check(text.startswith(expected) and text.endswith(" (UTC) 起"), f"the event names another pass: {text!r}",
          expected)
    for port, server in servers.items():
        expect_equal(len(server.connections), 0, f"connections to port {port}")
    other.stop()


def flow_writer_still_runs(h, case):
    """A save's temporary file whose writer still runs stays through the
    leftover sweep; one whose writer is gone is removed."""
    world = _prepare(h, case)
    writer = OtherPass(h)
    alive = os.path.join(world.install_dir, f"~LPT${V}.exe.{writer.pid}-1.part")
    dead = os.path.join(world.install_dir, "~server.ini.4294967295-1.part")
    for path in (alive, dead):
        with open(path, "wb") as f:
            f.write(b"part of a download")
    servers = _servers(h, world, case)
    program = start_in(h, world.cwd_dir)
    expect_equal(program.wait(30), 0, "exit code")
    expect_equal(servers[DOWNLOAD_PORT].requests, [], "requests for a package")
    check_tree(world, {**installed_pattern(world), alive: b"part of a download"})
    writer.stop()


CASES = [
    UpdateCase("close_posted_at_creation", flow="close_at_creation", at_creation="close",
               update_replies=serve_version(V), download_replies=serve_package("good")),
    UpdateCase("end_session_posted_at_creation", flow="close_at_creation", at_creation="end-session",
               update_replies=serve_version(V), download_replies=serve_package("good")),
    # Never ends: the run's limit ends it, deletes the package and fails the pass.
    UpdateCase("package_never_ends", package_delay_ms=4000000000, update_replies=serve_version(V),
               download_replies=serve_package("good"), outcome="error", error=ran_too_long,
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + V, LABEL3: DOWNLOADED},
               sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + V], LABEL3: [DOWNLOADING, DOWNLOADED]},
               elapsed=(DOWNLOADED, RUN_LIMIT - 0.5, RUN_LIMIT + 6),
               after=lambda w: {w.ran_log_file: w.ran_line()}, flow="update_then_again"),
    # A self-extractor's shape: a child from the package's own file installs after the package ended.
    UpdateCase("package_hands_over_to_a_child", before=child_files, update_replies=serve_version(V),
               download_replies=serve_package("good"),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + V, LABEL3: EXTRACTED},
               sequence={LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]}, after=child_ran_files,
               requests={DOWNLOAD_PORT: [package_head(V), package_get(V)]}),
    LifecycleCase("close_of_the_application_window", update_replies=serve_version(V),
               download_replies=serve_package("padded-300kb", chunk=16384, pause=0.3), flow="close_app_window"),
    LifecycleCase("quit_during_the_package_download", update_replies=serve_version(V), stop_by="quit",
                  download_replies=serve_package("padded-300kb", chunk=16384, pause=0.3), flow="close_app_window"),
    UpdateCase("start_while_another_sessions_pass_runs", update_replies=serve_version(V),
               download_replies=serve_package("good"), flow="other_session_runs"),
    UpdateCase("temporary_file_of_a_running_writer_stays", before=installed_pattern,
               update_replies=serve_version(V), download_replies=[], flow="writer_still_runs"),
]

FLOWS["close_at_creation"] = flow_close_at_creation
FLOWS["update_then_again"] = flow_update_then_again
FLOWS["close_app_window"] = flow_close_app_window
FLOWS["other_session_runs"] = flow_other_session_runs
FLOWS["writer_still_runs"] = flow_writer_still_runs
