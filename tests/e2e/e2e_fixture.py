"""End-to-end fixture: drives the real DravenorUpdate.exe under Wine.

Everything a case needs, stdlib only:
  - ScriptedServer: a loopback HTTP server that answers each request with exact
    bytes (in pieces, with pauses, then keep / close / reset / stall) and
    records every byte received and every connection.
  - Registry: writes or deletes the product's key (32-bit view by default)
    with one regedit import of a UTF-16LE .reg file: exact types and bytes.
  - InstallDir: a Linux temporary folder, seen by Wine as Z:\\...
  - Program: starts the exe plainly or through the launcher with a show
    command, collects its exit code, kills it on clean-up.
  - Probe: runs probe.exe steps (state, press-ok, activate, restore, close,
    record, ...) and returns their JSON results.
Every wait is bounded. Run inside scripts/with-wine (WINEPREFIX and DISPLAY).
"""

import json
import os
import queue
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

TITLE = "Dravenor自動更新程式"
LABEL1_START = "是否有安裝Kestrum Dravenor程式"
LABEL1, LABEL2, LABEL3, GAUGE = 101, 102, 103, 104
INITIAL_TEXTS = {LABEL1: LABEL1_START, LABEL2: "", LABEL3: "", GAUGE: "0%"}
UPDATE_PORT, DOWNLOAD_PORT = 18931, 18932
PRODUCT_KEY = r"Software\KestrumWare\Dravenor"
PATH_VALUE = "Application Path"


class E2EFailure(AssertionError):
    pass


def check(condition, message, *details):
    if not condition:
        raise E2EFailure("\n".join([message] + [str(d) for d in details]))


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


# --------------------------------------------------------------------- Wine

class Wine:
    """The Wine session that scripts/with-wine started."""

    def __init__(self):
        missing = [v for v in ("WINEPREFIX", "DISPLAY") if not os.environ.get(v)]
        if missing:
            raise RuntimeError(f"no Wine session ({', '.join(missing)} unset): run through scripts/with-wine")
        self.wine64 = os.environ.get("DRAVENOR_WINE64", "/usr/lib/wine/wine64")

    @staticmethod
    def windows_path(linux_path):
        return "Z:" + os.path.abspath(linux_path).replace("/", "\\")

    def run(self, args, timeout):
        return subprocess.run([self.wine64, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    def popen(self, args, output=subprocess.PIPE):
        return subprocess.Popen([self.wine64, *args], stdin=subprocess.DEVNULL, stdout=output, stderr=output)


# ----------------------------------------------------------------- registry

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7


@dataclass(frozen=True)
class RegValue:
    """A registry value as exact bytes of a given type."""
    type: int
    data: bytes

    @staticmethod
    def sz(text, terminated=True):
        return RegValue(REG_SZ, (text + ("\0" if terminated else "")).encode("utf-16-le"))

    @staticmethod
    def expand_sz(text):
        return RegValue(REG_EXPAND_SZ, (text + "\0").encode("utf-16-le"))

    @staticmethod
    def dword(number):
        return RegValue(REG_DWORD, struct.pack("<I", number))

    @staticmethod
    def multi_sz(texts):
        return RegValue(REG_MULTI_SZ, ("".join(t + "\0" for t in texts) + "\0").encode("utf-16-le"))

    @staticmethod
    def empty(value_type):
        return RegValue(value_type, b"")


class Registry:
    """The product's registry key, written with one regedit import."""

    ROOT = "HKEY_LOCAL_MACHINE"

    def __init__(self, wine, scratch_dir):
        self.wine = wine
        self.scratch_dir = scratch_dir

    @classmethod
    def _key(cls, view):
        # A 64-bit process sees the 32-bit view of HKLM\Software under Wow6432Node.
        if view == "32":
            return cls.ROOT + "\\" + PRODUCT_KEY.replace("Software\\", "Software\\Wow6432Node\\", 1)
        return cls.ROOT + "\\" + PRODUCT_KEY

    def set_product(self, values, view="32"):
        """Replaces the key in both views; then creates it in `view` with `values`
        ({name: RegValue}); values=None leaves the key absent everywhere."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for v in ("32", "64"):
            lines += [f"[-{self._key(v)}]", ""]
        if values is not None:
            lines.append(f"[{self._key(view)}]")
            for name, value in values.items():
                hex_data = ",".join(f"{b:02x}" for b in value.data)
                lines.append(f'"{name}"=hex({value.type:x}):{hex_data}')
            lines.append("")
        path = os.path.join(self.scratch_dir, "product.reg")
        with open(path, "wb") as f:
            # regedit reads hex(2)/hex(7) data correctly only from UTF-16LE with a BOM.
            f.write(b"\xff\xfe" + "\r\n".join(lines + [""]).encode("utf-16-le"))
        # Wine's regedit exits with 0 whatever the file holds, so any other code
        # means the process itself did not run to its end (seen once in a whole
        # test run, with nothing on stderr). The import replaces the key
        # whole, so running it again is safe; a second failure fails the case.
        failures = []
        for _ in range(2):
            result = self.wine.run(["regedit", "/S", Wine.windows_path(path)], timeout=30)
            if result.returncode == 0:
                if failures:
                    print(f"regedit: exit code {failures[0]} on the first try, 0 on the second")
                return
            failures.append(result.returncode)
            details = [result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")]
        check(False, f"regedit failed twice (exit codes {failures})", *details)

    def delete_product(self):
        self.set_product(None)


class InstallDir:
    """A folder the product's registry value can name; Wine sees it as Z:\\..."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="dravenor-install-")
        self.windows = Wine.windows_path(self.path)

    def files(self):
        return sorted(os.listdir(self.path))

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ----------------------------------------------------------- scripted server

@dataclass
class Reply:
    """What the server does for one request: `data` written in pieces of `chunk`
    bytes (0: one write) with `pause` seconds between them, after `delay`
    seconds; then `then`: keep (wait for the next request), close, reset (RST),
    stall (hold the connection silently for `stall` seconds, then close) or,
    on a TLS server, cut (close without the TLS close; "close" sends it)."""
    data: bytes = b""
    chunk: int = 0
    pause: float = 0.0
    delay: float = 0.0
    then: str = "keep"
    stall: float = 5.0

    @staticmethod
    def http(status_line, headers=(), body=b"", content_length=True, **options):
        head = status_line + "\r\n"
        if content_length:
            head += f"Content-Length: {len(body)}\r\n"
        for name, value in headers:
            head += f"{name}: {value}\r\n"
        return Reply(data=(head + "\r\n").encode("latin-1") + body, **options)

    @staticmethod
    def http_head(status_line, length, headers=(), **options):
        """An answer to HEAD: announces `length` but sends no body."""
        head = status_line + f"\r\nContent-Length: {length}\r\n"
        for name, value in headers:
            head += f"{name}: {value}\r\n"
        return Reply(data=(head + "\r\n").encode("latin-1"), **options)


@dataclass
class Connection:
    peer: tuple
    received: bytearray = field(default_factory=bytearray)
    requests: list = field(default_factory=list)
    sent: int = 0  # bytes of the answers sent so far
    tls_version: str = None  # the protocol a TLS server's handshake agreed
    tls_error: str = None    # why a TLS server's handshake failed


class ScriptedServer:
    """A loopback TCP server answering requests in arrival order from a script.

    A request is the bytes up to and including the first blank line (the client
    sends no bodies). When the script runs out, the connection is closed
    without an answer. Use as a context manager; read `connections` and
    `requests` afterwards."""

    def __init__(self, host, port, replies=(), families=None, tls=None, handshake="answer"):
        """`tls`: an ssl.SSLContext to serve TLS with; `handshake`: answer, or
        stall (take the connection and never answer the client's hello)."""
        self.host, self.port = host, port
        self.tls, self.handshake = tls, handshake
        self.script = list(replies)
        self.connections = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._sockets = []
        self._threads = []
        addresses = families or (["127.0.0.1", "::1"] if host == "localhost" else [host])
        for address in addresses:
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            try:
                s = socket.socket(family, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind((address, port))
            except OSError as e:
                if address == "::1":
                    continue  # no IPv6 loopback on this machine: IPv4 alone
                raise E2EFailure(f"cannot listen on {address}:{port} ({e.strerror}): another test run uses the port?")
            s.listen(16)
            s.settimeout(0.1)
            self._sockets.append(s)

    @property
    def requests(self):
        with self._lock:
            return [r for c in self.connections for r in c.requests]

    @property
    def sent(self):
        """Bytes of answers sent on all connections so far."""
        with self._lock:
            return sum(c.sent for c in self.connections)

    def start(self):
        for s in self._sockets:
            t = threading.Thread(target=self._accept_loop, args=(s,), daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)
        for s in self._sockets:
            s.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self, listener):
        while not self._stop.is_set():
            try:
                conn, peer = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            record = Connection(peer=peer)
            with self._lock:
                self.connections.append(record)
            t = threading.Thread(target=self._serve, args=(conn, record), daemon=True)
            t.start()
            self._threads.append(t)

    def _next_reply(self):
        with self._lock:
            return self.script.pop(0) if self.script else None

    def _start_tls(self, conn, record):
        """The TLS server side; None when the handshake did not finish."""
        if self.handshake == "stall":
            self._drain(conn, record, 10.0)
            return None
        conn.settimeout(5)
        try:
            tls = self.tls.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError) as e:
            record.tls_error = str(e)
            return None
        record.tls_version = tls.version()
        return tls

    def _serve(self, conn, record):
        if self.tls is not None:
            tls = self._start_tls(conn, record)
            if tls is None:
                conn.close()
                return
            conn = tls
        conn.settimeout(0.1)
        pending = bytearray()
        try:
            while not self._stop.is_set():
                end = pending.find(b"\r\n\r\n")
                if end < 0:
                    data = self._receive(conn)
                    if data is None:
                        continue
                    if not data:
                        return  # the client closed
                    record.received += data
                    pending += data
                    continue
                request = bytes(pending[:end + 4])
                del pending[:end + 4]
                with self._lock:
                    record.requests.append(request)
                reply = self._next_reply()
                if reply is None or not self._answer(conn, reply, record):
                    return
        finally:
            conn.close()

    def _receive(self, conn):
        try:
            return conn.recv(65536)
        except socket.timeout:
            return None
        except OSError:
            return b""

    def _sleep(self, seconds):
        return not self._stop.wait(seconds) if seconds > 0 else not self._stop.is_set()

    def _answer(self, conn, reply, record):
        """Carries out one reply; False when the connection is finished."""
        if not self._sleep(reply.delay):
            return False
        step = reply.chunk or max(len(reply.data), 1)
        try:
            # The socket's short timeout is for reading; since Python 3.5 it
            # bounds a whole sendall, which a large body takes longer than.
            conn.settimeout(60)
            for i in range(0, len(reply.data), step):
                if i and not self._sleep(reply.pause):
                    return False
                conn.sendall(reply.data[i:i + step])
                record.sent += len(reply.data[i:i + step])
        except OSError:
            return False
        finally:
            conn.settimeout(0.1)
        if reply.then == "close" and isinstance(conn, ssl.SSLSocket):
            try:
                conn = conn.unwrap()  # our TLS close, then the TCP one
            except (ssl.SSLError, OSError):
                pass  # the client does not answer with its own close
        if reply.then in ("close", "cut"):
            conn.shutdown(socket.SHUT_WR)
            self._drain(conn, record, 1.0)
            return False
        if reply.then == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        if reply.then == "stall":
            self._drain(conn, record, reply.stall)
            return False
        return True

    def _drain(self, conn, record, seconds):
        """Reads (and records) what the client still sends, for a bounded time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self._stop.is_set():
            data = self._receive(conn)
            if data == b"":
                return
            if data:
                record.received += data


# -------------------------------------------------------------------- probe

class Probe:
    """Runs probe.exe; each step gives one JSON object."""

    def __init__(self, wine, probe_exe, timeout_ms=10000):
        self.wine, self.exe, self.timeout_ms = wine, probe_exe, timeout_ms

    def _args(self, steps, timeout_ms, pid=None):
        options = [f"--pid={pid}"] if pid else []
        return [self.exe, f"--timeout-ms={timeout_ms or self.timeout_ms}", *options, *steps]

    def run(self, *steps, timeout_ms=None, allow_failure=False, pid=None):
        """`pid`: only the windows of that process (when several run)."""
        # Seen once in hundreds of runs on a loaded machine: Wine ends the probe
        # with exit code 1 before its first line (it names each step on stderr
        # as it begins). No step ran then, so running it again is safe.
        for attempt in range(2):
            try:
                result = self.wine.run(self._args(steps, timeout_ms, pid),
                                       timeout=(timeout_ms or self.timeout_ms) / 1000 * len(steps) + 20)
            except subprocess.TimeoutExpired as e:
                # stderr names the step the probe was in.
                raise E2EFailure(f"probe {' '.join(steps)} did not end", (e.stdout or b"").decode(errors="replace"),
                                 (e.stderr or b"").decode(errors="replace"))
            if result.returncode == 0 or b"probe: " in result.stderr or result.stdout.strip():
                break
            print(f"probe {' '.join(steps)}: ended with exit code {result.returncode} before its first step"
                  f"{'; once more' if attempt == 0 else ''}")
        lines = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines() if line.strip()]
        if not allow_failure:
            check(result.returncode == 0 and len(lines) == len(steps),
                  f"probe {' '.join(steps)} failed (exit {result.returncode})", *lines,
                  result.stderr.decode(errors="replace"))
        return lines

    def state(self):
        return self.run("state")[0]

    def record(self, until, duration_ms, at_creation=None):
        """Starts recording; returns a Recording once the hook is in place.
        `at_creation` ("close", "end-session"): what the hook posts to the main
        window the moment it has been created."""
        return Recording(self, until, duration_ms, at_creation)


class Recording:
    """A probe `record` step running in the background."""

    def __init__(self, probe, until, duration_ms, at_creation=None):
        self.duration_ms = duration_ms
        step = f"record={until},{duration_ms}" + (f",{at_creation}" if at_creation else "")
        self.process = probe.wine.popen(probe._args([step], None))
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._next_line(20)
        check(ready is not None and ready.get("step") == "ready", "probe recording did not start", ready,
              self.process.stderr.read().decode(errors="replace") if ready is None else "")

    def _read(self):
        for line in self.process.stdout:
            if line.strip():
                self._lines.put(json.loads(line.decode("utf-8")))
        self._lines.put(None)

    def _next_line(self, timeout):
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def result(self):
        """The record step's result: {"ok", "main_gone", "events": [...]}."""
        line = self._next_line(self.duration_ms / 1000 + 20)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        check(line is not None, "probe recording gave no result")
        return line

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


def final_texts(events, start=None):
    """The texts of the main window's controls after the recorded changes."""
    texts = dict(INITIAL_TEXTS if start is None else start)
    for e in events:
        if e["event"] == "text" and e["window"] == "main" and e["id"]:
            texts[e["id"]] = e["text"]
    return texts


def texts_of(state):
    return {c["id"]: c["text"] for c in state["window"]["controls"]}


def events_of(events, kind, window=None):
    return [e for e in events if e["event"] == kind and (window is None or e["window"] == window)]


def seconds_to_error_box(events, text):
    """Seconds from the last time a line took `text` to the first showing of the error box;
    None when either was not recorded. The box's own show event is now and then missed by the
    recording while its texts and its activation are seen: then its first event of any kind,
    which comes a few milliseconds before the showing, stands for it."""
    set_at = [e["t"] for e in events if e["event"] == "text" and e["text"] == text]
    shown = events_of(events, "show", "error_box") or [e for e in events if e["window"] == "error_box"]
    if not set_at or not shown:
        return None
    return (shown[0]["t"] - set_at[-1]) / 1000


# ------------------------------------------------------------------ program

class Program:
    """One run of the exe, plainly or through the launcher with a show command."""

    def __init__(self, wine, exe, launcher=None, show=None, args=()):
        self.wine = wine
        self.name = os.path.basename(exe)
        if show is None:
            self.process = wine.popen([exe, *args], output=subprocess.DEVNULL)  # a GUI program: nothing to read
        else:
            self.process = wine.popen([launcher, str(show), Wine.windows_path(exe), *args])
            first = self.process.stdout.readline()
            check(first.startswith(b"{"), "launcher did not start the program", first,
                  self.process.stderr.read().decode(errors="replace") if not first else "")
            self.pid = json.loads(first)["pid"]

    def wait(self, timeout=20):
        """The exit code; fails when the program has not ended within `timeout` s."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EFailure(f"{self.name} did not end within {timeout} s")

    def running(self):
        return self.process.poll() is None

    def kill(self, probe):
        if not self.running():
            return
        probe.run("kill", timeout_ms=3000, allow_failure=True)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.wine.run(["taskkill", "/F", "/IM", self.name], timeout=10)
            self.process.kill()
            self.process.wait(timeout=10)


# ----------------------------------------------------------------- harness

class Harness:
    """What a case gets: the paths, the Wine session and clean-up of all it made."""

    def __init__(self, exe, probe_exe, launcher_exe):
        self.exe, self.launcher = exe, launcher_exe
        self.wine = Wine()
        self.scratch = tempfile.mkdtemp(prefix="dravenor-e2e-")
        self.registry = Registry(self.wine, self.scratch)
        self.probe = Probe(self.wine, probe_exe)
        self._cleanups = []

    def install_dir(self):
        d = InstallDir()
        self._cleanups.append(d.remove)
        return d

    def server(self, host, port, replies=(), **options):
        s = ScriptedServer(host, port, replies, **options).start()
        self._cleanups.append(s.stop)
        return s

    def recording(self, until, duration_ms, at_creation=None):
        r = self.probe.record(until, duration_ms, at_creation)
        self._cleanups.append(r.stop)
        return r

    def start(self, show=None, args=()):
        p = Program(self.wine, self.exe, self.launcher, show, args)
        self._cleanups.append(lambda: p.kill(self.probe))
        return p

    def close(self):
        for cleanup in reversed(self._cleanups):
            try:
                cleanup()
            except Exception as e:  # clean-up goes on; the case result stands
                print(f"clean-up: {e!r}")
        try:
            self.registry.delete_product()
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)
