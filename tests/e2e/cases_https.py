"""HTTPS, end to end: the test build whose hosts are https://localhost:18931
and https://localhost:18932 against Python TLS servers. The test root is
placed in the prefix's machine ROOT store by add_root.exe; every other
certificate is made for the case. No request may leave before the server's
certificate has passed: a refused server has a connection and no request."""

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT, Reply, expect_equal
from e2e_network import FLAG_PROXY, PROXY_PORT, user_settings, winhttp_settings
from e2e_update_support import (ALREADY_NEWEST, CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED,
                                NEWEST, VERSION_GET, VERSION_HEAD, UpdateCase, package_target, pattern_text, request,
                                serve_package, serve_version, updated_files)
from flows import FLOWS

HTTPS_DOWNLOAD_HOST = f"localhost:{DOWNLOAD_PORT}"
BOTH_GOOD = {UPDATE_PORT: "good", DOWNLOAD_PORT: "good"}
PROXY = f"127.0.0.1:{PROXY_PORT}"

UNTRUSTED = "The server's certificate does not chain to a root this computer trusts."
EXPIRED = "The server's certificate has expired or is not yet valid."
WRONG_NAME = "The server's certificate is not for the host localhost."
NO_PROTOCOL = "TLS handshake failed: the server offers neither TLS 1.2 nor TLS 1.3."
TRUNCATED = "The connection was cut without the server's TLS close: the answer may be truncated."
READ_TIMEOUT = "Read Timeout."


def package_head(version):
    return request("HEAD", package_target(version), HTTPS_DOWNLOAD_HOST)


def package_get(version):
    return request("GET", package_target(version), HTTPS_DOWNLOAD_HOST)


def connect(port):
    return f"CONNECT localhost:{port} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode()


def https_updated(name, **extra):
    """The whole pass over HTTPS: the same requests, byte for byte, inside TLS."""
    row = dict(exe="https", tls=BOTH_GOOD, update_replies=serve_version("670"), download_replies=serve_package("good"),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED, GAUGE: "100%"},
               sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + "670"],
                         LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
               requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                         DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1}, after=updated_files)
    row.update(extra)
    return UpdateCase(name, **row)


def refused_server(name, kind, error, **extra):
    """The update server's TLS is refused: a connection, no request, nothing saved."""
    row = dict(exe="https", tls={UPDATE_PORT: kind}, outcome="error", update_replies=serve_version("670"),
               error=error, texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""},
               sequence={LABEL2: [CONNECTING], LABEL3: []}, requests={UPDATE_PORT: []},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=lambda w: {})
    row.update(extra)
    return UpdateCase(name, **row)


def cut_package(name, then, error):
    """The package's answer announces its length and stops half-way: with the
    server's TLS close that is the plain close's failure, without it a truncation."""
    def replies(world):
        body = world.package_bytes("good")
        head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode()
        return [Reply.http_head("HTTP/1.1 200 OK", len(body)), Reply(data=head + body[:len(body) // 2], then=then)]
    return UpdateCase(name, exe="https", tls=BOTH_GOOD, outcome="error", update_replies=serve_version("670"),
                      download_replies=replies, error=error,
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: DOWNLOADING},
                      sequence={LABEL3: [DOWNLOADING]},
                      requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                                DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
                      connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1}, after=lambda w: {})


CASES = [
    https_updated("https_full_update"),
    # Through the machine's WinHTTP proxy: one CONNECT per server, then TLS with the server inside the tunnel.
    https_updated("https_through_proxy", proxy=dict(machine=winhttp_settings(PROXY),
                                                    heads=[connect(UPDATE_PORT), connect(DOWNLOAD_PORT)])),
    # The user's per-scheme entry for https is the one taken.
    https_updated("https_through_user_proxy_for_https",
                  proxy=dict(user=user_settings(FLAG_PROXY, f"http=127.0.0.1:1;https={PROXY}"),
                             heads=[connect(UPDATE_PORT), connect(DOWNLOAD_PORT)])),

    # Interim answers (a 100, a 103 with a header) before the proxy's 200 to CONNECT are skipped.
    https_updated("https_proxy_interim_answers_to_connect",
                  proxy=dict(mode="interim", machine=winhttp_settings(PROXY),
                             heads=[connect(UPDATE_PORT), connect(DOWNLOAD_PORT)])),

    refused_server("https_wrong_name", "wrong_name", WRONG_NAME),
    # A chain to a root of the same name whose key nobody placed in ROOT.
    refused_server("https_untrusted_root", "untrusted", UNTRUSTED),
    refused_server("https_expired_certificate", "expired", EXPIRED),
    refused_server("https_tls10_only_server", "tls10", NO_PROTOCOL),
    # A server that takes the connection and never answers the hello: the read timeout (3 s) ends it.
    refused_server("https_handshake_stalls", "stall", READ_TIMEOUT, elapsed=(CONNECTING, 2.5, 6.0)),
    # The window closes while the pass waits in the handshake: gone within a second, exit code 2.
    UpdateCase("https_cancel_during_handshake", exe="https", tls={UPDATE_PORT: "stall"},
               update_replies=serve_version("670"), close_during=(UPDATE_PORT, 0), exit_code=2,
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, sequence={LABEL2: [CONNECTING], LABEL3: []},
               requests={UPDATE_PORT: []}, connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=lambda w: {}),

    cut_package("https_cut_without_tls_close", "cut", TRUNCATED),
    cut_package("https_closed_with_tls_close_before_the_end", "close", "Connection Closed Gracefully."),

    # The proxy answers the CONNECT itself.
    refused_server("https_proxy_asks_for_credentials", "good",
                   "The proxy asks for credentials and none of the schemes it offers served (offered: Basic): "
                   "Basic: no credential DravenorUpdate:127.0.0.1:18939 in the Credential Manager.",
                   proxy=dict(mode="auth", machine=winhttp_settings(PROXY), heads=[connect(UPDATE_PORT)]),
                   connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, requests={UPDATE_PORT: []}),
    refused_server("https_proxy_bad_gateway", "good", "The proxy refused the connection: HTTP/1.1 502 Bad Gateway.",
                   proxy=dict(mode="bad_gateway", machine=winhttp_settings(PROXY), heads=[connect(UPDATE_PORT)]),
                   connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, requests={UPDATE_PORT: []}),
    # A proxy that plays the server with a certificate for "localhost" from a root nobody trusted.
    refused_server("https_proxy_in_the_middle", "good", UNTRUSTED,
                   proxy=dict(mode="intercept", machine=winhttp_settings(PROXY), heads=[connect(UPDATE_PORT)]),
                   connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, requests={UPDATE_PORT: []}),
    refused_server("https_proxy_speaks_before_the_server", "good", "The proxy sent data before the TLS handshake.",
                   proxy=dict(mode="early_bytes", machine=winhttp_settings(PROXY), heads=[connect(UPDATE_PORT)]),
                   connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, requests={UPDATE_PORT: []}),
    # 200 to the CONNECT, then silence: the handshake's wait is bounded like any answer.
    refused_server("https_proxy_silent_after_connect", "good", READ_TIMEOUT,
                   proxy=dict(mode="silent_tunnel", machine=winhttp_settings(PROXY), heads=[connect(UPDATE_PORT)]),
                   connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, requests={UPDATE_PORT: []},
                   elapsed=(CONNECTING, 2.5, 6.0)),
]


# ------------------------------------------------ what a pass loads for its network

def flow_network_dlls(h, case):
    """The DLLs of the program's process at the end of a newest pass: winhttp
    (the proxy lookup) once it connected, secur32 (TLS) only for HTTPS."""
    from cases_single_instance import _modules_at_end
    from e2e_update_support import _prepare, _run_ends, _servers, start_in
    if case.exe:
        h.exe = h.variant_exes[case.exe]
    world = _prepare(h, case)
    servers = _servers(h, world, case)
    recording = h.recording("end", 30000)
    program = start_in(h, world.cwd_dir)
    modules = _modules_at_end(_run_ends(h, world, case, recording, program, servers))
    print(f"modules at the end of the pass ({len(modules)}): {' '.join(modules)}")
    expect_equal("winhttp.dll" in modules, True, "winhttp.dll loaded by a pass that connected")
    expect_equal("secur32.dll" in modules, case.exe == "https", "secur32.dll loaded (only for HTTPS)")


FLOWS["network_dlls"] = flow_network_dlls


def newest_over(name, exe):
    def installed(world):
        return {world.tested_pattern_file: pattern_text("670")}
    return UpdateCase(name, flow="network_dlls", exe=exe, tls=BOTH_GOOD if exe == "https" else None,
                      before=installed, update_replies=serve_version("670"),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: ALREADY_NEWEST},
                      sequence={LABEL3: [ALREADY_NEWEST]}, after=installed)


CASES += [
    newest_over("newest_pass_loads_no_tls_dlls", None),
    newest_over("https_newest_pass_loads_tls_dlls", "https"),
]
