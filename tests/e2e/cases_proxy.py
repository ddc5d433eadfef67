"""The system's proxy, end to end, for plain HTTP: the loopback forwarding
proxy named in the prefix's registry, in the binary forms Wine's WinHTTP
reads (the machine's WinHTTP default, the user's Internet Options). A request
through the proxy names the whole URL and is otherwise today's, byte for
byte; the proxy relays it unchanged, so the server records it as sent.
HTTPS through the proxy is in cases_https.py."""

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT
from e2e_network import FLAG_PROXY, FLAG_SCRIPT, PROXY_PORT, SCRIPT_PORT, user_settings, winhttp_settings
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOAD_HOST, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED,
                                NEWEST, UPDATE_HOST, VERSION_GET, VERSION_HEAD, VERSION_TARGET, UpdateCase,
                                package_get, package_head, package_target, request, serve_package, serve_version,
                                updated_files)

PROXY = f"127.0.0.1:{PROXY_PORT}"


def absolute(method, target, host):
    return request(method, f"http://{host}{target}", host)


ABS_VERSION = [absolute("HEAD", VERSION_TARGET, UPDATE_HOST), absolute("GET", VERSION_TARGET, UPDATE_HOST)]
ABS_PACKAGE = [absolute("HEAD", package_target("670"), DOWNLOAD_HOST),
               absolute("GET", package_target("670"), DOWNLOAD_HOST)]


# The script sends "localhost" direct and everything else through the proxy.
PAC = (b'function FindProxyForURL(url, host) {\r\n'
       b'  if (host == "localhost") return "DIRECT";\r\n'
       b'  return "PROXY ' + PROXY.encode() + b'";\r\n}\r\n')


def through_proxy(name, machine=None, user=None, version=ABS_VERSION, package=ABS_PACKAGE, connections=None, **proxy):
    """The whole pass with the proxy named; `version` and `package` are the
    requests each server must get (absolute form through the proxy)."""
    heads = [r[0] for r in (version, package) if r is ABS_VERSION or r is ABS_PACKAGE]
    return UpdateCase(name, update_replies=serve_version("670"), download_replies=serve_package("good"),
                      proxy=dict(machine=machine, user=user, heads=heads, **proxy),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED, GAUGE: "100%"},
                      sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + "670"],
                                LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
                      requests={UPDATE_PORT: version, DOWNLOAD_PORT: package},
                      connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1, **(connections or {})}, after=updated_files)


def proxy_fails(name, mode, error):
    """The proxy answers the first request itself: no server is reached."""
    return UpdateCase(name, outcome="error", update_replies=serve_version("670"), error=error,
                      proxy=dict(mode=mode, machine=winhttp_settings(PROXY), heads=[ABS_VERSION[0]]),
                      texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""},
                      sequence={LABEL2: [CONNECTING], LABEL3: []}, requests={UPDATE_PORT: []},
                      connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, after=lambda w: {})


CASES = [
    through_proxy("proxy_winhttp_default", machine=winhttp_settings(PROXY)),
    through_proxy("proxy_user_static", user=user_settings(FLAG_PROXY, PROXY)),
    # The user's per-scheme entries: http= is taken for plain HTTP, https= is not.
    through_proxy("proxy_user_per_scheme", user=user_settings(FLAG_PROXY, f"https=127.0.0.1:1;http={PROXY}")),
    # The machine's WinHTTP default comes first: the user's proxy (a dead port) is never asked.
    through_proxy("proxy_winhttp_default_before_user", machine=winhttp_settings(PROXY),
                  user=user_settings(FLAG_PROXY, "127.0.0.1:1")),
    # "<local>" covers "localhost" (no dot) but not "127.0.0.1": the version file goes direct, the package
    # through the proxy.
    through_proxy("proxy_bypass_local", user=user_settings(FLAG_PROXY, PROXY, "<local>"),
                  version=[VERSION_HEAD, VERSION_GET]),
    # The bypass list names the download host: only the version file goes through the proxy.
    through_proxy("proxy_bypass_named_host", machine=winhttp_settings(PROXY, "127.0.0.1"),
                  package=[package_head("670"), package_get("670")]),

    # A configuration script named in the user's settings, evaluated per server by WinHttpGetProxyForUrl.
    through_proxy("proxy_user_script", user=user_settings(FLAG_SCRIPT, script=f"http://127.0.0.1:{SCRIPT_PORT}/x.pac"),
                  version=[VERSION_HEAD, VERSION_GET], script=PAC),
    # Script and static proxy both named: the script decides; the static proxy (a dead port) is not used.
    through_proxy("proxy_user_script_before_static",
                  user=user_settings(FLAG_SCRIPT | FLAG_PROXY, "127.0.0.1:1",
                                     script=f"http://127.0.0.1:{SCRIPT_PORT}/x.pac"),
                  version=[VERSION_HEAD, VERSION_GET], script=PAC),

    # A script server that holds its answer: the lookup is bounded (the connect timeout, 3 s here), the pass
    # goes on direct, and the second server does not wait for the script again.
    through_proxy("proxy_script_silent_goes_direct",
                  user=user_settings(FLAG_SCRIPT, script=f"http://127.0.0.1:{SCRIPT_PORT}/x.pac"),
                  version=[VERSION_HEAD, VERSION_GET], package=[package_head("670"), package_get("670")],
                  connections={SCRIPT_PORT: 1}, script=PAC, script_delay=20.0),
    # The window closes while the pass waits for the script: gone within a second, exit code 2, no server asked.
    UpdateCase("proxy_cancel_during_script_lookup", update_replies=serve_version("670"),
               proxy=dict(user=user_settings(FLAG_SCRIPT, script=f"http://127.0.0.1:{SCRIPT_PORT}/x.pac"),
                          script=PAC, script_delay=20.0, heads=[]),
               close_during=(SCRIPT_PORT, 1), exit_code=2,
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, sequence={LABEL2: [CONNECTING], LABEL3: []},
               requests={UPDATE_PORT: []}, connections={UPDATE_PORT: 0, DOWNLOAD_PORT: 0}, after=lambda w: {}),

    proxy_fails("proxy_asks_for_credentials", "auth",
                "The proxy asks for credentials and none of the schemes it offers served (offered: Basic): "
                "Basic: no credential DravenorUpdate:127.0.0.1:18939 in the Credential Manager."),
    proxy_fails("proxy_bad_gateway", "bad_gateway", "HTTP/1.1 502 Bad Gateway."),
    # Header lines without end: stopped at the head's limit like a server's.
    proxy_fails("proxy_endless_head", "endless_head", "Header section too large."),
]
