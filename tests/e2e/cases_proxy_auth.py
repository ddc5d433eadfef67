"""The sign-in to a proxy that answers 407, end to end under Wine, against the
scripted proxy of e2e_proxy_auth.py: Basic with a generic credential that the
case writes to the prefix's Credential Manager, NTLM through Wine's SSPI with
the default credentials (Wine needs a domain-password credential for the
proxy's host, which the case writes too), plain HTTP in absolute form and
HTTPS through CONNECT; then the refusals: a 407 for ever, a token beyond the
limit, a close between legs, a server that answers 401. Every origin server
must get today's requests byte for byte: no credential ever reaches it."""

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT, Reply
from e2e_network import PROXY_PORT, user_settings, winhttp_settings
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED, NEWEST,
                                VERSION_HEAD, UpdateCase, serve_package, serve_version, updated_files)

from cases_https import connect, https_updated
from cases_proxy import ABS_VERSION, PROXY, through_proxy

BASIC_TARGET = f"DravenorUpdate:127.0.0.1:{PROXY_PORT}"
STORED_BASIC = [("generic", BASIC_TARGET, "alice", "s3cret")]
# What Wine's NTLM needs for the default credentials toward HTTP/127.0.0.1.
DOMAIN_PASSWORD = [("domain", "127.0.0.1", "alice", "s3cret")]
FAILED = "The proxy asks for credentials and none of the schemes it offers served (offered: "


def signing_in(mode, credentials, signed_in, leg_connections, heads=None):
    """The proxy settings of a case with the signing-in proxy (heads: the first request head of each
    proxy connection; through_proxy() sets its own)."""
    row = dict(sign_in=mode, accepts=("alice", "s3cret"), credentials=credentials, machine=winhttp_settings(PROXY),
               signed_in=signed_in, leg_connections=leg_connections)
    if heads is not None:
        row["heads"] = heads
    return row


def sign_in_fails(name, mode, error, leg_connections, credentials=DOMAIN_PASSWORD):
    """The proxy's sign-in fails at the version file's first request: no server is reached."""
    return UpdateCase(name, outcome="error", update_replies=serve_version("670"), error=error,
                      proxy=signing_in(mode, credentials, [], leg_connections, [ABS_VERSION[0]]),
                      texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""},
                      sequence={LABEL2: [CONNECTING], LABEL3: []}, requests={UPDATE_PORT: []},
                      connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, after=lambda w: {})


def through_squid(name, scheme, credentials):
    """The whole pass through squid requiring `scheme`, plain HTTP: squid rewrites the requests it
    forwards (so they are not compared byte for byte), its access log must name the user of each."""
    return UpdateCase(name, update_replies=serve_version("670"), download_replies=serve_package("good"),
                      proxy=dict(squid=scheme, squid_passed=4, credentials=credentials,
                                 machine=winhttp_settings(PROXY)),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED, GAUGE: "100%"},
                      sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + "670"],
                                LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
                      after=updated_files)


def https_through_squid(name, scheme, credentials):
    """The same through CONNECT: inside the tunnel the servers get today's requests, byte for byte."""
    return https_updated(name, proxy=dict(squid=scheme, squid_passed=2, credentials=credentials,
                                          machine=winhttp_settings(PROXY)))


def _server_asks_as_a_proxy(world):
    return [Reply.http("HTTP/1.1 407 Proxy Authentication Required", [("Proxy-Authenticate", 'Basic realm="x"'),
                                                                      ("Proxy-Authenticate", "NTLM")], b"")]


def server_plays_proxy(name, **extra):
    """A server's own 407, with a Basic credential and a domain password stored for the proxy port: only
    the proxy the settings named is signed in to, so this is the failure it always was."""
    row = dict(outcome="error", update_replies=_server_asks_as_a_proxy,
               error="HTTP/1.1 407 Proxy Authentication Required.",
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, sequence={LABEL2: [CONNECTING], LABEL3: []},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=lambda w: {})
    row.update(extra)
    return UpdateCase(name, **row)


def _server_asks(world):
    return [Reply.http("HTTP/1.1 401 Unauthorized", [("WWW-Authenticate", 'Basic realm="server"'),
                                                     ("WWW-Authenticate", "NTLM")], b"")]


CASES = [
    # Squid, each of its schemes in turn.
    through_squid("squid_basic", "basic", STORED_BASIC),
    https_through_squid("https_squid_basic", "basic", STORED_BASIC),
    through_squid("squid_ntlm", "ntlm", DOMAIN_PASSWORD),
    https_through_squid("https_squid_ntlm", "ntlm", DOMAIN_PASSWORD),
    through_squid("squid_negotiate", "negotiate", DOMAIN_PASSWORD),
    https_through_squid("https_squid_negotiate", "negotiate", DOMAIN_PASSWORD),

    # Basic: one 407 per proxy connection, then the stored user and password; each server gets
    # today's requests (the proxy forwards without the credential, as a proxy does).
    through_proxy("proxy_basic_signs_in", **signing_in("basic", STORED_BASIC, ["alice", "alice"], [1, 1, 2, 2])),
    https_updated("https_proxy_basic_signs_in",
                  proxy=signing_in("basic", STORED_BASIC, ["alice", "alice"], [1, 1, 2, 2],
                                   [connect(UPDATE_PORT), connect(DOWNLOAD_PORT)])),
    # NTLM: the bare 407, the negotiate message, the challenge, the authenticate message, all on one connection.
    through_proxy("proxy_ntlm_signs_in", **signing_in("ntlm", DOMAIN_PASSWORD, ["alice", "alice"],
                                                     [1, 1, 1, 2, 2, 2])),
    https_updated("https_proxy_ntlm_signs_in",
                  proxy=signing_in("ntlm", DOMAIN_PASSWORD, ["alice", "alice"], [1, 1, 1, 2, 2, 2],
                                   [connect(UPDATE_PORT), connect(DOWNLOAD_PORT)])),

    # A challenge after the authenticate message: the handshake was complete, so that is a refusal.
    sign_in_fails("proxy_asks_for_ever", "forever", FAILED + "NTLM): NTLM: the proxy refused the sign-in.", [1, 1, 1]),
    sign_in_fails("proxy_token_too_large", "large_token",
                  FAILED + "NTLM): NTLM: the proxy's challenge is larger than 8192 characters.", [1, 1]),
    # The challenge comes with a close: the authenticate message never goes over a new connection.
    sign_in_fails("proxy_closes_between_legs", "close_between",
                  FAILED + "NTLM): NTLM: the proxy closed the connection between legs.", [1, 1]),
    # Basic with nothing stored: the one 407, no second request.
    sign_in_fails("proxy_basic_without_stored_credential", "basic",
                  FAILED + "Basic): Basic: no credential " + BASIC_TARGET + " in the Credential Manager.", [1],
                  credentials=[]),

    # A server's 407 inside the tunnel, and one over a direct connection.
    server_plays_proxy("https_server_answers_407_inside_the_tunnel", exe="https", tls={UPDATE_PORT: "good"},
                       proxy=dict(machine=winhttp_settings(PROXY), credentials=STORED_BASIC + DOMAIN_PASSWORD,
                                  heads=[connect(UPDATE_PORT)]),
                       requests={UPDATE_PORT: [VERSION_HEAD]}),
    server_plays_proxy("direct_server_answers_407",
                       proxy=dict(user=user_settings(0), credentials=[("generic", f"DravenorUpdate:localhost:{UPDATE_PORT}", "alice", "s3cret"),
                                               ("domain", "localhost", "alice", "s3cret")]),
                       requests={UPDATE_PORT: [VERSION_HEAD]}),

    # The server (through a proxy that asks nothing) answers 401: the failure it is today, and neither the
    # proxy's stored credential nor any token goes to the server.
    UpdateCase("proxy_server_answers_401", outcome="error", update_replies=_server_asks,
               error="HTTP/1.1 401 Unauthorized.",
               proxy=dict(machine=winhttp_settings(PROXY), credentials=STORED_BASIC + DOMAIN_PASSWORD,
                          heads=[ABS_VERSION[0]]),
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, sequence={LABEL2: [CONNECTING], LABEL3: []},
               requests={UPDATE_PORT: [ABS_VERSION[0]]}, connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0},
               after=lambda w: {}),
]
