"""The networks of the HTTPS and proxy cases: test certificates made at run
time (a test root that add_root.exe places in the prefix's ROOT store, and
one that nobody trusted), TLS server contexts, a small forwarding proxy on
loopback, and the system's proxy settings written to the prefix's registry
in the binary forms Wine's WinHTTP reads."""

import datetime
import ipaddress
import os
import socket
import ssl
import struct
import subprocess
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import AuthorityInformationAccessOID, ExtendedKeyUsageOID, NameOID

from e2e_fixture import E2EFailure, Wine, check

PROXY_PORT = 18939
SCRIPT_PORT = 18938  # where the configuration script (PAC) is served
SILENT_PORT = 18937  # a "proxy" that never answers a connect
ISSUER_PORT = 18957  # where a crafted certificate's issuer-download address (AIA) points


# ------------------------------------------------------------ certificates

def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


class Authority:
    """A self-signed root CA that issues server certificates."""

    def __init__(self, common_name):
        self.key = _key()
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (x509.CertificateBuilder().subject_name(_name(common_name)).issuer_name(_name(common_name))
                     .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(days=1))
                     .not_valid_after(now + datetime.timedelta(days=30))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                     .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                                  content_commitment=False, key_encipherment=False,
                                                  data_encipherment=False, key_agreement=False,
                                                  encipher_only=False, decipher_only=False), critical=True)
                     .add_extension(x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()), critical=False)
                     .sign(self.key, hashes.SHA256()))

    def der(self):
        return self.cert.public_bytes(serialization.Encoding.DER)

    def issue(self, dns_name, key, expired=False):
        now = datetime.datetime.now(datetime.timezone.utc)
        start, end = ((now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)) if expired
                      else (now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)))
        return (x509.CertificateBuilder().subject_name(_name(dns_name)).issuer_name(self.cert.subject)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(x509.SubjectAlternativeName([x509.DNSName(dns_name)]), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                               critical=False)
                .sign(self.key, hashes.SHA256()))


def _pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _leaf_extensions(names, issuer_key):
    """(value, critical) of a server certificate's extensions."""
    return ([(x509.SubjectAlternativeName(names), False)] if names else []) + [
        (x509.BasicConstraints(ca=False, path_length=None), True),
        (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False),
        (x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), False)]


def _ca_extensions(key, issuer_key):
    """(value, critical) of an issuing CA's extensions."""
    return [(x509.BasicConstraints(ca=True, path_length=None), True),
            (x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True, content_commitment=False,
                           key_encipherment=False, data_encipherment=False, key_agreement=False,
                           encipher_only=False, decipher_only=False), True),
            (x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False),
            (x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()), False)]


def _issuer_address(path):
    """An issuer-download address (AIA caIssuers) on the loopback issuer port."""
    return x509.AuthorityInformationAccess([x509.AccessDescription(
        AuthorityInformationAccessOID.CA_ISSUERS, x509.UniformResourceIdentifier(f"http://127.0.0.1:{ISSUER_PORT}/{path}"))])


class Crafted:
    """A certificate issued by `issuer` (an Authority or another Crafted):
    a server's leaf, or an intermediate CA (`ca`), with the SAN entries
    `names`, an issuer-download address when `aia` names a path, and the
    signature's hash `digest`. Python's cryptography signs with SHA-256 and
    up only; MD5 and SHA-1 links are made by openssl, as a careless CA would."""

    def __init__(self, folder, label, issuer, key, common_name, names=(), ca=False, aia=None, digest="sha256"):
        self.key = key
        now = datetime.datetime.now(datetime.timezone.utc)
        builder = (x509.CertificateBuilder().subject_name(_name(common_name)).issuer_name(issuer.cert.subject)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=30)))
        extensions = _ca_extensions(key, issuer.key) if ca else _leaf_extensions(list(names), issuer.key)
        if aia:
            extensions.append((_issuer_address(aia), False))
        for value, critical in extensions:
            builder = builder.add_extension(value, critical=critical)
        if digest == "sha256":
            self.cert = builder.sign(issuer.key, hashes.SHA256())
            return
        # openssl signs a request with the same subject, key and extensions.
        request = x509.CertificateSigningRequestBuilder().subject_name(_name(common_name))
        for value, critical in extensions:
            request = request.add_extension(value, critical=critical)
        base = os.path.join(folder, f"crafted-{label}")
        for path, data in ((".issuer.pem", issuer.cert.public_bytes(serialization.Encoding.PEM)),
                           (".issuer-key.pem", _pem(issuer.key)),
                           (".csr", request.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM))):
            with open(base + path, "wb") as f:
                f.write(data)
        result = subprocess.run(["openssl", "x509", "-req", "-in", base + ".csr", "-CA", base + ".issuer.pem",
                                 "-CAkey", base + ".issuer-key.pem", f"-{digest}", "-days", "30",
                                 "-set_serial", str(x509.random_serial_number()), "-copy_extensions", "copyall",
                                 "-out", base + ".pem"], capture_output=True)
        check(result.returncode == 0, f"openssl could not sign the {label} certificate with {digest}",
              result.stderr.decode(errors="replace"))
        with open(base + ".pem", "rb") as f:
            self.cert = x509.load_pem_x509_certificate(f.read())


LOOPBACK = ipaddress.IPv4Address("127.0.0.1")


class TestPki:
    """The certificates of one case, written to `folder`: server contexts by
    kind (good, wrong_name, untrusted, expired, and the crafted kinds of
    `_crafted`), each for TLS 1.2 and later unless asked otherwise. Every
    context records the server name indication of each client hello it
    reads in `server_names` (None: none was sent)."""

    def __init__(self, folder):
        self.folder = folder
        self.root = Authority("Dravenor Test TLS Root")
        self.stranger = Authority("Dravenor Test TLS Root")  # same name, a key nobody trusted
        self.server_key = _key()
        self.server_names = []
        self.root_der = os.path.join(folder, "tls-root.der")
        with open(self.root_der, "wb") as f:
            f.write(self.root.der())

    def _crafted(self, kind):
        """The chain (leaf first) and the leaf's key of a crafted kind."""
        f, root = self.folder, self.root

        def leaf(issuer, key=None, names=(x509.DNSName("localhost"),), common_name="localhost", **options):
            return Crafted(f, kind, issuer, key or self.server_key, common_name, names, **options)

        def intermediate(key=None, **options):
            return Crafted(f, kind + "-ca", root, key or _key(), "Dravenor Test TLS Issuing CA", ca=True, **options)

        if kind in ("md5_leaf", "sha1_leaf"):
            server = leaf(root, digest=kind[:-5])
            return [server.cert, root.cert], server.key
        if kind == "sha1_intermediate":
            issuing = intermediate(digest="sha1")
            server = leaf(issuing)
            return [server.cert, issuing.cert, root.cert], server.key
        weak_keys = {"rsa1024": lambda: rsa.generate_private_key(public_exponent=65537, key_size=1024),
                     "p192": lambda: ec.generate_private_key(ec.SECP192R1()),
                     "p224": lambda: ec.generate_private_key(ec.SECP224R1())}
        if kind.endswith("_leaf") and kind[:-5] in weak_keys:
            server = leaf(root, key=weak_keys[kind[:-5]]())
            return [server.cert, root.cert], server.key
        if kind.endswith("_intermediate") and kind[:-13] in weak_keys:
            # A key that signs only the leaf: no TLS library in between ever uses it.
            issuing = intermediate(key=weak_keys[kind[:-13]]())
            server = leaf(issuing)
            return [server.cert, issuing.cert, root.cert], server.key
        if kind == "ip_address":
            server = leaf(root, names=[x509.IPAddress(LOOPBACK)], common_name="127.0.0.1")
            return [server.cert, root.cert], server.key
        if kind in ("ip_dns_wildcard", "ip_dns_literal", "ip_common_name"):
            names = {"ip_dns_wildcard": [x509.DNSName("*.0.0.1")], "ip_dns_literal": [x509.DNSName("127.0.0.1")],
                     "ip_common_name": []}[kind]
            server = leaf(root, names=names, common_name="127.0.0.1")
            return [server.cert, root.cert], server.key
        if kind == "aia_missing_issuer":
            # The issuing CA is sent by nobody: only its address in the leaf says where it is.
            server = leaf(intermediate(), aia="issuing-ca.crt")
            return [server.cert, root.cert], server.key
        if kind == "aia_complete":
            issuing = intermediate(aia="root.crt")
            server = leaf(issuing, aia="issuing-ca.crt")
            return [server.cert, issuing.cert, root.cert], server.key
        raise KeyError(kind)

    def _record_server_name(self, connection, server_name, context):
        self.server_names.append(server_name)

    def context(self, kind="good", versions=(ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.MAXIMUM_SUPPORTED)):
        plain = {
            "good": (self.root, "localhost", False),
            "wrong_name": (self.root, "update.other.example", False),
            "untrusted": (self.stranger, "localhost", False),
            "expired": (self.root, "localhost", True),
        }
        if kind in plain:
            authority, name, expired = plain[kind]
            certs, private_key = [authority.issue(name, self.server_key, expired=expired), authority.cert], self.server_key
        else:
            certs, private_key = self._crafted(kind)
        chain = os.path.join(self.folder, f"server-{kind}.pem")
        key = os.path.join(self.folder, f"server-key-{kind}.pem")
        with open(chain, "wb") as f:
            for cert in certs:
                f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key, "wb") as f:
            f.write(_pem(private_key))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version, context.maximum_version = versions
        if versions[0] <= ssl.TLSVersion.TLSv1_1 or kind not in plain:
            # OpenSSL 3 serves TLS 1.0, and weak certificates, only at level 0.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.load_cert_chain(chain, key)
        context.sni_callback = self._record_server_name
        return context

    def trust_root(self, h, tool):
        """The test root in the prefix's machine ROOT store (idempotent)."""
        result = h.wine.run([tool, Wine.windows_path(self.root_der)], timeout=30)
        check(result.returncode == 0 and b"ok" in result.stdout, "add_root failed",
              result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"))


# ------------------------------------------------------------------ proxy

class ForwardingProxy:
    """A loopback proxy. mode forward: "CONNECT host:port" opens a tunnel
    after "200 Connection established"; a request in absolute form
    ("GET http://host:port/...") connects to that host and port and relays
    the connection both ways, bytes unchanged. Other modes answer the first
    request themselves: auth (407), bad_gateway (502), endless_head (a 200
    head whose header lines never end), silent_tunnel (200 to CONNECT, then
    nothing), early_bytes (200 to CONNECT with bytes of its own after it),
    intercept (200 to CONNECT, then TLS of its own with `tls`: a man in the
    middle), interim (forward, with a 100 and a 103 before the 200 to
    CONNECT). Records every request head it read, per connection."""

    def __init__(self, port=PROXY_PORT, mode="forward", tls=None):
        self.port, self.mode, self.tls = port, mode, tls
        self.heads = []  # the first head of each client connection, in order
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self._listener.bind(("127.0.0.1", port))
        except OSError as e:
            raise E2EFailure(f"proxy cannot listen on {port}: {e.strerror}")
        self._listener.listen(16)
        self._listener.settimeout(0.1)

    def start(self):
        t = threading.Thread(target=self._accept_loop, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)
        self._listener.close()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            t.start()
            self._threads.append(t)

    def _read_head(self, conn):
        data = bytearray()
        deadline = time.monotonic() + 10
        while b"\r\n\r\n" not in data and time.monotonic() < deadline and not self._stop.is_set():
            try:
                piece = conn.recv(65536)
            except socket.timeout:
                continue
            if not piece:
                return None, b""
            data += piece
        end = data.find(b"\r\n\r\n")
        if end < 0:
            return None, b""
        return bytes(data[:end + 4]), bytes(data[end + 4:])

    def _serve(self, conn):
        conn.settimeout(0.1)
        upstream = None
        try:
            head, rest = self._read_head(conn)
            if head is None:
                return
            with self._lock:
                self.heads.append(head)
            method, target = head.split(b" ")[:2]
            if self.mode == "auth":
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                             b"Content-Length: 0\r\n\r\n")
                self._hold(conn, 2)
                return
            if self.mode == "bad_gateway":
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                self._hold(conn, 2)
                return
            if self.mode == "endless_head":
                conn.sendall(b"HTTP/1.1 200 OK\r\n")
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline and not self._stop.is_set():
                    conn.sendall(b"X-Filler: " + b"f" * 100 + b"\r\n")
                return
            if method == b"CONNECT":
                host, port = target.decode().rsplit(":", 1)
                if self.mode == "silent_tunnel":
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    self._hold(conn, 15)
                    return
                if self.mode == "early_bytes":
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x03\x00\x02hi")
                    self._hold(conn, 5)
                    return
                if self.mode == "intercept":
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    conn.settimeout(5)
                    try:
                        self.tls.wrap_socket(conn, server_side=True).close()
                    except (ssl.SSLError, OSError):
                        pass  # the client refused our certificate
                    return
                upstream = socket.create_connection((host, int(port)), timeout=5)
                if self.mode == "interim":
                    # Two interim answers, each in a write of its own, before the final one.
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                    time.sleep(0.05)
                    conn.sendall(b"HTTP/1.1 103 Early Hints\r\nLink: </x>; rel=preload\r\n\r\n")
                    time.sleep(0.05)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            else:
                authority = target.split(b"/")[2].decode()
                host, port = authority.rsplit(":", 1) if ":" in authority else (authority, "80")
                upstream = socket.create_connection((host, int(port)), timeout=5)
                upstream.sendall(head)
            if rest:
                upstream.sendall(rest)
            self._relay(conn, upstream)
        except OSError:
            pass
        finally:
            conn.close()
            if upstream:
                upstream.close()

    def _hold(self, conn, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self._stop.is_set():
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue

    def _relay(self, a, b):
        b.settimeout(0.1)
        open_sides = {a: b, b: a}
        while open_sides and not self._stop.is_set():
            for source in list(open_sides):
                try:
                    data = source.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    target = open_sides.pop(source)
                    try:
                        target.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    continue
                open_sides[source].sendall(data)


class SilentListener:
    """A loopback port whose connects get no answer: a listener with a
    backlog of 0 whose accept queue is full drops further SYNs, so a connect
    to it waits until the client's own timeout. Nothing is ever accepted."""

    def __init__(self, port=SILENT_PORT):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(0)
        self._fillers = []
        for _ in range(2):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            self._fillers.append(filler)
        time.sleep(0.2)

    def stop(self):
        for filler in self._fillers:
            filler.close()
        self._listener.close()


# --------------------------------------------------- the system's proxy

INTERNET_SETTINGS = r"Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
FLAG_DIRECT, FLAG_PROXY, FLAG_SCRIPT, FLAG_AUTO_DETECT = 1, 2, 4, 8


def _text(value):
    data = value.encode("ascii")
    return struct.pack("<I", len(data)) + data


def winhttp_settings(proxy, bypass=""):
    """WinHttpSettings (netsh winhttp set proxy): version 0x18, counter 0
    (Wine reads the value only then), flags, proxy, bypass."""
    return struct.pack("<III", 0x18, 0, FLAG_PROXY if proxy else FLAG_DIRECT) + _text(proxy) + _text(bypass)


def user_settings(flags, proxy="", bypass="", script=""):
    """DefaultConnectionSettings (Internet Options): version 0x46, counter,
    flags, proxy, bypass, script address, then the rest Windows writes."""
    return (struct.pack("<III", 0x46, 1, flags | FLAG_DIRECT) + _text(proxy) + _text(bypass) + _text(script)
            + bytes(32))


class ProxyRegistry:
    """The prefix's proxy settings: the machine's WinHTTP default and the
    user's Internet Options, each replaced whole (None: removed; Wine then
    reads the user's as detection on)."""

    def __init__(self, h):
        self.h = h

    def set(self, machine=None, user=None):
        lines = ["Windows Registry Editor Version 5.00", ""]
        for root, name, data in (("HKEY_LOCAL_MACHINE", "WinHttpSettings", machine),
                                 ("HKEY_CURRENT_USER", "DefaultConnectionSettings", user)):
            lines.append(f"[{root}\\{INTERNET_SETTINGS}]")
            value = "-" if data is None else "hex:" + ",".join(f"{b:02x}" for b in data)
            lines.append(f'"{name}"={value}')
            lines.append("")
        path = os.path.join(self.h.scratch, "proxy.reg")
        with open(path, "wb") as f:
            f.write(b"\xff\xfe" + "\r\n".join(lines + [""]).encode("utf-16-le"))
        result = self.h.wine.run(["regedit", "/S", Wine.windows_path(path)], timeout=30)
        check(result.returncode == 0, "regedit failed for the proxy settings", result.stderr.decode(errors="replace"))

    def clear(self):
        """Back to the test prefix's own: no WinHTTP default, the user's
        settings a direct connection without detection (scripts/lib/wine-session.sh)."""
        self.set(None, user_settings(0))


# --------------------------------------------- hostile configuration scripts

class HostileScriptServer:
    """Serves a configuration script that never ends its lookup: "endless"
    (an answer without a length whose comment lines never stop; records when
    the client stopped taking them) or "loop" (a whole script whose function
    loops for ever). An endless answer goes as fast as the client takes it,
    or at `mib_per_s` (so that a lookup meets its time limit before its
    memory bound)."""

    LOOP = b"function FindProxyForURL(url, host) { var n = 0; while (true) { n = n + 1; } }\r\n"

    def __init__(self, kind, port=SCRIPT_PORT, mib_per_s=None):
        self.kind = kind
        self.mib_per_s = mib_per_s
        self.sent = 0
        self.closed_at = None  # time.monotonic() when the client stopped reading the endless answer
        self.connections = 0
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(8)
        self._listener.settimeout(0.1)
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self._listener.close()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(5)
            conn.recv(65536)
            if self.kind == "loop":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.LOOP) + self.LOOP)
                while not self._stop.is_set() and conn.recv(65536):
                    pass
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n\r\n")
            block = (b"// " + b"x" * 1020 + b"\r\n") * 1024  # 1 MiB of comment lines per write
            began = time.monotonic()
            while not self._stop.is_set():
                conn.sendall(block)
                self.sent += len(block)
                if self.mib_per_s:
                    due = began + self.sent / 2**20 / self.mib_per_s
                    self._stop.wait(max(0.0, due - time.monotonic()))
        except OSError:
            pass
        finally:
            if self.kind == "endless" and self.closed_at is None:
                self.closed_at = time.monotonic()
            conn.close()
