"""End-to-end support for whole update passes: a world of folders and files
around the product's install folder, servers that hand out a version file
and the signed test packages, other programs that get in the way, and one
flow ("update") that runs the program and checks what the user saw, what went
over the wire and everything left on disk.

A row (UpdateCase) describes:
  - where the product lives (`install`):
      plain      "Z:\\...\\Dravenor", no trailing backslash: the installed-pattern
                 name tested lies beside the folder ("...\\Dravenorlpt$vpn.V")
      backslash  "Z:\\...\\Dravenor\\": the name tested lies inside it
      empty      the registry value is empty: "/server.ini" and "/LPT$V.exe",
                 which Wine puts in the Linux root folder; the pattern name
                 is relative to the current folder, one of the case's own
      missing    the registered folder does not exist
      tiny_disk  the folder is a 64 KiB tmpfs the case mounts (root only)
  - the files there before the run (`before`: world -> {path: bytes}) and
    a delay for the test package (`package_delay_ms`);
  - what each server answers (`update_replies` / `download_replies`: a list
    of Reply or world -> list; None: nobody listens on that port);
  - the outcome ("ends": the window closes by itself; "error": the error box
    shows `error`), the texts at the end, the texts each label went through,
    the exit code, the exact requests and connection counts;
  - the whole tree of files under the case's folder afterwards (`after`).
Everything a row names that depends on the world (paths, texts) may be given
as a function of the World.
"""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field, replace

from e2e_fixture import (DOWNLOAD_PORT, GAUGE, LABEL1, LABEL1_START, LABEL2, LABEL3, PATH_VALUE, TITLE, UPDATE_PORT,
                         RegValue, Reply, Wine, check, events_of, expect_equal, final_texts, seconds_to_error_box,
                         texts_of)
from flows import FLOWS

# ------------------------------------------------------------------- texts

INSTALLED = LABEL1_START + ":OK!"
CONNECTING = "連線至伺服器..."
CONNECTED = "連線至伺服器...OK!"
NEWEST = "最新病毒碼:"
ALREADY_NEWEST = "已經是最新的病毒碼了!!"
DOWNLOADING = "下載病毒碼中..."
DOWNLOADED = "下載病毒碼完成!!"
EXTRACTED = "病毒碼解壓縮完成!!"
# Error box texts: the message with the box's full stop.
NO_VALID_VERSION = "伺服器的版本檔中沒有有效的病毒碼版本."


def bad_signature(world):
    return f"病毒碼檔案的數位簽章無效: {world.package}."


def cannot_create(windows_name):
    return f"Cannot create file {windows_name}."


# --------------------------------------------------------------- requests

UPDATE_HOST, DOWNLOAD_HOST = f"localhost:{UPDATE_PORT}", f"127.0.0.1:{DOWNLOAD_PORT}"
VERSION_TARGET = "/quickvane/server.ini"


def request(method, target, host):
    """A request head exactly as the program must send it."""
    return (f"{method} {target} HTTP/1.1\r\nHost: {host}\r\nAccept: text/html, */*\r\n"
            f"User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n").encode("latin-1")


VERSION_HEAD = request("HEAD", VERSION_TARGET, UPDATE_HOST)
VERSION_GET = request("GET", VERSION_TARGET, UPDATE_HOST)


def package_target(version):
    return f"/support/downloads/pattern/LPT${version}.exe"


def package_head(version):
    return request("HEAD", package_target(version), DOWNLOAD_HOST)


def package_get(version):
    return request("GET", package_target(version), DOWNLOAD_HOST)


# ---------------------------------------------------------------- replies

def served(body, head_delay=0.0, **options):
    """HEAD and GET of one file, both 200 on one kept connection; the HEAD
    after `head_delay` s, and `options` shape the GET's delivery (chunk,
    pause, ...)."""
    return [Reply.http_head("HTTP/1.1 200 OK", len(body), delay=head_delay),
            Reply.http("HTTP/1.1 200 OK", body=body, **options)]


def version_file(version_text):
    return b"[PATTERN]\r\nVersion=" + version_text.encode("latin-1") + b"\r\n"


def serve_version(version_text):
    return served(version_file(version_text))


def serve_package(name, **options):
    """A test package from packages.json (good, unsigned, ...), as served()."""
    return lambda world: served(world.package_bytes(name), **options)


# ----------------------------------------------------------------- values

class Prefix:
    """Expected file content: the first bytes of `data` (what a write that ran
    out of room leaves behind), at least `minimum` of them and fewer than all."""

    def __init__(self, data, minimum=1):
        self.data, self.minimum = data, minimum

    def matches(self, actual):
        return self.minimum <= len(actual) < len(self.data) and self.data.startswith(actual)

    def __repr__(self):
        return f"<a first part of {len(self.data)} bytes>"


class Matching:
    """Expected text that is checked by a rule rather than compared whole
    (a part of it is the system's wording)."""

    def __init__(self, description, rule):
        self.description, self.rule = description, rule

    def __eq__(self, actual):
        return self.rule(actual)

    def __repr__(self):
        return f"<{self.description}>"


def pattern_text(version):
    """What the test package writes as the installed-pattern file."""
    return f"Dravenor test pattern {version}\n".encode()


OLD_INI = b"[PATTERN]\r\nVersion=669\r\n; a copy left by an earlier run\r\n"
OLD_PACKAGE = b"MZ an old package left by an earlier run"
OLD_PATTERN = b"the installed pattern 669\n"


# ------------------------------------------------------------------ world

def manifest_path(exe):
    """packages.json of the test packages beside this build's exe
    (DRAVENOR_TEST_PACKAGES_MANIFEST overrides it)."""
    configured = os.environ.get("DRAVENOR_TEST_PACKAGES_MANIFEST")
    if configured:
        return configured
    build = os.path.dirname(os.path.dirname(os.path.abspath(exe)))
    return os.path.join(build, "tests", "packages", "packages.json")


def tool_path(h, name):
    """A test tool built beside the probe."""
    path = os.path.join(os.path.dirname(os.path.abspath(h.probe.exe)), name + ".exe")
    check(os.path.exists(path), f"test tool {name} not built: {path}")
    return path


class World:
    """The folders and names of one case. Linux paths end in _file or _dir;
    Windows names (as the program forms them) are plain attributes."""

    def __init__(self, h, case):
        self.h = h
        self.pki = None  # the HTTPS cases' certificates (e2e_network.TestPki)
        self.version = case.version
        self.install = case.install
        self.root = tempfile.mkdtemp(prefix="dravenor-update-")
        h._cleanups.append(lambda: shutil.rmtree(self.root, ignore_errors=True))
        with open(manifest_path(h.exe)) as f:
            self.packages = json.load(f)
        self.cwd_dir = self.root
        v = self.version
        self.outside = []  # files this case may create outside its folder
        if case.install == "empty":
            # An empty install path gives names that begin with "/": on Windows
            # the root of the current drive. Wine reads a name that begins with
            # "/" as a Unix path whatever the current drive is, so there the
            # files land in the Linux root folder. The case refuses to run if
            # any of them is there already and removes them afterwards; the
            # program starts in a folder of the case's own, where the pattern
            # name "lpt$vpn.V" is tested.
            self.install_dir = "/"
            self.cwd_dir = os.path.join(self.root, "work")
            os.makedirs(self.cwd_dir)
            self.cwd = Wine.windows_path(self.cwd_dir)
            self.install_path = ""
            self.tested_pattern_file = os.path.join(self.cwd_dir, f"lpt$vpn.{v}")
            self.outside = [os.path.join("/", name) for name in
                            ("server.ini", f"LPT${v}.exe", f"lpt$vpn.{v}", "package-ran.log", "package-delay-ms",
                             "swapped-package-ran.log")]
            present = [path for path in self.outside if os.path.lexists(path)]
            check(not present, "files the empty-path case would write are already there; not touching them", present)
            h._cleanups.append(self._remove_outside)
        else:
            self.install_dir = os.path.join(self.root, "Dravenor")
            self.cwd = Wine.windows_path(self.root)
            self.install_path = Wine.windows_path(self.install_dir) + ("\\" if case.install == "backslash" else "")
            if case.install == "backslash":
                self.tested_pattern_file = os.path.join(self.install_dir, f"lpt$vpn.{v}")
            else:
                self.tested_pattern_file = self.install_dir + f"lpt$vpn.{v}"
            if case.install != "missing":
                os.makedirs(self.install_dir)
            if case.install == "tiny_disk":
                self._mount_tiny_disk()
        self.ini = self.install_path + "/server.ini"
        self.package = self.install_path + f"/LPT${v}.exe"
        self.ini_file = os.path.join(self.install_dir, "server.ini")
        self.package_file = os.path.join(self.install_dir, f"LPT${v}.exe")
        self.pattern_in_dir_file = os.path.join(self.install_dir, f"lpt$vpn.{v}")
        self.ran_log_file = os.path.join(self.install_dir, "package-ran.log")
        self.delay_file = os.path.join(self.install_dir, "package-delay-ms")

    def _mount_tiny_disk(self):
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", self.install_dir],
                                capture_output=True, timeout=20)
        if result.returncode != 0:
            print(f"SKIP: cannot mount a 64 KiB tmpfs for the full-disk case (needs root and mount rights): "
                  f"{result.stderr.decode(errors='replace').strip()}")
            raise SystemExit(77)
        self.h._cleanups.append(lambda: subprocess.run(["umount", self.install_dir], timeout=20))

    def _remove_outside(self):
        for path in self.outside:
            if os.path.lexists(path):
                os.unlink(path)

    def package_bytes(self, name):
        with open(self.packages[name], "rb") as f:
            return f.read()

    def ran_line(self):
        """The test package's log line when the program started it right:
        its full name as the only word of the command line, this program's
        working folder."""
        return f'"{self.package}"\t{self.cwd}\n'.encode()

    def rel(self, path):
        inside = os.path.commonpath([self.root, os.path.abspath(path)]) == self.root
        return os.path.relpath(path, self.root) if inside else os.path.abspath(path)

    def tree(self):
        """Every file under the case's folder, and those outside it that it
        may create, by name (relative to the case's folder, else absolute)."""
        found = {}
        for path in self.outside:
            if os.path.lexists(path):
                with open(path, "rb") as f:
                    found[path] = f.read()
        for folder, _dirs, files in os.walk(self.root):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[self.rel(path)] = f.read()
        return found


def updated_files(world, extra=None):
    """The files after the test package ran once: its pattern file in its own
    folder and under the name the program tests, and its log line."""
    files = {world.tested_pattern_file: pattern_text(world.version),
             world.pattern_in_dir_file: pattern_text(world.version),
             world.ran_log_file: world.ran_line()}
    files.update(extra or {})
    return files


def check_tree(world, expected):
    """The whole tree under the case's folder, file by file."""
    found = world.tree()
    wanted = {world.rel(path): content for path, content in expected.items()}
    expect_equal(sorted(found), sorted(wanted), "files after the run")
    for name, content in wanted.items():
        actual = found[name]
        if isinstance(content, Prefix):
            check(content.matches(actual), f"{name}: expected {content!r}, got {len(actual)} bytes")
            print(f"{name}: the first {len(actual)} of {len(content.data)} bytes")
        else:
            check(actual == content, f"{name}: content differs",
                  f"expected {len(content)} bytes {content[:80]!r}", f"got {len(actual)} bytes {actual[:80]!r}")


# --------------------------------------------------------------- programs

def read_line(process, timeout):
    """One line of a helper's standard output, or None after `timeout` s."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline() if ready else None


class Holder:
    """holdfile.exe keeping a file open, read sharing only, as another
    program (an editor, a scanner) would."""

    def __init__(self, h, path):
        self.process = subprocess.Popen([h.wine.wine64, tool_path(h, "holdfile"), Wine.windows_path(path), "30000"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        h._cleanups.append(self.release)
        line = read_line(self.process, 20)
        check(line is not None and json.loads(line).get("held"), f"holdfile could not hold {path}", line)

    def release(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


class Swapper:
    """swap_package.exe trying to overwrite the downloaded package with its
    own program (which marks "swapped-package-ran.log" if it is ever run)."""

    def __init__(self, h, world, max_ms, after_file=None):
        args = [h.wine.wine64, tool_path(h, "swap_package"), world.package, str(max_ms)]
        if after_file:
            args += ["--after", Wine.windows_path(after_file)]
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        h._cleanups.append(self.stop)
        line = read_line(self.process, 20)
        check(line is not None and json.loads(line).get("ready"), "swap_package did not start", line)
        self.max_ms = max_ms

    def result(self):
        line = read_line(self.process, self.max_ms / 1000 + 25)
        check(line is not None, "swap_package gave no result")
        self.process.wait(timeout=10)
        return json.loads(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


def start_in(h, cwd):
    """Starts the program with `cwd` as its working folder."""
    old = os.getcwd()
    os.chdir(cwd)
    try:
        return h.start()
    finally:
        os.chdir(old)


# ------------------------------------------------------------------- rows

@dataclass
class UpdateCase:
    name: str
    install: str = "plain"          # plain | backslash | empty | missing | tiny_disk
    version: str = "670"            # the version text V the run goes on with
    before: object = None           # world -> {Linux path: bytes}
    package_delay_ms: int = None    # the test package sleeps that long
    update_replies: object = ()     # list of Reply, world -> list, or None (no listener)
    download_replies: object = ()
    outcome: str = "ends"           # ends | error | either (a race: error or ends, both checked)
    error: object = None            # text or world -> text
    texts: object = field(default_factory=dict)      # control ID -> text at the end
    sequence: object = field(default_factory=dict)   # control ID -> the texts it showed, in order
    exit_code: int = None           # default: 0 for ends, 1 for error
    requests: object = None         # port -> exact request bytes in order
    connections: object = None      # port -> number of connections
    after: object = None            # world -> {Linux path: bytes or Prefix}: the whole tree
    if_refused: dict = None         # for outcome "either": the fields that hold when it was refused
    second_pass: bool = False       # run again: the pattern must now count as installed
    gauge_moves: bool = False       # the gauge must be seen moving through the package's transfer
    close_while_package_runs: bool = False
    close_during: tuple = None      # (port, requests[, bytes]): close the window once that server has had the
                                    # requests (and sent that many bytes of its answers)
    hold: object = None             # world -> Linux path that another program holds open
    read_only: object = None        # world -> Linux path made read-only before the run
    swap: str = None                # race | while_running
    elapsed: tuple = None           # (text that starts the clock, least s, most s) until the error box
    exe: str = None                 # a test build of other settings (run_case.py --variant-exe NAME=PATH);
                                    # https: the one whose hosts are https://localhost:PORT
    tls: dict = None                # port -> server kind (good, wrong_name, untrusted, expired, tls10, stall)
    proxy: dict = None              # mode (ForwardingProxy), machine / user (registry values), heads (expected),
                                    # silent_proxy (a port whose connects get no answer, SILENT_PORT);
                                    # sign_in: the mode of a SigningInProxy (e2e_proxy_auth.py), credentials:
                                    # Credential Manager entries (kind, target, user, password), signed_in and
                                    # leg_connections: the user names it let in and each head's connection
    at_creation: str = None         # close | end-session: posted to the main window the moment it exists
    flow: str = "update"


def resolve(value, world):
    return value(world) if callable(value) else value


# ------------------------------------------------------------------- flow

def _tls_options(h, world, kind):
    """A TLS server of the kind, with the case's test root trusted by the prefix."""
    from e2e_network import TestPki  # only the HTTPS cases need the cryptography package
    import ssl
    if world.pki is None:
        world.pki = TestPki(h.scratch)
        world.pki.trust_root(h, tool_path(h, "add_root"))
    if kind == "stall":
        return dict(tls=world.pki.context("good"), handshake="stall")
    if kind == "tls10":
        return dict(tls=world.pki.context("good", versions=(ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1)))
    return dict(tls=world.pki.context(kind))


def _servers(h, world, case):
    servers = {}
    download_host = "localhost" if case.exe == "https" else "127.0.0.1"
    for port, host, replies in ((UPDATE_PORT, "localhost", case.update_replies),
                                (DOWNLOAD_PORT, download_host, case.download_replies)):
        replies = resolve(replies, world)
        if replies is not None:
            kind = (case.tls or {}).get(port)
            options = _tls_options(h, world, kind) if kind else {}
            servers[port] = h.server(host, port, replies, families=["127.0.0.1"] if kind else None, **options)
    return servers


def _start_proxy(h, case):
    """The case's proxy on loopback (and the server of its script), and the
    prefix's settings naming it; all undone afterwards."""
    if not case.proxy:
        return None, None
    from e2e_network import SCRIPT_PORT, ForwardingProxy, ProxyRegistry, SilentListener
    script_server = None
    if case.proxy.get("silent_proxy"):
        h._cleanups.append(SilentListener().stop)
    if "script" in case.proxy:
        # WinHTTP fetches the configuration script for each lookup; a script
        # delay holds each answer back that long.
        script = Reply.http("HTTP/1.1 200 OK", [("Content-Type", "application/x-ns-proxy-autoconfig")],
                            case.proxy["script"], then="close", delay=case.proxy.get("script_delay", 0.0))
        script_server = h.server("127.0.0.1", SCRIPT_PORT, [script] * 8)
    intercept = None
    if case.proxy.get("mode") == "intercept":
        from e2e_network import TestPki
        intercept = TestPki(h.scratch).context("untrusted")
    for kind, target, user, password in case.proxy.get("credentials", []):
        from e2e_proxy_auth import write_credential
        write_credential(h, tool_path(h, "credential"), kind, target, user, password)
    if "squid" in case.proxy:
        from e2e_squid import SquidWithRelay
        proxy = SquidWithRelay(case.proxy["squid"])
    elif "sign_in" in case.proxy:
        from e2e_proxy_auth import SigningInProxy
        proxy = SigningInProxy(case.proxy["sign_in"], *case.proxy.get("accepts", ("", ""))).start()
    else:
        proxy = ForwardingProxy(mode=case.proxy.get("mode", "forward"), tls=intercept).start()
    h._cleanups.append(proxy.stop)
    registry = ProxyRegistry(h)
    h._cleanups.append(registry.clear)
    registry.set(machine=case.proxy.get("machine"), user=case.proxy.get("user"))
    return proxy, script_server


def _prepare(h, case):
    world = World(h, case)
    h.registry.set_product({PATH_VALUE: RegValue.sz(world.install_path)})
    for path, content in (resolve(case.before, world) or {}).items():
        with open(path, "wb") as f:
            f.write(content)
    if case.package_delay_ms is not None:
        with open(world.delay_file, "w") as f:
            f.write(str(case.package_delay_ms))
    if case.read_only:
        # No write bit: Wine shows the file with the read-only attribute.
        os.chmod(resolve(case.read_only, world), 0o444)
    return world


def shown_texts(events, control):
    """The texts a control showed during the run, in order."""
    return [e["text"] for e in events if e["event"] == "text" and e["window"] == "main" and e["id"] == control]


def _check_sequences(events, world, case):
    for control, texts in resolve(case.sequence, world).items():
        expect_equal(shown_texts(events, control), texts, f"texts shown by control {control}")


def _check_texts(texts, world, case, when):
    for control, text in resolve(case.texts, world).items():
        expect_equal(texts.get(control), text, f"control {control} {when}")


def _check_network(servers, world, case):
    for port, count in (resolve(case.connections, world) or {}).items():
        expect_equal(len(servers[port].connections), count, f"connections to port {port}")
    for port, requests in (resolve(case.requests, world) or {}).items():
        expect_equal(servers[port].requests, requests, f"requests to port {port}")


def _check_gauge(events, sampler):
    """Within the package's transfer the gauge only rises, through several
    steps, to 100 %; a reader outside the program sees it move too."""
    label3 = [i for i, e in enumerate(events) if e["event"] == "text" and e["id"] == LABEL3]
    check(len(label3) >= 2, "no package transfer recorded", events)
    transfer = [int(e["text"].rstrip("%")) for e in events[label3[0]:label3[1]]
                if e["event"] == "text" and e["id"] == GAUGE]
    check(len(transfer) >= 4, f"the gauge moved in fewer than 4 steps during the transfer: {transfer}")
    check(all(a < b for a, b in zip(transfer, transfer[1:])), f"the gauge went back or repeated: {transfer}")
    expect_equal(transfer[-1], 100, "gauge at the end of the transfer")
    samples = [int(text.rstrip("%")) for _t, text in sampler]
    inside = [i for i, s in enumerate(samples) if 0 < s < 100]
    check(len({samples[i] for i in inside}) >= 2,
          f"the probe saw fewer than two values between 0 % and 100 %: {samples}")
    seen = samples[inside[0]:]
    check(all(a <= b for a, b in zip(seen, seen[1:])), f"sampled gauge went back during the transfer: {seen}")
    expect_equal(seen[-1], 100, "last sampled gauge value")


def _start_sampler(h, duration_ms):
    return h.wine.popen(h.probe._args([f"sample={GAUGE},15,{duration_ms}"], None))


def _sampler_result(process, duration_ms):
    out, err = process.communicate(timeout=duration_ms / 1000 + 20)
    lines = [json.loads(line) for line in out.decode("utf-8").splitlines() if line.strip()]
    check(lines and lines[-1].get("ok"), "gauge sampling failed", lines, err.decode(errors="replace"))
    return lines[-1]["samples"]


def _wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


def _wait_for_file(path, timeout):
    return _wait_until(lambda: os.path.exists(path), timeout)


def _close_during_transfer(h, servers, case):
    """The user closes the window while the pass waits for a server: it must
    be gone within one second."""
    port, seen, *sent = case.close_during
    least_sent = sent[0] if sent else 0
    server = servers[port]
    # No request to wait for: the connection itself (a pass in its TLS handshake).
    check(_wait_until(lambda: len(server.requests) >= seen and server.sent >= least_sent and server.connections, 15),
          f"the server on port {port} never got {seen} requests and sent {least_sent} bytes", server.requests,
          server.sent)
    gone = h.probe.run("close", "wait-gone")[1]
    print(f"window gone {gone['waited_ms']} ms after the close request")
    check(gone["waited_ms"] <= 1000, f"the window closed {gone['waited_ms']} ms after the close request")


def _run_ends(h, world, case, recording, program, servers):
    """The window closes (by itself, or by the row's close); the recording shows what the user saw."""
    if case.close_during:
        _close_during_transfer(h, servers, case)
    if case.close_while_package_runs:
        check(_wait_for_file(world.ran_log_file, 15), "the package never started")
        closed = h.probe.run("close", "sleep=300", "state")[2]
        check(not closed["window"]["visible"],
              "closing the window while the package runs did not just hide it", closed)
        check(program.running(), "the program ended while its package still ran")
    code = program.wait(30)
    result = recording.result()
    events = result["events"]
    check(result["main_gone"], "the window did not close", events)
    check(not events_of(events, "show", "error_box"), "an error box was shown", events)
    _check_texts(final_texts(events), world, case, "when the window closed")
    _check_sequences(events, world, case)
    expect_equal(code, 0 if case.exit_code is None else case.exit_code, "exit code")
    return events


def _run_error(h, world, case, recording, program):
    """The error box over the open window; OK, close the window, exit code."""
    result = recording.result()
    events = result["events"]
    check(result["ok"] and not result["main_gone"], "no error box appeared", events)
    box_state, _ok, after_ok, _close, _gone = h.probe.run("state", "press-ok", "state", "close", "wait-gone")
    box = box_state["error_box"]
    check(box is not None, "the error box is gone before it could be read", box_state)
    expect_equal(box["text"], resolve(case.error, world), "error box text")
    expect_equal(box["caption"], TITLE, "error box caption")
    expect_equal(box["icon"], "stop", "error box icon")
    _check_texts(texts_of(box_state), world, case, "behind the error box")
    check(after_ok["error_box"] is None and after_ok["window"]["visible"], "the window is not open after OK",
          after_ok)
    _check_texts(texts_of(after_ok), world, case, "after OK")
    _check_sequences(events, world, case)
    if case.elapsed:
        start_text, least, most = case.elapsed
        waited = seconds_to_error_box(events, start_text)
        check(waited is not None, f"{start_text!r} or the error box was never shown", events)
        check(least <= waited <= most, f"the error came after {waited:.2f} s, expected {least} to {most} s")
        print(f"error box {waited:.2f} s after {start_text!r}")
    expect_equal(program.wait(20), 1 if case.exit_code is None else case.exit_code, "exit code")
    return events


def flow_update(h, case):
    if case.exe:
        check(case.exe in h.variant_exes, f"the case needs the test build {case.exe} (--variant-exe)")
        h.exe = h.variant_exes[case.exe]
    world = _prepare(h, case)
    proxy, script_server = _start_proxy(h, case)
    servers = _servers(h, world, case)
    if script_server:
        from e2e_network import SCRIPT_PORT
        servers[SCRIPT_PORT] = script_server
    holder = Holder(h, resolve(case.hold, world)) if case.hold else None
    swapper = None
    if case.swap == "race":
        swapper = Swapper(h, world, 15000)
    elif case.swap == "while_running":
        swapper = Swapper(h, world, 700, after_file=world.ran_log_file)

    if case.elapsed:
        # Record for a fixed time, so that the error box's showing is recorded
        # too: the row's bound counts from its text, and the start-up and the
        # steps before that text come first (a few seconds on a loaded machine).
        recording = h.recording("time", int(case.elapsed[2] * 1000) + 3000)
    else:
        recording = h.recording("end", 20000)
    program = start_in(h, world.cwd_dir)
    sampler = None
    if case.gauge_moves:
        # The row's server holds the package back until the sampling reads a
        # window with its controls.
        h.probe.state()
        sampler = _start_sampler(h, 5000)
    after = case.after
    if case.outcome == "either":
        # A race: the run is either refused or runs the checked bytes.
        first = recording.result()
        refused = first["ok"] and not first["main_gone"]
        recording = _Recorded(first)
        if refused:
            refusal = replace(case, outcome="error", **case.if_refused)
            after = refusal.after
            _run_error(h, world, refusal, recording, program)
        else:
            _run_ends(h, world, case, recording, program, servers)
        print(f"race outcome: {'refused' if refused else 'the checked package ran'}")
    elif case.outcome == "error":
        _run_error(h, world, case, recording, program)
    else:
        events = _run_ends(h, world, case, recording, program, servers)
        if sampler:
            _check_gauge(events, _sampler_result(sampler, 5000))
    if holder:
        holder.release()
    if swapper:
        stats = swapper.result()
        print(f"swap_package: {stats}")
        if case.swap == "while_running":
            check(stats["denied"] > 0 and stats["replaced"] == 0,
                  "the package could be overwritten while it ran", stats)
    _check_network(servers, world, case)
    if proxy is not None and "heads" in case.proxy:
        expect_equal(proxy.heads, case.proxy["heads"], "request heads the proxy read")
    if proxy is not None and "signed_in" in case.proxy:
        expect_equal(proxy.signed_in, case.proxy["signed_in"], "user names that signed in to the proxy")
    if proxy is not None and "squid" in case.proxy:
        served = proxy.squid.served()
        # 407s, and the fixture's own look whether squid listens (no request: code 000), name no user.
        passed = [entry for entry in served if not entry[0].endswith(("/407", "/000"))]
        print(f"squid served: {served}")
        check(len(passed) >= case.proxy["squid_passed"] and all("alice" in user.lower() for _c, _m, user in passed),
              "squid's access log does not show the user on every request it passed", served)
    if proxy is not None and ("squid" in case.proxy or "sign_in" in case.proxy):
        for port, server in servers.items():
            check(not any(b"authorization:" in r.lower() for r in server.requests),
                  f"the server on port {port} saw a credential", server.requests)
    if proxy is not None and "leg_connections" in case.proxy:
        expect_equal([number for number, _head in proxy.legs], case.proxy["leg_connections"],
                     "the proxy connection of each request head")
    for port, server in servers.items():
        agreed = [c.tls_version for c in server.connections if c.tls_version]
        check(all(v in ("TLSv1.2", "TLSv1.3") for v in agreed), f"port {port} agreed to {agreed}")
    expected = dict(resolve(after, world))
    if case.package_delay_ms is not None:
        expected[world.delay_file] = str(case.package_delay_ms).encode()
    check_tree(world, expected)
    if case.install == "missing":
        check(not os.path.exists(world.install_dir), "the program created the missing install folder")
    if case.second_pass:
        for server in servers.values():
            server.stop()  # frees the ports for the second pass's servers
        _second_pass(h, world)
    return world, servers


class _Recorded:
    """A recording whose result was already taken."""

    def __init__(self, result):
        self._result = result

    def result(self):
        return self._result


def _second_pass(h, world):
    """Run again: the version file says the same, and the pattern file the
    package wrote is the one the program tests: nothing is downloaded."""
    before = world.tree()
    update = h.server("localhost", UPDATE_PORT, serve_version(world.version))
    download = h.server("127.0.0.1", DOWNLOAD_PORT, [])
    recording = h.recording("end", 20000)
    program = start_in(h, world.cwd_dir)
    code = program.wait(30)
    result = recording.result()
    events = result["events"]
    check(result["main_gone"] and not events_of(events, "show", "error_box"), "the second pass did not end",
          events)
    expect_equal(shown_texts(events, LABEL3), [ALREADY_NEWEST], "second pass: texts of Label3")
    expect_equal(code, 0, "second pass: exit code")
    expect_equal(update.requests, [VERSION_HEAD, VERSION_GET], "second pass: requests for the version file")
    expect_equal(len(download.connections), 0, "second pass: connections to the download server")
    expect_equal(world.tree(), before, "second pass: files")


FLOWS["update"] = flow_update
