"""The system's proxy, end to end, for plain HTTP: the loopback forwarding
proxy named in the prefix's registry, in the binary forms Wine's WinHTTP
reads (the machine's WinHTTP default, the user's Internet Options). A request
through the proxy names the whole URL and is otherwise today's, byte for
byte; the proxy relays it unchanged, so the server records it as sent.
HTTPS through the proxy is in cases_https.py.

A script whose lookup never ends (an endless answer, a function that loops
for ever) is looked up in a process of the program's own; the flow
script_bound watches that process from outside: it is gone once the pass
stops waiting, and its memory and the program's stay bounded."""

import os
import time
from dataclasses import dataclass

from cases_memory import vm_hwm_kib
from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, PATH_VALUE, UPDATE_PORT, E2EFailure, RegValue
from e2e_fixture import check, expect_equal
from e2e_network import (FLAG_PROXY, FLAG_SCRIPT, PROXY_PORT, SCRIPT_PORT, SILENT_PORT, HostileScriptServer,
                         ProxyRegistry, user_settings, winhttp_settings)
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOAD_HOST, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED,
                                NEWEST, UPDATE_HOST, VERSION_GET, VERSION_HEAD, VERSION_TARGET, UpdateCase, World,
                                check_tree, package_get, package_head, package_target, request, serve_package,
                                serve_version, start_in, updated_files)
from flows import FLOWS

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


# ------------------------------------------------ scripts that never answer

LOOKUP_SWITCH = b"--proxy-script-lookup"
CONNECT_TIMEOUT_S = 3.0      # the test build's connect timeout, which bounds the lookup
PROGRAM_PEAK_MIB = 80        # a whole pass peaks at about 36 to 45 MiB
LOOKUP_PEAK_MIB = 120        # the lookup process: its start plus its 48 MiB growth limit, with room
LOOKUP_LIFE_S = CONNECT_TIMEOUT_S + 1.5


@dataclass
class ScriptBoundCase:
    name: str
    script: str              # endless | loop (HostileScriptServer)
    mib_per_s: float = None  # the endless script's pace (None: as fast as it is taken)
    exe: str = None          # a test build of other settings (run_case.py --variant-exe NAME=PATH)
    lookups: int = 1         # lookup processes in the pass
    life_s: float = LOOKUP_LIFE_S  # the longest a lookup process may live
    flow: str = "script_bound"


def lookup_processes():
    """{pid: (VmHWM in KiB, CPU ticks)} of every lookup process alive now
    in this case's Wine prefix (other lanes run cases of their own)."""
    prefix = b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if LOOKUP_SWITCH not in f.read():
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])  # utime + stime
        except (OSError, IndexError, ValueError):
            continue
        found[int(entry)] = (vm_hwm_kib(int(entry)) or 0, ticks)
    return found


def flow_script_bound(h, case):
    """A whole pass whose script lookup never ends: the pass goes direct
    after the connect timeout and updates; the lookup's process lived no
    longer than that bound, and its peak memory and the program's stay low."""
    if case.exe:
        check(case.exe in h.variant_exes, f"the case needs the test build {case.exe} (--variant-exe)")
        h.exe = h.variant_exes[case.exe]
    world = World(h, UpdateCase(case.name))
    h.registry.set_product({PATH_VALUE: RegValue.sz(world.install_path)})
    script = HostileScriptServer(case.script, mib_per_s=case.mib_per_s).start()
    h._cleanups.append(script.stop)
    registry = ProxyRegistry(h)
    h._cleanups.append(registry.clear)
    registry.set(user=user_settings(FLAG_SCRIPT, script=f"http://127.0.0.1:{SCRIPT_PORT}/x.pac"))
    update = h.server("localhost", UPDATE_PORT, serve_version(world.version))
    download = h.server("127.0.0.1", DOWNLOAD_PORT, serve_package("good")(world))
    program = start_in(h, world.cwd_dir)
    started = time.monotonic()
    program_peak = 0
    lookups = {}  # pid -> [first seen, last seen, peak KiB, CPU ticks]
    deadline = started + 60
    while program.process.poll() is None:
        if time.monotonic() > deadline:
            raise E2EFailure("the program did not end within 60 s", h.probe.run("state", allow_failure=True))
        program_peak = max(program_peak, vm_hwm_kib(program.process.pid) or 0)
        now = time.monotonic()
        for pid, (peak, ticks) in lookup_processes().items():
            seen = lookups.setdefault(pid, [now, now, 0, 0])
            seen[1], seen[2], seen[3] = now, max(seen[2], peak), max(seen[3], ticks)
        time.sleep(0.01)
    ended = time.monotonic()
    time.sleep(0.5)
    left = lookup_processes()
    expect_equal(program.process.returncode, 0, "exit code")
    check_tree(world, updated_files(world))
    expect_equal(update.requests, [VERSION_HEAD, VERSION_GET], "requests of the update server (direct)")
    expect_equal(len(download.requests), 2, "requests of the download server (direct)")
    ticks_per_s = os.sysconf("SC_CLK_TCK")
    for pid, (first, last, peak, ticks) in lookups.items():
        print(f"lookup process {pid}: seen {first - started:.2f} s to {last - started:.2f} s after the start, "
              f"peak {peak / 1024:.1f} MiB, CPU {ticks / ticks_per_s:.2f} s")
    print(f"program: peak {program_peak / 1024:.1f} MiB, ended {ended - started:.2f} s after the start")
    expect_equal(len(lookups), case.lookups, "lookup processes")
    check(not left, "a lookup process outlived the program", left)
    check(program_peak / 1024 <= PROGRAM_PEAK_MIB, f"the program peaked at {program_peak / 1024:.1f} MiB")
    for pid, (first, last, peak, ticks) in lookups.items():
        check(last - first <= case.life_s, f"the lookup process lived {last - first:.2f} s")
        check(peak / 1024 <= LOOKUP_PEAK_MIB, f"the lookup process peaked at {peak / 1024:.1f} MiB")
        # Its CPU is bounded by its life: nothing of it runs on once it is ended.
        check(ticks / ticks_per_s <= case.life_s, f"the lookup process used {ticks / ticks_per_s:.2f} s of CPU")
    if case.script == "endless":
        check(script.closed_at is not None, "the endless script was still being taken after the pass")
        last_seen = max(last for _first, last, _peak, _ticks in lookups.values())
        check(script.closed_at - last_seen <= 1.0,
              f"the script's download went on {script.closed_at - last_seen:.2f} s after its lookup ended")
        print(f"endless script: {script.sent / 2**20:.1f} MiB sent")


FLOWS["script_bound"] = flow_script_bound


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

    # Scripts that never answer: the lookup ends with the wait (3 s), memory and CPU bounded, the pass direct.
    # One lookup (the first server's): one that ran out of time is not asked again for the second server.
    # The endless script comes at 4 MiB/s, so that its lookup meets the 3 s limit before its memory bound
    # (48 MiB) on a fast machine too; the memory bound has its own row below.
    ScriptBoundCase("proxy_script_endless_is_ended", "endless", mib_per_s=4.0),
    ScriptBoundCase("proxy_script_loops_for_ever_is_ended", "loop"),
    # With the release build's connect timeout (21 s) the endless script's lookup ends at its memory bound
    # long before its time; a lookup that failed so is asked again for the second server, which ends alike.
    ScriptBoundCase("proxy_script_endless_ends_at_its_memory_bound", "endless", exe="release_connect_timeout",
                    lookups=2, life_s=19.0),

    # A proxy list is tried in order: the first entry refuses, the second is the proxy.
    through_proxy("proxy_static_list_next_after_refusal", user=user_settings(FLAG_PROXY, f"127.0.0.1:1;{PROXY}")),
    through_proxy("proxy_winhttp_list_next_after_refusal", machine=winhttp_settings(f"127.0.0.1:1 {PROXY}")),
    # A first entry that never answers the connect: each connection waits the connect timeout (3 s) for it,
    # then takes the proxy.
    through_proxy("proxy_list_next_after_connect_timeout",
                  user=user_settings(FLAG_PROXY, f"127.0.0.1:{SILENT_PORT};{PROXY}"), silent_proxy=True),
    # "DIRECT" after a dead proxy: a direct connection; the proxy sees nothing.
    through_proxy("proxy_list_dead_then_direct", user=user_settings(FLAG_PROXY, "127.0.0.1:1;DIRECT"),
                  version=[VERSION_HEAD, VERSION_GET], package=[package_head("670"), package_get("670")]),
]
