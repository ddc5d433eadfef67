"""How a case drives the program, by the way its run ends. A case row (Case)
says what the world looks like (registry, servers, show command) and what the
user must see; a flow starts the program and checks it. New outcomes of later
steps are new rows; a new way of driving is a new flow."""

import time
from dataclasses import dataclass, field

from e2e_fixture import (DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, TITLE, UPDATE_PORT, check,
                         events_of, expect_equal, final_texts, texts_of)


@dataclass
class Case:
    name: str
    flow: str                      # ends | error_box | runs_minimised
    # (install_dir) -> {value name: RegValue}, or None for an absent key
    registry: object = None
    registry_view: str = "32"
    show: int = None               # None: a plain start; else the launcher's show command
    update_replies: list = field(default_factory=list)
    download_replies: list = field(default_factory=list)
    texts: dict = field(default_factory=dict)  # control ID -> text expected at the end of the run
    error_text: str = None
    exit_code: int = 0
    window_show: str = "normal"    # normal | maximized, while the window is up
    connections: dict = field(default_factory=dict)  # port -> exact number of connections
    requests: dict = field(default_factory=dict)     # port -> exact request bytes, in order
    files_after: list = None       # exact listing of the install dir after the run


def window_looks(h, program, seconds, pause=0.0):
    """The program's window as the probe sees it, look after look, for as long
    as the program runs and shows no error box (at most `seconds`): each look
    is (the controls' texts by ID, the window's state). A look that finds no
    whole window (a slow start under load, or a window whose controls are
    being made or torn down) is skipped."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and program.running():
        state = h.probe.run("state", allow_failure=True)[0]
        window = state.get("window")
        if state.get("error_box"):
            return
        texts = {c["id"]: c["text"] for c in (window or {}).get("controls", [])}
        if all(control in texts for control in (LABEL1, LABEL2, LABEL3, GAUGE)):
            yield texts, window
        if pause:
            time.sleep(pause)


def _prepare(h, case):
    install = h.install_dir()
    h.registry.set_product(case.registry(install) if case.registry else None, view=case.registry_view)
    servers = {UPDATE_PORT: h.server("localhost", UPDATE_PORT, case.update_replies),
               DOWNLOAD_PORT: h.server("127.0.0.1", DOWNLOAD_PORT, case.download_replies)}
    return install, servers


def _check_texts(texts, case, when):
    for control, text in case.texts.items():
        expect_equal(texts.get(control), text, f"control {control} {when}")


def _check_network(servers, case):
    for port, count in case.connections.items():
        expect_equal(len(servers[port].connections), count, f"connections to port {port}")
    for port, requests in case.requests.items():
        expect_equal(servers[port].requests, requests, f"requests to port {port}")


def _check_files(install, case):
    if case.files_after is not None:
        expect_equal(install.files(), case.files_after, "files in the install dir")


def _check_window(state, case):
    window = state["window"]
    expect_equal(window["caption"], TITLE, "window caption")
    expect_equal(window["show"], case.window_show, "window show state")
    if case.window_show == "normal":
        expect_equal(window["rect"], {"x": 324, "y": 145, "w": 348, "h": 234}, "window outer rect")


def flow_ends(h, case):
    """The run ends normally: the window closes by itself."""
    install, servers = _prepare(h, case)
    recording = h.recording("gone", 15000)
    program = h.start(case.show)
    code = program.wait(20)
    result = recording.result()
    events = result["events"]
    check(result["main_gone"], "the window did not close", events)
    shown = events_of(events, "show", "main")
    check(shown, "the window was never shown", events)
    expect_equal("maximized" if shown[0]["maximized"] else "normal", case.window_show, "window show state")
    check(not events_of(events, "show", "error_box"), "an error box was shown", events)
    _check_texts(final_texts(events), case, "when the window closed")
    expect_equal(code, case.exit_code, "exit code")
    _check_network(servers, case)
    _check_files(install, case)


def flow_error_box(h, case):
    """The run fails: error box over the open window; after OK the window stays
    open, activating it again starts nothing, closing it ends the process."""
    install, servers = _prepare(h, case)
    recording = h.recording("error-box", 15000)
    program = h.start(case.show)
    result = recording.result()
    check(result["ok"], "no error box appeared", result["events"])

    state = h.probe.run("state")[0]
    box = state["error_box"]
    check(box is not None, "the error box is gone before it could be read", state)
    expect_equal(box["text"], case.error_text, "error box text")
    expect_equal(box["caption"], TITLE, "error box caption")
    expect_equal(box["icon"], "stop", "error box icon")
    expect_equal([b["id"] for b in box["buttons"]], [1], "error box buttons (one OK)")
    expect_equal(box["owner"], {"class": "TApplication", "text": TITLE}, "error box owner")
    check(not state["window"]["enabled"], "the main window is not disabled while the box is up", state)
    _check_window(state, case)
    _check_texts(texts_of(state), case, "behind the error box")

    after_ok = h.probe.run("press-ok", "state")[1]
    check(after_ok["error_box"] is None, "the error box is still up after OK", after_ok)
    check(after_ok["window"]["visible"] and after_ok["window"]["enabled"],
          "the window is not open and enabled after OK", after_ok)
    _check_texts(texts_of(after_ok), case, "after OK")

    # Switching away and back must not start a second run.
    again = h.recording("time", 1500)
    activated = h.probe.run("activate")[0]
    check(activated["came_back"], "the window could not be activated again", activated)
    events = again.result()["events"]
    check(not events_of(events, "text", "main"), "activating the window again changed its texts", events)
    check(not events_of(events, "show", "error_box"), "activating the window again showed an error box", events)
    state = h.probe.run("state")[0]
    expect_equal(texts_of(state), texts_of(after_ok), "texts after activating again")
    check(state["error_box"] is None, "an error box is up after activating again", state)
    check(program.running(), "the program ended before the window was closed")

    h.probe.run("close", "wait-gone")
    expect_equal(program.wait(20), case.exit_code, "exit code after closing the window")
    _check_network(servers, case)
    _check_files(install, case)


def flow_runs_minimised(h, case):
    """Started minimised without activation (a "Run: Minimized" shortcut):
    the pass runs at once, nobody activates or restores the window, and the
    run goes as its row says."""
    install, servers = _prepare(h, case)
    recording = h.recording("gone", 15000)
    program = h.start(case.show)
    code = program.wait(20)
    result = recording.result()
    events = result["events"]
    check(result["main_gone"], "the window did not close after the run", events)
    shown = events_of(events, "show", "main")
    check(shown, "the window was never shown", events)
    check(all(e["minimized"] for e in shown), "the window was shown other than minimised", shown)
    check(not events_of(events, "activate", "main"), "the window was activated", events)
    check(not events_of(events, "show", "error_box"), "an error box was shown", events)
    _check_texts(final_texts(events), case, "when the window closed")
    expect_equal(code, case.exit_code, "exit code")
    _check_network(servers, case)
    _check_files(install, case)


def flow_runs_hidden(h, case):
    """Started hidden (show command 0, as a launcher that wants no window
    asks): the pass runs and the window is never shown. A failure's box
    still shows; once it is answered the program ends, as there is no
    window left to close."""
    install, servers = _prepare(h, case)
    recording = h.recording("end", 15000)
    program = h.start(case.show)
    if case.error_text:
        state = h.probe.run("wait-error-box")[0]
        expect_equal(state["error_box"]["text"], case.error_text, "error box text")
        h.probe.run("press-ok")
    code = program.wait(20)
    events = recording.result()["events"]
    check(not events_of(events, "show", "main"), "the window was shown", events)
    if not case.error_text:
        check(not events_of(events, "show", "error_box"), "an error box was shown", events)
    _check_texts(final_texts(events), case, "at the end")
    expect_equal(code, case.exit_code, "exit code")
    _check_network(servers, case)
    _check_files(install, case)


FLOWS = {"ends": flow_ends, "error_box": flow_error_box, "runs_minimised": flow_runs_minimised,
         "runs_hidden": flow_runs_hidden}

# Texts the cases compare against.
OK_SUFFIX, ERROR_SUFFIX = ":OK!", "Error!"
CONNECTING = "連線至伺服器..."
