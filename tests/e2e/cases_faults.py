"""The fault matrix, end to end: what a real network, a real disk and an
attacker on the same machine do to an update pass, one row each.

Every row starts from an install folder that has been used before: an old
copy of the version file, an old package under the name the new one will
get (what a run killed while its package ran leaves: the pass removes it
first, unless another program holds it or it is read-only), and the
installed pattern of the previous version. For every row the
flow checks the error box's exact text, the three labels (at the end and the
texts they went through), the exit code, the exact requests, and the whole
tree of files afterwards: so no package ran that was not checked (the test
package logs every start), the package and the copy of the version file are
kept, replaced or deleted as they must be, and the old files are intact or
replaced whole.

What each fault shows the user and leaves on disk, and the rules behind it,
are stated once, in docs/testing.md ("Faults the update survives"); the rows
here are the cases that check it."""

from dataclasses import dataclass

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT, Reply
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED, NEWEST,
                                OLD_INI, OLD_PACKAGE, OLD_PATTERN, VERSION_GET, VERSION_HEAD, Matching,
                                UpdateCase, bad_signature, cannot_create, package_get, package_head, serve_version,
                                served, updated_files, version_file)

V = "670"
VERSION_BODY = version_file(V)


def old_pattern_file(world):
    """The installed pattern of the version before, under the name tested for it."""
    return world.tested_pattern_file.replace(f"lpt$vpn.{V}", "lpt$vpn.669")


def old_files(world, package=OLD_PACKAGE):
    files = {old_pattern_file(world): OLD_PATTERN}
    if world.install != "missing":
        files.update({world.ini_file: OLD_INI, world.package_file: package})
    return files


@dataclass(frozen=True)
class Stage:
    """How far the run gets before the fault, and what that leaves."""
    labels: dict      # the labels at the end
    label2: list      # the texts Label2 went through
    label3: list      # the texts Label3 went through
    keeps_ini: bool   # the old copy of the version file is untouched
    keeps_package: bool


VERSION = Stage({LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, [CONNECTING], [], True, True)
PACKAGE = Stage({LABEL1: INSTALLED, LABEL2: NEWEST + V, LABEL3: DOWNLOADING},
                [CONNECTING, CONNECTED, NEWEST + V], [DOWNLOADING], False, True)
CHECK = Stage({LABEL1: INSTALLED, LABEL2: NEWEST + V, LABEL3: DOWNLOADED},
              [CONNECTING, CONNECTED, NEWEST + V], [DOWNLOADING, DOWNLOADED], False, False)

# Which request meets the fault: the requests each server has received by then, and the stage.
REQUESTS = {
    "version-head": ({UPDATE_PORT: [VERSION_HEAD]}, VERSION),
    "version-get": ({UPDATE_PORT: [VERSION_HEAD, VERSION_GET]}, VERSION),
    "package-head": ({UPDATE_PORT: [VERSION_HEAD, VERSION_GET], DOWNLOAD_PORT: [package_head(V)]}, PACKAGE),
    "package-get": ({UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                     DOWNLOAD_PORT: [package_head(V), package_get(V)]}, PACKAGE),
}


def good_package(world):
    return world.package_bytes("good")


def fault(name, on, reply, error, stage=None, head=None, **extra):
    """One row: `reply` (a function of the file's bytes; None: nobody
    listens) is what the server does for the request `on`; the requests
    before it are answered well (`head`: the HEAD answer before a faulty
    GET, a function of the file's bytes)."""
    requests, default_stage = REQUESTS[on]
    stage = stage or default_stage
    first_head = head or (lambda body: Reply.http_head("HTTP/1.1 200 OK", len(body)))

    def script(body, at_get):
        if reply is None:
            return None
        return [first_head(body), reply(body)] if at_get else [reply(body)]

    if on.startswith("version"):
        update_replies = script(VERSION_BODY, on == "version-get")
        download_replies = []
    else:
        update_replies = serve_version(V)
        download_replies = lambda w: script(good_package(w), on == "package-get")  # noqa: E731

    # The pass removes a killed run's package before it asks for anything;
    # only one it cannot delete is still there when the fault comes.
    package_stays = stage.keeps_package and ("hold" in extra or "read_only" in extra)

    def after(world):
        files = old_files(world)
        if not stage.keeps_ini:
            files.pop(world.ini_file, None)
        if not package_stays:
            files.pop(world.package_file, None)
        return files

    row = dict(before=old_files, update_replies=update_replies, download_replies=download_replies,
               outcome="error", error=error, texts=stage.labels,
               sequence={LABEL2: stage.label2, LABEL3: stage.label3}, requests=requests,
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1 if DOWNLOAD_PORT in requests else 0}, after=after)
    row.update(extra)
    return UpdateCase(name, **row)


def answer(data, **options):
    """A reply of exact bytes, the same whatever the file."""
    return lambda body: Reply(data=data, **options)


def chunked_cut(body):
    """A chunked answer that stops inside its second chunk."""
    return Reply(data=b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + body[:0x8000] +
                 b"\r\n8000\r\n" + body[0x8000:0x8000 + 1000], then="close")


def length_cut(body):
    """All of the headers, half of the announced body, then the close."""
    return Reply(data=f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body[:len(body) // 2],
                 then="close")


def refused(name, package):
    """The new package arrives whole and fails the check. The old package at
    its name was validly signed: the new bytes replace it whole, and neither
    runs."""
    def after(world):
        files = old_files(world)
        del files[world.ini_file], files[world.package_file]
        return files

    return UpdateCase(name, outcome="error", before=lambda w: old_files(w, good_package(w)),
                      update_replies=serve_version(V), download_replies=lambda w: served(w.package_bytes(package)),
                      error=bad_signature, texts=CHECK.labels | {GAUGE: "100%"},
                      sequence={LABEL2: CHECK.label2, LABEL3: CHECK.label3},
                      requests=REQUESTS["package-get"][0], connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1},
                      after=after)


def ran_files(world):
    files = old_files(world)
    del files[world.ini_file], files[world.package_file]
    return updated_files(world, files)


def old_files_but_package(world):
    """Without an old package: the other program starts on the new one."""
    files = old_files(world)
    del files[world.package_file]
    return files


SOCKET_REFUSED = "Socket Error # 10061\r\nConnection refused."
CLOSED = "Connection Closed Gracefully."
BODY_TOO_LARGE = "Response body too large."


def one_of(*texts):
    return Matching(" or ".join(repr(t) for t in texts), lambda text: text in texts)


# Windows reports a peer's reset as 10054; Wine 8 reads it as an orderly
# close (measured: every time, wherever the reset comes).
RESET = one_of("Socket Error # 10054\r\nConnection reset by peer.", CLOSED)

CASES = [
    # ---------------------------------------------------------------- network
    fault("fault_connection_refused", "version-head", None, SOCKET_REFUSED, requests={},
          connections={DOWNLOAD_PORT: 0}),
    # The GET went on the connection kept from the HEAD and lost it before any
    # byte of the answer: it is sent once more on a new connection, which the
    # server (out of answers) closes at once.
    fault("fault_reset_before_answer", "package-get", answer(b"", then="reset"), RESET,
          connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 2},
          requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                    DOWNLOAD_PORT: [package_head(V), package_get(V), package_get(V)]}),
    fault("fault_closed_before_status_line", "version-head", answer(b"HTTP/1.1 20", then="close"), CLOSED),
    fault("fault_closed_inside_success_headers", "version-get",
          answer(b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n", then="close"), "Undefined situation."),
    fault("fault_closed_inside_chunked_body", "package-get", chunked_cut, CLOSED,
          head=lambda body: Reply(data=b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")),
    fault("fault_closed_before_content_length", "package-get", length_cut, CLOSED),
    fault("fault_server_sends_nothing", "version-head", answer(b"", then="stall", stall=6.0), "Read Timeout.",
          elapsed=(CONNECTING, 2.9, 3.6)),
    fault("fault_line_too_long", "version-head",
          answer(b"HTTP/1.1 200 OK\r\nX-Padding: " + b"a" * 20000 + b"\r\nContent-Length: 0\r\n\r\n"),
          "Max line length exceeded."),
    # 2 GiB is past the signed 32-bit length: no length, the body runs to the
    # close, and its two bytes are no signed package.
    fault("fault_content_length_2_gib", "package-get",
          answer(b"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nMZ", then="close"), bad_signature,
          stage=CHECK),
    # The largest length there is lies past the package limit: refused before
    # any room is made for it.
    fault("fault_content_length_largest", "package-get",
          answer(b"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nMZ", then="close"), BODY_TOO_LARGE),
    fault("fault_chunk_beyond_memory", "package-get",
          answer(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nMZ", then="close"),
          BODY_TOO_LARGE, head=lambda body: Reply(data=b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")),

    # ------------------------------------------------------------------ files
    fault("fault_package_held_by_another_program", "package-get", lambda body: served(body)[1],
          lambda w: cannot_create(w.package), hold=lambda w: w.package_file,
          texts=PACKAGE.labels | {GAUGE: "100%"}),
    fault("fault_install_folder_missing", "version-get", lambda body: served(body)[1],
          lambda w: cannot_create(w.ini), install="missing"),
    # The package does not fit: it streams to a temporary file beside the
    # package's name, which the full disk refuses (its room is asked for at
    # once, or a write fails); the temporary file is removed, and nothing is
    # left at the package's name (the old package there was a killed run's,
    # removed at the pass's start).
    fault("fault_disk_full", "package-get", lambda body: served(body)[1], "Stream write error.",
          install="tiny_disk", texts=PACKAGE.labels | {GAUGE: "100%"}),

    # -------------------------------------------------------------- signature
    refused("fault_package_unsigned", "unsigned"),
    refused("fault_package_tampered", "tampered"),
    refused("fault_package_other_ca", "other-ca"),
    refused("fault_package_self_signed", "self-signed"),
    # Another program overwrites the package with its own as soon as it can
    # after the download: the run is refused, or the bytes checked are the
    # bytes that run; the swapped program never runs.
    UpdateCase("fault_package_swapped_after_download", outcome="either", before=old_files_but_package,
               update_replies=serve_version(V), download_replies=lambda w: served(good_package(w)),
               swap="race", texts={LABEL1: INSTALLED, LABEL2: NEWEST + V, LABEL3: EXTRACTED},
               sequence={LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]}, after=ran_files,
               if_refused=dict(error=bad_signature, texts=CHECK.labels, sequence={LABEL3: CHECK.label3},
                               after=lambda w: {k: v for k, v in ran_files(w).items()
                                                if k == old_pattern_file(w)})),
    # While the checked package runs, nobody can write to it.
    UpdateCase("fault_package_written_while_running", before=old_files, package_delay_ms=1500,
               update_replies=serve_version(V), download_replies=lambda w: served(good_package(w)),
               swap="while_running", texts={LABEL3: EXTRACTED},
               sequence={LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]}, after=ran_files),
]
