"""A hostile or broken server, end to end: it can neither hold, flood nor
confuse the update pass. Rows of the fault matrix (cases_faults.py) for
heads without end, bytes dripped just inside the read timeout, bodies past
their limit, answers nobody asked for and kept connections the server drops;
and a connect that never gets an answer, during which the window keeps
answering the system. The test build's settings: low-speed time 10 s at
1024 bytes/s, connect timeout 3 s, packages of at most 64 MiB, 30 s for
the pass's transfers together."""

import socket

from cases_faults import PACKAGE, VERSION, V, VERSION_BODY, answer, fault, good_package, old_files, ran_files
from e2e_fixture import DOWNLOAD_PORT, LABEL1, LABEL2, LABEL3, PATH_VALUE, UPDATE_PORT, RegValue, Reply, check, \
    expect_equal, seconds_to_error_box
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED, NEWEST,
                                VERSION_GET, VERSION_HEAD, UpdateCase, package_get, package_head, served, version_file)
from flows import FLOWS, Case, window_looks

LOW_SPEED_TIME = 10.0
HEAD_TOO_LARGE = "Header section too large."
BODY_TOO_LARGE = "Response body too large."
TIMED_OUT = "Socket Error # 10060\r\nConnection timed out."
MAX_PACKAGE = 64 * 1024 * 1024
MAX_TRANSFER = 30.0


def dripped(data):
    """The bytes one at a time, half a second apart: each wait for data ends
    well inside the 3 s read timeout, yet the answer is far too slow."""
    return Reply(data=data, chunk=1, pause=0.5)


def whole_update(name, update_replies, connections, requests):
    """A row whose pass still updates the pattern: the version file comes
    from the answer that was asked for, on a new connection where needed."""
    return UpdateCase(name, before=old_files, update_replies=update_replies,
                      download_replies=lambda w: served(good_package(w)),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + V, LABEL3: EXTRACTED},
                      sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + V], LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
                      after=ran_files, connections={UPDATE_PORT: connections, DOWNLOAD_PORT: 1},
                      requests={UPDATE_PORT: requests, DOWNLOAD_PORT: [package_head(V), package_get(V)]})


# A version file of about 19 KB that comments make long: at 1200 bytes per
# second it arrives in about 16 s, above the low-speed rule and inside the
# total limit.
TRICKLED_VERSION_BODY = VERSION_BODY + b"".join(b"; padding line %04d of a long version file\r\n" % i
                                                for i in range(440))

# The answer a hostile server slips in: another version, whose package the
# pass must never ask for.
EVIL = Reply.http("HTTP/1.1 200 OK", body=version_file("999")).data

CASES = [
    # Header lines without end: stopped at 65536 bytes, at once.
    fault("hostile_endless_head", "version-head",
          answer(b"HTTP/1.1 200 OK\r\n" + b"X-Flood: endless\r\n" * 300000), HEAD_TOO_LARGE,
          elapsed=(CONNECTING, 0.0, 2.0)),
    # A drip in a body ends at the low-speed time. One row per rule runs the
    # real program: the rules' edges (a drip in the head, a trickle past the
    # total limit, each end to the millisecond) are played natively on the
    # client's injected clock (ClientTimingTest, HostileServerInMemoryTest).
    # The upper bounds allow for a loaded machine; the lower ones cannot be
    # met early whatever the load.
    fault("hostile_drip_in_package_body", "package-get",
          lambda body: dripped(f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body[:200]),
          "Read Timeout.", elapsed=(DOWNLOADING, LOW_SPEED_TIME - 0.1, LOW_SPEED_TIME + 4.0)),
    # A trickle above the low-speed rule (1200 bytes/s) of an announced 64 MiB package would hold the pass
    # for 15 hours: the pass's total limit (test builds: 30 s, from the start of its first request) ends it.
    # The server has 200 s of trickle to send: nothing else would end the transfer before that. The limit
    # is the pass's, not each download's: a version file that trickles for about 16 s, then the package's
    # trickle, end at 30 s from the version file's HEAD, not 30 s after the package's.
    fault("hostile_two_trickles_share_the_total_limit", "package-get",
          lambda body: Reply(data=f"HTTP/1.1 200 OK\r\nContent-Length: {MAX_PACKAGE}\r\n\r\n".encode()
                             + b"t" * 240000, chunk=600, pause=0.5),
          "Read Timeout.", head=lambda body: Reply.http_head("HTTP/1.1 200 OK", MAX_PACKAGE),
          update_replies=served(TRICKLED_VERSION_BODY, chunk=600, pause=0.5),
          elapsed=(CONNECTING, MAX_TRANSFER - 0.1, MAX_TRANSFER + 4.0)),
    # A version file that never ends (read until the close): nothing saved, the old copy untouched.
    fault("hostile_endless_version_file", "version-get",
          answer(b"HTTP/1.1 200 OK\r\n\r\n" + b"[PATTERN]\r\nVersion=670\r\n" + b"x" * (4 << 20), then="close"),
          BODY_TOO_LARGE, stage=VERSION, elapsed=(CONNECTING, 0.0, 2.0)),
    # A package announced one byte past the limit: refused before any room is made for it.
    fault("hostile_oversized_package", "package-get",
          answer(f"HTTP/1.1 200 OK\r\nContent-Length: {MAX_PACKAGE + 1}\r\n\r\nMZ".encode()), BODY_TOO_LARGE,
          stage=PACKAGE),
    # Bytes after the HEAD's answer are never read as the GET's answer.
    whole_update("hostile_head_answered_with_a_body",
                 [Reply(data=Reply.http_head("HTTP/1.1 200 OK", len(VERSION_BODY)).data + b"EVIL"),
                  Reply.http("HTTP/1.1 200 OK", body=VERSION_BODY)], 2, [VERSION_HEAD, VERSION_GET]),
    whole_update("hostile_second_answer_after_the_head",
                 [Reply(data=Reply.http_head("HTTP/1.1 200 OK", len(VERSION_BODY)).data + EVIL),
                  Reply.http("HTTP/1.1 200 OK", body=VERSION_BODY)], 2, [VERSION_HEAD, VERSION_GET]),
    # The server drops the kept connection once the GET is on its way: the
    # GET goes once more on a new connection.
    whole_update("hostile_kept_connection_closed_after_the_head",
                 [Reply.http_head("HTTP/1.1 200 OK", len(VERSION_BODY)), Reply(then="close"),
                  Reply.http("HTTP/1.1 200 OK", body=VERSION_BODY)], 2, [VERSION_HEAD, VERSION_GET, VERSION_GET]),
]


# ------------------------------------------ a connect that gets no answer

class ListenerWithFullQueue:
    """The update server's port held by a listener whose accept queue is
    full (listen backlog 0, one connection waiting): the system drops every
    further connect without an answer, as a host behind a dropping firewall."""

    def __init__(self, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(0)
        self.fillers = []
        for _ in range(8):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            self.fillers.append(filler)
            if not self._connects(filler):
                return
        raise AssertionError("the accept queue never filled")

    @staticmethod
    def _connects(filler):
        import select
        _r, writable, _x = select.select([], [filler], [], 0.3)
        return bool(writable)

    def close(self):
        for s in self.fillers + [self.listener]:
            s.close()


def flow_answers_while_connecting(h, case):
    """The version server's host takes no connections and answers nothing:
    the window answers the system all the while, and after the connect
    timeout the pass fails with the system's own text for a timed-out connect."""
    install = h.install_dir()
    h.registry.set_product({PATH_VALUE: RegValue.sz(install.windows)})
    listener = ListenerWithFullQueue(UPDATE_PORT)
    try:
        recording = h.recording("time", 6000)
        program = h.start()
        answers = [window["responsive"] for texts, window in window_looks(h, program, 10, pause=0.2)
                   if texts[LABEL2] == CONNECTING]
        check(len(answers) >= 2, f"fewer than two looks at the window while it connected: {answers}")
        check(all(answers), f"the window did not answer while it connected: {answers}")
        events = recording.result()["events"]
        waited = seconds_to_error_box(events, CONNECTING)
        check(waited is not None, "the connect's start or the error box was not recorded", events)
        check(2.9 <= waited <= 4.5, f"the connect failed after {waited:.2f} s, expected about 3 s")
        state = h.probe.run("state")[0]
        expect_equal(state["error_box"]["text"], TIMED_OUT, "error box text")
        h.probe.run("press-ok", "close", "wait-gone")
        expect_equal(program.wait(20), 1, "exit code after the failure")
    finally:
        listener.close()


FLOWS["answers_while_connecting"] = flow_answers_while_connecting
CASES.append(Case("hostile_connect_without_answer", "answers_while_connecting"))


def flow_cancel_while_connecting(h, case):
    """The user closes the window while the version server's host answers no
    connect: the window is gone within one second, long before the connect
    timeout, and the program ends as cancelled (exit code 2)."""
    install = h.install_dir()
    h.registry.set_product({PATH_VALUE: RegValue.sz(install.windows)})
    listener = ListenerWithFullQueue(UPDATE_PORT)
    try:
        program = h.start()
        # The version line shows this just before the connect starts; its wait takes the close request at
        # its first checkpoint, long before the 3 s connect timeout.
        connecting = any(texts[LABEL2] == CONNECTING for texts, _window in window_looks(h, program, 10, pause=0.1))
        check(connecting, "the pass never started to connect")
        gone = h.probe.run("close", "wait-gone")[1]
        check(gone["waited_ms"] <= 1000, f"the window closed {gone['waited_ms']} ms after the close request")
        expect_equal(program.wait(20), 2, "exit code after a cancel")
    finally:
        listener.close()


FLOWS["cancel_while_connecting"] = flow_cancel_while_connecting
CASES.append(Case("cancel_while_connecting", "cancel_while_connecting"))
