"""Debian's squid as the proxy that asks who the client is: started by the
case on loopback with a configuration of its own in a temporary folder,
stopped by its PID. It requires one scheme: basic (basic_ncsa_auth over a
password file made with htpasswd), ntlm (ntlm_fake_auth, which completes any
NTLM handshake) or negotiate (negotiate_wrapper_auth over ntlm_fake_auth:
Negotiate wrapping NTLM). Its access log names the user of every request.

ntlm_fake_auth sends a malformed challenge (a target-name field with a
garbage offset and 8-bit text despite the Unicode flag) that Samba's client
refuses, so squid listens on a port of its own and a small relay in front of
it, on the proxy port, rebuilds each challenge message with the same
challenge bytes and flags before it reaches the client; every other byte
passes unchanged."""

import base64
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

from e2e_fixture import E2EFailure, check
from e2e_network import PROXY_PORT
from e2e_proxy_auth import ntlm_challenge

SQUID_PORT = 18936
HELPERS = "/usr/lib/squid"

_SCHEMES = {
    "basic": "auth_param basic program {helpers}/basic_ncsa_auth {folder}/passwd\n"
             "auth_param basic realm corp\n",
    "ntlm": "auth_param ntlm program {helpers}/ntlm_fake_auth\nauth_param ntlm children 2\n",
    "negotiate": "auth_param negotiate program {helpers}/negotiate_wrapper_auth "
                 "--ntlm {helpers}/ntlm_fake_auth --kerberos /bin/false\nauth_param negotiate children 2\n",
}


class Squid:
    def __init__(self, scheme, user="alice", password="s3cret", port=SQUID_PORT):
        check(shutil.which("squid"), "squid is not installed (scripts/lib/packages.sh)")
        self.scheme, self.port = scheme, port
        self.folder = tempfile.mkdtemp(prefix="dravenor-squid-")
        os.chmod(self.folder, 0o777)  # squid's workers run as its own user
        if scheme == "basic":
            subprocess.run(["htpasswd", "-b", "-c", os.path.join(self.folder, "passwd"), user, password],
                           check=True, capture_output=True)
            os.chmod(os.path.join(self.folder, "passwd"), 0o644)
        self.access_log = os.path.join(self.folder, "access.log")
        config = os.path.join(self.folder, "squid.conf")
        with open(config, "w") as f:
            f.write(_SCHEMES[scheme].format(helpers=HELPERS, folder=self.folder)
                    + f"http_port 127.0.0.1:{port}\n"
                    "acl signed_in proxy_auth REQUIRED\nhttp_access allow signed_in\nhttp_access deny all\n"
                    "cache deny all\ncache_mem 8 MB\n"
                    f"pid_filename {self.folder}/squid.pid\n"
                    f"access_log stdio:{self.access_log}\ncache_log {self.folder}/cache.log\n"
                    f"coredump_dir {self.folder}\nshutdown_lifetime 0 seconds\n"
                    "dns_nameservers 127.0.0.1\nvia off\nforwarded_for delete\n")
        self.process = subprocess.Popen(["squid", "-N", "-f", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise E2EFailure("squid ended at its start", self.process.stderr.read().decode(errors="replace"),
                                 self._cache_log())
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise E2EFailure("squid did not listen within 20 s", self._cache_log())

    def _cache_log(self):
        try:
            with open(os.path.join(self.folder, "cache.log"), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def served(self):
        """(result code such as TCP_MISS/200, method, user name) of each request in the access log; the
        user name is "-" for none."""
        try:
            with open(self.access_log) as f:
                return [(w[3], w[5], w[7]) for w in (line.split() for line in f) if len(w) > 7]
        except OSError:
            return []

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=5)
        shutil.rmtree(self.folder, ignore_errors=True)


_CHALLENGE = re.compile(rb"^(Proxy-Authenticate:[ \t]*(?:NTLM|Negotiate)[ \t]+)([A-Za-z0-9+/=]+)[ \t]*$",
                        re.IGNORECASE | re.MULTILINE)


def rebuilt_challenge(token):
    """The same NTLM challenge bytes and flags in a well-formed message."""
    message = base64.b64decode(token)
    if len(message) < 32 or not message.startswith(b"NTLMSSP\x00") or struct.unpack("<I", message[8:12])[0] != 2:
        return token
    flags = struct.unpack("<I", message[20:24])[0]
    rebuilt = ntlm_challenge(flags | 0x800000 | 0x1)  # Unicode, with the target information it names
    return base64.b64encode(rebuilt[:24] + message[24:32] + rebuilt[32:])


class ChallengeRelay:
    """Listens on the proxy port and relays each connection to squid; in what
    squid sends, the token of every NTLM or Negotiate challenge line is rebuilt."""

    def __init__(self, port=PROXY_PORT, squid_port=SQUID_PORT):
        self.squid_port = squid_port
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(16)
        self._listener.settimeout(0.1)
        self._threads = [threading.Thread(target=self._accept_loop, daemon=True)]
        self._threads[0].start()

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)
        self._listener.close()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            squid = socket.create_connection(("127.0.0.1", self.squid_port), timeout=5)
            for source, target, rewrite in ((client, squid, False), (squid, client, True)):
                t = threading.Thread(target=self._pump, args=(source, target, rewrite), daemon=True)
                t.start()
                self._threads.append(t)

    def _pump(self, source, target, rewrite):
        source.settimeout(0.1)
        pending = b""
        try:
            while not self._stop.is_set():
                try:
                    data = source.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    break
                if rewrite:
                    # Squid sends each 407 head in one piece; rebuild the challenges in any head seen.
                    pending += data
                    end = pending.find(b"\r\n\r\n")
                    if pending.startswith(b"HTTP/") and end < 0:
                        continue
                    if pending.startswith(b"HTTP/1.1 407") or pending.startswith(b"HTTP/1.0 407"):
                        head = _CHALLENGE.sub(lambda m: m.group(1) + rebuilt_challenge(m.group(2)),
                                              pending[:end].replace(b"\r\n", b"\n")).replace(b"\n", b"\r\n")
                        pending = head + pending[end:]
                    data, pending = pending, b""
                target.sendall(data)
        except OSError:
            pass
        finally:
            try:
                target.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class SquidWithRelay:
    """Squid and the relay in front of it, for a case; stop() ends both."""

    def __init__(self, scheme):
        self.squid = Squid(scheme)
        try:
            self.relay = ChallengeRelay()
        except OSError:
            self.squid.stop()
            raise

    def stop(self):
        self.relay.stop()
        self.squid.stop()
