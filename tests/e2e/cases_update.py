"""The whole update pass, end to end: the real program against a version file
server and a package server on the test hosts, with the signed test packages.
The test package writes the installed-pattern file where the program looks
for it and logs each start in "package-ran.log", so a package that must never
run would leave a trace, and a second pass finds the pattern installed.
The faults a network, a disk and an attacker produce are in cases_faults.py."""

import os

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT, Reply
from e2e_update_support import (ALREADY_NEWEST, CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED,
                                NEWEST, NO_VALID_VERSION, OLD_INI, VERSION_GET, VERSION_HEAD, Matching, UpdateCase,
                                bad_signature, package_get, package_head, pattern_text, serve_package, serve_version,
                                served, updated_files)

NOT_FOUND = [Reply.http("HTTP/1.1 404 Not Found")]


def exchange(version):
    """Both files fetched: HEAD then GET of each, one connection per server."""
    return dict(requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                          DOWNLOAD_PORT: [package_head(version), package_get(version)]},
                connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1})


def updated(name, version="670", **extra):
    """A pass that downloads, checks, runs and deletes the good package."""
    row = dict(update_replies=serve_version(version), download_replies=serve_package("good"),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + version, LABEL3: EXTRACTED, GAUGE: "100%"},
               sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + version],
                         LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
               after=updated_files, version=version, **exchange(version))
    row.update(extra)
    return UpdateCase(name, **row)


def refused_package(name, package, error=bad_signature, **extra):
    """The package arrives whole but must not run: deleted, never started
    (no package-ran.log), and the copy of the version file is gone too."""
    return UpdateCase(name, outcome="error", update_replies=serve_version("670"),
                      download_replies=serve_package(package), error=error,
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: DOWNLOADED, GAUGE: "100%"},
                      sequence={LABEL3: [DOWNLOADING, DOWNLOADED]}, after=lambda w: {}, **exchange("670"), **extra)


def unusable_version_file(name, body):
    """A version file without a valid [PATTERN] Version: the copy is deleted,
    nothing is downloaded, and the run says so instead of going on with 100."""
    return UpdateCase(name, outcome="error", update_replies=served(body), error=NO_VALID_VERSION,
                      texts={LABEL1: INSTALLED, LABEL2: CONNECTED, LABEL3: ""},
                      sequence={LABEL2: [CONNECTING, CONNECTED], LABEL3: []},
                      requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]},
                      connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=lambda w: {})


def cannot_start(world):
    """The failure names the package file and gives the system's reason, in
    words: a message template's "%1" left unfilled is no reason."""
    prefix = f"無法執行病毒碼檔案 {world.package}:"
    return Matching(f"{prefix}<the system's reason>.",
                    lambda text: text.startswith(prefix) and text.endswith(".") and len(text) > len(prefix) + 1
                    and "%" not in text[len(prefix):] and "system error" not in text)


def installed_pattern_present(world):
    return {world.tested_pattern_file: pattern_text("670")}


CASES = [
    # The whole pass; then a second pass finds the pattern the package wrote and downloads nothing.
    updated("full_update", second_pass=True),
    # The pattern name is tested inside the folder; the package name holds "\/".
    updated("full_update_path_with_backslash", install="backslash", second_pass=True),
    # An empty path: "/server.ini" and "/LPT$670.exe" at the root of the current
    # drive, "lpt$vpn.670" in the current folder.
    updated("full_update_empty_path", install="empty", second_pass=True),
    # A negative version is V with its minus sign everywhere: texts, names, URL.
    updated("negative_version", version="-5", download_replies=serve_package("named-minus-5")),
    # Sent slowly, the package's transfer moves the gauge step by step, as the probe sees it.
    updated("gauge_moves_during_package",
            download_replies=serve_package("good", head_delay=1.5, chunk=8192, pause=0.04), gauge_moves=True),
    # Closing the window while the package runs hides it; the run still waits,
    # deletes the package and ends normally.
    updated("close_while_package_runs", package_delay_ms=1500, close_while_package_runs=True),

    UpdateCase("already_newest", before=installed_pattern_present, update_replies=serve_version("670"),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: ALREADY_NEWEST},
               sequence={LABEL3: [ALREADY_NEWEST]}, requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=installed_pattern_present),

    unusable_version_file("version_file_is_html",
                          b"<!DOCTYPE html>\r\n<html><body><h1>Sign in to the hotel network</h1></body></html>\r\n"),
    unusable_version_file("version_in_another_section", b"[PROGRAM]\r\nVersion=670\r\n"),
    unusable_version_file("version_key_missing", b"[PATTERN]\r\nRevision=670\r\n"),
    unusable_version_file("version_not_a_number", b"[PATTERN]\r\nVersion=670a\r\n"),

    # The version file cannot be fetched: an old copy stays as it was.
    UpdateCase("version_download_fails", outcome="error", before=lambda w: {w.ini_file: OLD_INI},
               update_replies=NOT_FOUND, error="HTTP/1.1 404 Not Found.",
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, sequence={LABEL3: []},
               requests={UPDATE_PORT: [VERSION_HEAD]}, connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0},
               after=lambda w: {w.ini_file: OLD_INI}),
    UpdateCase("package_not_found", outcome="error", update_replies=serve_version("670"),
               download_replies=NOT_FOUND, error="HTTP/1.1 404 Not Found.",
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: DOWNLOADING},
               sequence={LABEL3: [DOWNLOADING]},
               requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET], DOWNLOAD_PORT: [package_head("670")]},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1}, after=lambda w: {}),

    refused_package("package_unsigned", "unsigned"),
    refused_package("package_tampered", "tampered"),
    refused_package("package_signed_by_other_ca", "other-ca"),
    # The pinned CA's certificate riding along in the signature earns no trust.
    refused_package("package_other_ca_carrying_pinned_ca", "other-ca-with-pinned-ca"),
    refused_package("package_self_signed", "self-signed"),
    # Validly signed but not a program: deleted, reported, never "extracted".
    refused_package("package_cannot_start", "signed-dll", error=cannot_start),
    # A genuine package that fails (exit code 5) installs nothing: no success, exit code 1.
    UpdateCase("package_ran_but_installed_nothing", outcome="error",
               before=lambda w: {os.path.join(w.install_dir, "package-exit-code"): b"5"},
               update_replies=serve_version("670"), download_replies=serve_package("good"),
               error=lambda w: "病毒碼 670 未安裝完成, 病毒碼檔案的結束代碼: 5.",
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: DOWNLOADED, GAUGE: "100%"},
               sequence={LABEL3: [DOWNLOADING, DOWNLOADED]},
               after=lambda w: {os.path.join(w.install_dir, "package-exit-code"): b"5", w.ran_log_file: w.ran_line()},
               **exchange("670")),
]
