"""Nobody there: the program started as a scheduled task or a logon task
would start it. A start in a window station that nobody sees ends by itself,
with exit code 1 after a failure (no error box waits for an answer) and 0
after a good pass; a start minimised without activation runs its pass
minimised; every pass leaves one event in the Application log, whose type,
identifier and text are read from Wine's eventlog debug channel (Wine keeps
no log a program could read back); a killed run's package and temporary
files are gone after the next pass, and nothing else is."""

import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass

from e2e_fixture import DOWNLOAD_PORT, LABEL2, LABEL3, UPDATE_PORT, Reply, Wine, check, expect_equal, texts_of
from e2e_update_support import (ALREADY_NEWEST, CONNECTING, NEWEST, VERSION_GET, VERSION_HEAD, UpdateCase, _prepare,
                                _servers, _wait_for_file, _wait_until, check_tree, package_get, package_head,
                                pattern_text, read_line, resolve, serve_package, serve_version, served, start_in,
                                updated_files, version_file)
from flows import FLOWS

# ReportEventW's types and the message table's identifiers (app/event_messages.mc).
INFORMATION, WARNING, ERROR = "information", "warning", "error"
EVENT_TYPES = {0x0004: INFORMATION, 0x0002: WARNING, 0x0001: ERROR}
UPDATED, NEWEST_ALREADY, NOT_INSTALLED, CANCELLED, FAILED = (0x40000001, 0x40000002, 0x40000003, 0x80000004,
                                                             0xC0000005)
SERVICE_UNAVAILABLE = [Reply.http("HTTP/1.1 503 Service Unavailable")]


# ------------------------------------------------------------------ events

# Wine logs each call as a FIXME with its arguments, then the strings on the
# eventlog channel (trace, warn or err by the event's type), in debugstr_w's
# form: \\xxxx for every character outside printable ASCII.
CALL = re.compile(r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),")
STRING = re.compile(r'(?:trace|warn|err):eventlog:ReportEventW L"(.*)"(\.\.\.)?$')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def wine_text(escaped):
    out, i = [], 0
    while i < len(escaped):
        if escaped[i] == "\\" and escaped[i + 1] in ESCAPES:
            out.append(ESCAPES[escaped[i + 1]])
            i += 2
        elif escaped[i] == "\\":
            out.append(chr(int(escaped[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append(escaped[i])
            i += 1
    return "".join(out)


def events_in(lines):
    """(type, identifier, text) of every ReportEventW call, in order."""
    events, call = [], None
    for line in lines:
        if m := CALL.search(line):
            call = (EVENT_TYPES.get(int(m.group(1), 16), m.group(1)), int(m.group(2), 16))
        elif (m := STRING.search(line)) and call:
            text = wine_text(m.group(1)) + ("..." if m.group(2) else "")
            events.append((*call, text))
            call = None
    return events


class TracedStart:
    """The program started through the launcher (a show command; optionally on
    a desktop of a window station nobody sees) with Wine's eventlog channel
    on: its process id, its exit code and the events it wrote."""

    def __init__(self, h, cwd, show=1, invisible=False):
        args = [h.wine.wine64, h.launcher, *(["--invisible-station"] if invisible else []), str(show),
                Wine.windows_path(h.exe)]
        env = dict(os.environ, WINEDEBUG="+eventlog")
        self.process = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.started = time.monotonic()
        self._stderr = []
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()
        h._cleanups.append(self.stop)
        first = read_line(self.process, 20)
        check(first and first.startswith(b"{"), "the launcher did not start the program", first, self.stderr())
        self.pid = int(re.search(rb'"pid":(\d+)', first).group(1))

    def _read_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line.decode("utf-8", errors="replace").rstrip("\n"))

    def stderr(self):
        return "\n".join(self._stderr[-40:])

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit code; fails when the program has not ended within `timeout` s."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            check(False, f"the program did not end within {timeout} s", self.stderr())
        self._reader.join(timeout=10)
        return code

    def events(self):
        return events_in(self._stderr)

    def stop(self):
        # The launcher's job ends the program with it.
        if self.running():
            self.process.kill()
            self.process.wait(timeout=10)


def expect_events(start, expected, world=None):
    expected = [(kind, ident, resolve(text, world)) for kind, ident, text in expected]
    actual = start.events()
    expect_equal([(k, hex(i), t) for k, i, t in actual], [(k, hex(i), t) for k, i, t in expected],
                 "events in the Application log")


# -------------------------------------------------------------------- rows

@dataclass
class UnattendedCase(UpdateCase):
    installed: bool = True
    show: int = 1
    invisible: bool = True   # on a desktop of a window station nobody sees
    events: tuple = ()       # (type, identifier, text or world -> text), in order


def installed_pattern(world):
    return {world.tested_pattern_file: pattern_text("670")}


def flow_unattended(h, case):
    """Started with nobody to answer: the pass ends by itself, with its exit
    code, its one event, its requests and the files it leaves."""
    world = _prepare(h, case)
    if not case.installed:
        h.registry.delete_product()
    servers = _servers(h, world, case)
    start = TracedStart(h, world.cwd_dir, show=case.show, invisible=case.invisible)
    code = start.wait(30)
    print(f"ended by itself after {time.monotonic() - start.started:.1f} s")
    expect_equal(code, case.exit_code, "exit code")
    expect_events(start, case.events, world)
    for port, requests in (resolve(case.requests, world) or {}).items():
        expect_equal(servers[port].requests, requests, f"requests to port {port}")
    check_tree(world, resolve(case.after, world) or {})


def flow_minimised_pass(h, case):
    """Show command 7 (minimised without activation, as a shortcut set to
    "Run: Minimized" starts it): the pass runs at once while the window stays
    minimised, to its end and its event, and the window is never restored or
    activated on the way."""
    from e2e_fixture import events_of, final_texts

    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("gone", 30000)
    start = TracedStart(h, world.cwd_dir, show=7)
    # The version file's HEAD is answered late: the pass is seen waiting for it, minimised.
    check(_wait_until(lambda: len(servers[UPDATE_PORT].requests) >= 1, 15),
          "no request while the window was minimised", start.stderr())
    state = h.probe.run("state", pid=start.pid)[0]
    app = state.get("app_window") or {}
    check(state["window"]["show"] == "minimized" or (app.get("minimized") and not state["window"]["visible"]),
          "the window is not minimised while its pass runs", state)
    expect_equal(texts_of(state).get(LABEL2), CONNECTING, "version line while minimised")
    expect_equal(start.wait(30), 0, "exit code")
    events = recording.result()["events"]
    shown = events_of(events, "show", "main")
    check(shown and all(e["minimized"] for e in shown), "the window was not shown minimised only", events)
    check(not events_of(events, "activate", "main"), "the window was activated", events)
    expect_equal(final_texts(events).get(LABEL3), ALREADY_NEWEST, "pattern line when the window closed")
    expect_events(start, case.events, world)
    expect_equal(servers[UPDATE_PORT].requests, [VERSION_HEAD, VERSION_GET], "requests for the version file")
    expect_equal(servers[DOWNLOAD_PORT].requests, [], "requests for a package")
    check_tree(world, installed_pattern(world))


def flow_cancel_traced(h, case):
    """The user closes the window during the package download: exit code 2
    and one warning."""
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    start = TracedStart(h, world.cwd_dir)
    download = servers[DOWNLOAD_PORT]
    check(_wait_until(lambda: len(download.requests) >= 2 and download.sent >= 16384, 15),
          "the package download never began", download.requests)
    h.probe.run("close", "wait-gone", pid=start.pid)
    expect_equal(start.wait(20), 2, "exit code")
    expect_events(start, case.events, world)
    check_tree(world, {})


# The files a run killed while its package ran leaves, beside names that
# only look like the program's own, which must stay.
LOOKALIKES = {"LPT$670.exe.bak": b"a copy the user made", "LPT$0670.exe": b"not a name the program writes",
              "~notes.txt.1-1.part": b"another program's temporary file", "setup.exe": b"the product's own"}
CUT_SAVES = {"~LPT$670.exe.4242-1.part": b"MZ the first part of a package", "~server.ini.4242-2.part": b"[PAT"}


def files_in_install(world, files):
    return {os.path.join(world.install_dir, name): data for name, data in files.items()}


def flow_leftovers_of_killed_run(h, case):
    """A run is killed while its package runs, after earlier runs were
    killed during their saves: the next pass removes the package and the
    temporary files, and leaves every other file alone."""
    world = _prepare(h, case)
    for path, data in files_in_install(world, {**LOOKALIKES, **CUT_SAVES}).items():
        with open(path, "wb") as f:
            f.write(data)
    servers = _servers(h, world, case)
    first = start_in(h, world.cwd_dir)
    check(_wait_for_file(world.ran_log_file, 20), "the package never started")
    killed = h.probe.run("kill")[0]
    check(killed["killed"], "the program could not be killed", killed)
    first.wait(10)
    # The package outlives the program, then ends: its file stays behind.
    check(_wait_for_file(world.pattern_in_dir_file, 20), "the package did not finish")
    check(os.path.exists(world.package_file), "the killed run left no package to clean")
    for server in servers.values():
        server.stop()

    update = h.server("localhost", UPDATE_PORT, serve_version("670"))
    start = TracedStart(h, world.cwd_dir)
    expect_equal(start.wait(30), 0, "exit code of the next pass")
    expect_events(start, [(INFORMATION, NEWEST_ALREADY, f"{ALREADY_NEWEST} {NEWEST}670")])
    expect_equal(update.requests, [VERSION_HEAD, VERSION_GET], "the next pass's requests")
    expected = updated_files(world, files_in_install(world, LOOKALIKES))
    expected[world.delay_file] = str(case.package_delay_ms).encode()
    check_tree(world, expected)


EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\DravenorUpdate"
REG_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "register-event-source.reg")


def flow_register_event_source(h, case):
    """The .reg file of the docs adds exactly the one value, under the key of
    the source the program reports as."""
    h._cleanups.append(lambda: h.wine.run(["reg", "delete", EVENT_SOURCE_KEY, "/f"], timeout=30))
    imported = h.wine.run(["regedit", "/S", Wine.windows_path(REG_FILE)], timeout=30)
    expect_equal(imported.returncode, 0, "regedit's exit code")
    query = h.wine.run(["reg", "query", EVENT_SOURCE_KEY], timeout=30)
    lines = [line.split(None, 2) for line in query.stdout.decode(errors="replace").splitlines() if line.strip()]
    values = [parts for parts in lines if len(parts) == 3 and parts[1].startswith("REG_")]
    expect_equal(values, [["EventMessageFile", "REG_SZ",
                           r"C:\Program Files\Kestrum\DravenorUpdate\DravenorUpdate.exe"]],
                 "values of the event source's key")


FLOWS.update({
    "register_event_source": flow_register_event_source,
    "unattended": flow_unattended,
    "minimised_pass": flow_minimised_pass,
    "cancel_traced": flow_cancel_traced,
    "leftovers_of_killed_run": flow_leftovers_of_killed_run,
})

CASES = [
    # A window station nobody sees: a failure ends the process at once, with
    # exit code 1 and its error box's text in the log; a good pass ends as usual.
    UnattendedCase("unattended_failure_ends_by_itself", flow="unattended", update_replies=SERVICE_UNAVAILABLE,
                   exit_code=1, events=[(ERROR, FAILED, "HTTP/1.1 503 Service Unavailable.")],
                   requests={UPDATE_PORT: [VERSION_HEAD]}, after=lambda w: {}),
    # A refused package: the event names the gate and the rule that refused
    # it, on a line after the box's text (the box keeps its text).
    UnattendedCase("unattended_refused_package_names_the_rule", flow="unattended", update_replies=serve_version("670"),
                   download_replies=serve_package("crafted-digest-set-extra"), exit_code=1,
                   events=[(ERROR, FAILED, lambda w: f"病毒碼檔案的數位簽章無效: {w.package}.\r\n"
                            "the certificate table is not in canonical form: signedData.digestAlgorithms")],
                   requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                             DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
                   after=lambda w: {}),
    UnattendedCase("unattended_newest_pass", flow="unattended", before=installed_pattern,
                   update_replies=serve_version("670"), exit_code=0,
                   events=[(INFORMATION, NEWEST_ALREADY, f"{ALREADY_NEWEST} {NEWEST}670")],
                   requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]}, after=installed_pattern),
    UnattendedCase("unattended_update_pass", flow="unattended", update_replies=serve_version("670"),
                   download_replies=serve_package("good"), exit_code=0,
                   events=[(INFORMATION, UPDATED, "病毒碼已更新: 670")],
                   requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                             DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
                   after=updated_files),
    UnattendedCase("unattended_not_installed", flow="unattended", installed=False, exit_code=0,
                   events=[(INFORMATION, NOT_INSTALLED, "沒有安裝Kestrum Dravenor程式")],
                   requests={UPDATE_PORT: []}, after=lambda w: {}),
    # The version file's HEAD is answered after 2 s, long enough to see the pass run minimised.
    UnattendedCase("minimised_start_runs_its_pass", flow="minimised_pass", before=installed_pattern,
                   update_replies=served(version_file("670"), head_delay=2.0),
                   events=[(INFORMATION, NEWEST_ALREADY, f"{ALREADY_NEWEST} {NEWEST}670")]),
    UnattendedCase("cancel_is_a_warning", flow="cancel_traced", update_replies=serve_version("670"),
                   download_replies=serve_package("good", chunk=4096, pause=0.05),
                   events=[(WARNING, CANCELLED, "病毒碼更新已取消")]),
    UpdateCase("register_event_source", flow="register_event_source"),
    UpdateCase("leftovers_of_killed_run_removed", flow="leftovers_of_killed_run", package_delay_ms=3000,
               update_replies=serve_version("670"), download_replies=serve_package("good")),
]
