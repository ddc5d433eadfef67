"""One pass per logon session, and what a pass loads. A second start while a
pass runs ends at once with exit code 0 and brings the running window
forward; it shows no window, makes no request and touches no file. Once the
first has ended (or was killed), a start runs its pass as usual. The passes
that end before the signature check never load the check's DLLs, and a pass
without an error box never loads Common Controls."""

import os
import time

from e2e_fixture import DOWNLOAD_PORT, LABEL1, LABEL1_START, LABEL2, LABEL3, UPDATE_PORT, Reply, check, events_of, \
    expect_equal, final_texts, texts_of
from e2e_update_support import (ALREADY_NEWEST, CONNECTING, EXTRACTED, INSTALLED, NEWEST, VERSION_GET, VERSION_HEAD,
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


def _second_start(h, cwd):
    """Starts the program again: it must end within a few seconds with exit code 0."""
    started = time.monotonic()
    second = start_in(h, cwd)
    code = second.wait(10)
    took = time.monotonic() - started
    print(f"the second start ended after {took:.2f} s")
    expect_equal(code, 0, "exit code of the second start")
    check(took < 5, f"the second start took {took:.2f} s")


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


def flow_second_start_while_error_box(h, case):
    """The first pass shows its error box; a second start ends at once and
    the box still waits for the user, over the same window."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("error-box", 15000)
    first = start_in(h, world.cwd_dir)
    check(recording.result()["ok"], "no error box appeared")
    before = h.probe.state()

    again = h.recording("time", 3000)
    _second_start(h, world.cwd_dir)
    events = again.result()["events"]
    check(not events_of(events, "show", "main") and not events_of(events, "text", "main"),
          "a main window was shown or changed during the second start", events)
    state = h.probe.state()
    box = state["error_box"]
    check(box is not None, "the error box is gone after the second start", state)
    expect_equal(box["text"], resolve(case.error, world), "error box text")
    _check_texts(state, world, case)
    expect_equal(state["window"]["pid"], before["window"]["pid"], "process of the window behind the box")
    check(not state["window"]["enabled"], "the window behind the box is enabled", state)
    check(first.running(), "the first program ended")

    h.probe.run("press-ok", "close", "wait-gone")
    expect_equal(first.wait(20), 1, "exit code of the first program")
    expect_equal(servers[UPDATE_PORT].requests, [VERSION_HEAD], "requests to the update server")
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
    "second_start_while_error_box": flow_second_start_while_error_box,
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
    UpdateCase("second_start_while_error_box", flow="second_start_while_error_box",
               update_replies=[Reply.http("HTTP/1.1 404 Not Found")], error="HTTP/1.1 404 Not Found.",
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, after=lambda w: {}),
    newest("start_after_first_ended", "start_after_first_ended"),
    UpdateCase("start_after_first_killed", flow="start_after_first_killed", update_replies=serve_version("670"),
               download_replies=serve_package("good", chunk=4096, pause=0.05),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED}),
    # Show command 7: the first runs its pass minimised; the version server holds its answer for 1.5 s
    # (the test build reads for at most 3 s).
    UpdateCase("second_start_restores_minimised", flow="second_start_restores_minimised",
               before=installed_pattern_present, update_replies=served(version_file("670"), head_delay=1.5),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: ALREADY_NEWEST},
               requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]}, connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0},
               after=installed_pattern_present),

    newest("newest_pass_loads_no_signature_dlls", "signature_dlls"),
    Case("not_installed_loads_no_signature_dlls", "not_installed_dlls", texts=NOT_INSTALLED),
    # The yardstick: a pass that checks a package has them, so the rows above can fail.
    UpdateCase("package_check_loads_signature_dlls", flow="signature_dlls", update_replies=serve_version("670"),
               download_replies=serve_package("good"), texts={LABEL3: EXTRACTED}, after=updated_files),
]
