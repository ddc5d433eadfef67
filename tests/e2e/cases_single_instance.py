"""One pass per logon session, and what a pass loads. A second start while a
pass runs ends at once with exit code 0 and brings the running window
forward (shown again if a close while its package ran hid it); it shows no
window, makes no request and touches no file. Once the first pass has ended
(or its process was killed), a start runs its pass as usual; a process that
still shows the error box of its finished pass steps aside for it. The passes
that end before the signature check never load the check's DLLs, and a pass
without an error box never loads Common Controls."""

import os
import re
import time

from e2e_fixture import DOWNLOAD_PORT, LABEL1, LABEL1_START, LABEL2, LABEL3, UPDATE_PORT, Reply, check, events_of, \
    expect_equal, final_texts, texts_of
from cases_unattended import UnattendedCase
from e2e_update_support import (ALREADY_NEWEST, CONNECTING, DOWNLOADED, EXTRACTED, INSTALLED, NEWEST, VERSION_GET,
                                VERSION_HEAD,
                                UpdateCase, _check_network, _prepare, _run_ends, _second_pass, _servers, _wait_until,
                                check_tree,
                                package_get, package_head, pattern_text, resolve, serve_package, serve_version,
                                served, start_in, updated_files, version_file)
import flows
from flows import FLOWS, Case

SIGNATURE_DLLS = ("crypt32.dll", "wintrust.dll", "bcrypt.dll")
# Common Controls 6 serve the error box alone: a pass that shows none never loads them.
ERROR_BOX_DLLS = ("comctl32.dll",)
NOT_INSTALLED = {LABEL1: LABEL1_START + "Error!", LABEL2: "", LABEL3: ""}


def installed_pattern_present(world):
    return {world.tested_pattern_file: pattern_text("670")}


# What a start that finds this session's pass running writes: whose pass, since when.
PASS_RUNNING_EVENT = re.compile(r"病毒碼更新已在執行中, 這次啟動不再執行: 處理程序 \d+, 工作階段 \d+, "
                                r"自 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(UTC\) 起")


def _second_start(h, cwd):
    """Starts the program again: it must end within a few seconds with exit
    code 0, and say in the log that a pass runs."""
    from cases_unattended import INFORMATION, TracedStart
    started = time.monotonic()
    second = TracedStart(h, cwd)
    code = second.wait(10)
    took = time.monotonic() - started
    print(f"the second start ended after {took:.2f} s")
    expect_equal(code, 0, "exit code of the second start")
    check(took < 5, f"the second start took {took:.2f} s")
    events = second.events()
    check(len(events) == 1 and events[0][:2] == (INFORMATION, 0x40000006) and PASS_RUNNING_EVENT.fullmatch(events[0][2]),
          "the second start did not log the running pass", events)


def _one_window(events):
    shown = events_of(events, "show", "main")
    expect_equal(len(shown), 1, "main windows shown (the second start must show none)")


def _modules_at_end(events):
    """The DLLs loaded in the program's process when its window was destroyed."""
    destroyed = [e for e in events_of(events, "destroy", "main") if "modules" in e]
    check(destroyed, "the window's destruction was not recorded with its modules", events)
    return destroyed[0]["modules"].lower().split()


def flow_second_start_during_download(h, case):
    """The package comes slowly; a second start meanwhile ends at once and the
    first pass fetches, runs and deletes the package exactly once."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("end", 30000)
    first = start_in(h, world.cwd_dir)
    check(_wait_until(lambda: len(servers[DOWNLOAD_PORT].requests) >= 2, 15), "the package download never began",
          servers[DOWNLOAD_PORT].requests)
    _second_start(h, world.cwd_dir)
    check(first.running(), "the first pass ended before the second start did (the download is too quick)")
    events = _run_ends(h, world, case, recording, first, servers)
    _one_window(events)
    _check_network(servers, world, case)  # one GET of the package
    check_tree(world, resolve(case.after, world))


def flow_new_start_while_error_box(h, case):
    """A pass fails at night and nobody presses OK. Later, with the server
    fixed, a new start runs a pass of its own: the earlier process closes its
    box and its window and ends with exit code 1, and never is there more than
    one error box of the program on the screen."""
    from cases_unattended import ERROR, FAILED, TracedStart, expect_events
    world = _prepare(h, case)
    failing = h.server("localhost", UPDATE_PORT, [Reply.http("HTTP/1.1 503 Service Unavailable")])
    first = TracedStart(h, world.cwd_dir)
    box = h.probe.run("wait-error-box", pid=first.pid)[0]["error_box"]
    expect_equal(box["text"], "HTTP/1.1 503 Service Unavailable.", "the first pass's error box")
    failing.stop()  # frees the port for the fixed server

    servers = _servers(h, world, case)
    second = TracedStart(h, world.cwd_dir)
    expect_equal(first.wait(10), 1, "exit code of the earlier process")
    print(f"the earlier process ended {time.monotonic() - second.started:.2f} s after the new start")
    expect_events(first, [(ERROR, FAILED, "HTTP/1.1 503 Service Unavailable.")])
    if case.outcome == "error":
        # The new pass fails too: its box is the only one, the earlier process is gone by then.
        state = h.probe.run("wait-error-box", pid=second.pid)[0]
        check(not first.running(), "the earlier process still ran when the new error box came")
        expect_equal(state["error_box"]["text"], resolve(case.error, world), "the new pass's error box")
        h.probe.run("press-ok", "close", "wait-gone", pid=second.pid)
        expect_equal(second.wait(20), 1, "exit code of the new start")
        expect_events(second, [(ERROR, FAILED, resolve(case.error, world))])
    else:
        expect_equal(second.wait(30), 0, "exit code of the new start")
        expect_events(second, case.events)
    _check_network(servers, world, case)
    check_tree(world, resolve(case.after, world))


def flow_new_start_shows_hidden_window(h, case):
    """The user closes the window while the package runs (it hides, the
    pass waits for the package); a new start shows it again and ends with
    0; the pass ends normally."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    first = start_in(h, world.cwd_dir)
    check(_wait_until(lambda: os.path.exists(world.ran_log_file), 20), "the package never started")
    closed = h.probe.run("close", "sleep=300", "state")[2]
    check(not closed["window"]["visible"], "closing the window while the package runs did not hide it", closed)
    _second_start(h, world.cwd_dir)
    check(first.running(), "the first pass ended before the second start did (the package is too quick)")
    shown = h.probe.run("state")[0]
    check(shown["window"]["visible"], "the hidden window was not shown again", shown)
    expect_equal(texts_of(shown).get(LABEL3), DOWNLOADED, "pattern line while the package runs")
    expect_equal(first.wait(30), 0, "exit code of the first program")
    _check_network(servers, world, case)
    check_tree(world, resolve(case.after, world))


def _check_texts(state, world, case):
    for control, text in resolve(case.texts, world).items():
        expect_equal(texts_of(state).get(control), text, f"control {control}")


def flow_start_after_first_ended(h, case):
    """A newest pass to its end; then a new start runs a whole pass of its own."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("end", 20000)
    first = start_in(h, world.cwd_dir)
    _run_ends(h, world, case, recording, first, servers)
    for server in servers.values():
        server.stop()  # frees the ports for the next pass's servers
    _second_pass(h, world)


def flow_start_after_first_killed(h, case):
    """The first program is killed during its download; a new start runs its pass."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    first = start_in(h, world.cwd_dir)
    check(_wait_until(lambda: len(servers[DOWNLOAD_PORT].requests) >= 2, 15), "the package download never began")
    killed = h.probe.run("kill")[0]
    check(killed["killed"], "the first program could not be killed", killed)
    first.wait(10)
    for server in servers.values():
        server.stop()
    servers = {UPDATE_PORT: h.server("localhost", UPDATE_PORT, serve_version("670")),
               DOWNLOAD_PORT: h.server("127.0.0.1", DOWNLOAD_PORT, serve_package("good")(world))}
    recording = h.recording("end", 30000)
    second = start_in(h, world.cwd_dir)
    _run_ends(h, world, case, recording, second, servers)
    expect_equal(servers[DOWNLOAD_PORT].requests, [package_head("670"), package_get("670")],
                 "the new start's requests for the package")
    check_tree(world, updated_files(world))


def flow_second_start_restores_minimised(h, case):
    """The first start is minimised without activation and runs its pass at
    once (its version server holds the answer a while); a second start
    restores that window and ends; the first pass ends as usual."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("gone", 15000)
    old = os.getcwd()
    os.chdir(world.cwd_dir)
    try:
        first = h.start(7)  # SW_SHOWMINNOACTIVE, through the launcher
    finally:
        os.chdir(old)
    check(_wait_until(lambda: len(servers[UPDATE_PORT].requests) >= 1, 10),
          "the minimised first start did not run its pass")
    state = h.probe.state()
    check(state["window"]["show"] == "minimized", "the first program is not minimised while its pass waits", state)
    _second_start(h, world.cwd_dir)
    restored = h.probe.state()
    expect_equal(restored["window"]["show"], "normal", "the first window after the second start")
    events = _run_ends(h, world, case, recording, first, servers)
    _one_window(events)
    _check_network(servers, world, case)


def _check_signature_dlls(events, checked):
    modules = _modules_at_end(events)
    print(f"modules at the end of the pass ({len(modules)}): {' '.join(modules)}")
    if checked:
        check("crypt32.dll" in modules and "wintrust.dll" in modules,
              "the pass checked a package without crypt32 and wintrust in its process", modules)
    else:
        expect_equal([dll for dll in SIGNATURE_DLLS if dll in modules], [],
                     "signature DLLs loaded by a pass that checked no package")
    expect_equal([dll for dll in ERROR_BOX_DLLS if dll in modules], [],
                 "the error box's DLLs loaded by a pass that showed no error box")


def flow_signature_dlls(h, case):
    """The DLLs of the program's process at the end of its pass: the signature
    check's are there exactly when the pass downloaded (and checked) a package."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("end", 30000)
    program = start_in(h, world.cwd_dir)
    events = _run_ends(h, world, case, recording, program, servers)
    _check_signature_dlls(events, checked=bool(case.download_replies))
    check_tree(world, resolve(case.after, world))


def flow_not_installed_dlls(h, case):
    """No product: the pass ends at the registry, with no signature DLL loaded."""
    flows._prepare(h, case)
    recording = h.recording("gone", 15000)
    program = h.start()
    expect_equal(program.wait(20), 0, "exit code")
    events = recording.result()["events"]
    for control, text in case.texts.items():
        expect_equal(final_texts(events).get(control), text, f"control {control}")
    _check_signature_dlls(events, checked=False)


FLOWS.update({
    "second_start_during_download": flow_second_start_during_download,
    "new_start_while_error_box": flow_new_start_while_error_box,
    "new_start_shows_hidden_window": flow_new_start_shows_hidden_window,
    "start_after_first_ended": flow_start_after_first_ended,
    "start_after_first_killed": flow_start_after_first_killed,
    "second_start_restores_minimised": flow_second_start_restores_minimised,
    "signature_dlls": flow_signature_dlls,
    "not_installed_dlls": flow_not_installed_dlls,
})


def newest(name, flow):
    return UpdateCase(name, flow=flow, before=installed_pattern_present, update_replies=serve_version("670"),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: ALREADY_NEWEST},
                      sequence={LABEL3: [ALREADY_NEWEST]}, requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]},
                      connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=installed_pattern_present)


FULL_EXCHANGE = dict(requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                               DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
                     connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1})

CASES = [
    # The package in 4 KiB pieces 50 ms apart: about 2.5 s of download.
    UpdateCase("second_start_during_download", flow="second_start_during_download",
               update_replies=serve_version("670"), download_replies=serve_package("good", chunk=4096, pause=0.05),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED}, after=updated_files,
               **FULL_EXCHANGE),
    # The new start's pass finds the pattern the newest; or fails in turn (404).
    UnattendedCase("new_start_while_error_box", flow="new_start_while_error_box", before=installed_pattern_present,
                   update_replies=serve_version("670"), requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]},
                   events=[("information", 0x40000002, ALREADY_NEWEST + " " + NEWEST + "670")],
                   after=installed_pattern_present),
    UpdateCase("new_start_while_error_box_fails_too", flow="new_start_while_error_box", outcome="error",
               before=installed_pattern_present, update_replies=[Reply.http("HTTP/1.1 404 Not Found")],
               error="HTTP/1.1 404 Not Found.", requests={UPDATE_PORT: [VERSION_HEAD]},
               after=installed_pattern_present),
    # The package takes 3 s; the window is closed (hidden) while it runs.
    UpdateCase("new_start_shows_hidden_window", flow="new_start_shows_hidden_window", package_delay_ms=3000,
               update_replies=serve_version("670"), download_replies=serve_package("good"),
               after=lambda w: updated_files(w, {w.delay_file: b"3000"}), **FULL_EXCHANGE),
    newest("start_after_first_ended", "start_after_first_ended"),
    UpdateCase("start_after_first_killed", flow="start_after_first_killed", update_replies=serve_version("670"),
               download_replies=serve_package("good", chunk=4096, pause=0.05),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED}),
    # Show command 7: the first runs its pass minimised; the version server holds the HEAD's answer
    # 2 s and the GET's 2 s more (the test build reads for at most 3 s), so that the window is still
    # there for the probe's looks on a loaded machine.
    UpdateCase("second_start_restores_minimised", flow="second_start_restores_minimised",
               before=installed_pattern_present,
               update_replies=served(version_file("670"), head_delay=2.0, delay=2.0),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: ALREADY_NEWEST},
               requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]}, connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0},
               after=installed_pattern_present),

    newest("newest_pass_loads_no_signature_dlls", "signature_dlls"),
    Case("not_installed_loads_no_signature_dlls", "not_installed_dlls", texts=NOT_INSTALLED),
    # The yardstick: a pass that checks a package has them, so the rows above can fail.
    UpdateCase("package_check_loads_signature_dlls", flow="signature_dlls", update_replies=serve_version("670"),
               download_replies=serve_package("good"), texts={LABEL3: EXTRACTED}, after=updated_files),
]
