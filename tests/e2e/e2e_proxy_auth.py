"""A loopback proxy that asks who the client is, for the proxy sign-in
cases: it answers 407 until a request carries what its mode accepts, then
forwards that request (without its Proxy-Authorization, as a proxy does) and
relays the connection both ways like ForwardingProxy. Modes:

  basic         407 "Basic realm" until the stored user and password come
  ntlm          407 "NTLM", then an NTLM challenge of its own to the first
                token; the third message's user name is taken as the sign-in
  forever       407 with a fresh NTLM challenge to every request
  large_token   an NTLM challenge of 10000 base64 characters
  close_between the NTLM challenge, then a close of the connection

Every request head read is recorded with its connection's number, so a case
can show which connection each leg travelled over and that the server never
saw a credential. The credential tool writes the prefix's Credential Manager."""

import base64
import socket
import struct

from e2e_fixture import Wine, check
from e2e_network import PROXY_PORT, ForwardingProxy

NTLM_CHALLENGE_BYTES = b"\x01\x23\x45\x67\x89\xab\xcd\xef"


def _utf16(text):
    return text.encode("utf-16-le")


def ntlm_challenge(flags=0xE28A8215):
    """A well-formed NTLM challenge message (type 2): Unicode target name
    "TEST", the challenge bytes, and a target information list (domain and
    computer name) that Samba's client accepts."""
    target = _utf16("TEST")
    info = (struct.pack("<HH", 2, len(_utf16("TEST"))) + _utf16("TEST")
            + struct.pack("<HH", 1, len(_utf16("PROXY"))) + _utf16("PROXY") + struct.pack("<HH", 0, 0))
    header_size = 56
    return (b"NTLMSSP\x00" + struct.pack("<I", 2)
            + struct.pack("<HHI", len(target), len(target), header_size) + struct.pack("<I", flags)
            + NTLM_CHALLENGE_BYTES + bytes(8)
            + struct.pack("<HHI", len(info), len(info), header_size + len(target))
            + bytes([6, 1, 0, 0, 0, 0, 0, 15]) + target + info)


def ntlm_message_type(token):
    if len(token) < 12 or not token.startswith(b"NTLMSSP\x00"):
        return None
    return struct.unpack("<I", token[8:12])[0]


def ntlm_user(token):
    """The user name of an NTLM authenticate message (type 3)."""
    length, _max, offset = struct.unpack("<HHI", token[36:44])
    return token[offset:offset + length].decode("utf-16-le", errors="replace")


class SigningInProxy(ForwardingProxy):
    def __init__(self, mode, user="", password="", port=PROXY_PORT):
        super().__init__(port=port, mode="forward")
        self.auth_mode, self.user, self.password = mode, user, password
        self.legs = []        # (connection number, request head) for every head read
        self.signed_in = []   # user names that signed in
        self._connections = 0

    def _serve(self, conn):
        conn.settimeout(0.1)
        with self._lock:
            self._connections += 1
            number = self._connections
        upstream = None
        try:
            while True:
                head, rest = self._read_head(conn)
                if head is None:
                    return
                with self._lock:
                    self.legs.append((number, head))
                    if len(self.legs) == 1 or self.legs[-2][0] != number:
                        self.heads.append(head)
                verdict = self._judge(head)
                if verdict not in (None, "close") and head.startswith(b"HEAD "):
                    verdict = verdict[:verdict.index(b"\r\n\r\n") + 4]  # an answer to HEAD has no body
                if verdict == "close":
                    return
                if verdict is not None:
                    conn.sendall(verdict)
                    if b"\r\nConnection: close\r\n" in verdict:
                        return
                    continue
                upstream = self._forward(conn, head, rest)
                self._relay(conn, upstream)
                return
        except OSError:
            pass
        finally:
            conn.close()
            if upstream:
                upstream.close()

    def _forward(self, conn, head, rest):
        lines = [line for line in head.split(b"\r\n") if not line.lower().startswith(b"proxy-authorization:")]
        head = b"\r\n".join(lines)
        method, target = head.split(b" ")[:2]
        if method == b"CONNECT":
            host, port = target.decode().rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)), timeout=5)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        else:
            authority = target.split(b"/")[2].decode()
            host, port = authority.rsplit(":", 1) if ":" in authority else (authority, "80")
            upstream = socket.create_connection((host, int(port)), timeout=5)
            upstream.sendall(head)
        if rest:
            upstream.sendall(rest)
        return upstream

    @staticmethod
    def _ask(*challenges, close=False):
        body = b"<html>sign in first</html>"
        fields = b"".join(b"Proxy-Authenticate: " + c + b"\r\n" for c in challenges)
        return (b"HTTP/1.1 407 Proxy Authentication Required\r\n" + fields
                + (b"Connection: close\r\n" if close else b"")
                + b"Content-Type: text/html\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)

    def _judge(self, head):
        """None: forward the request; bytes: the answer; "close": close the connection."""
        authorization = None
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"proxy-authorization":
                authorization = value.strip()
        mode = self.auth_mode
        if mode == "basic":
            expected = b"Basic " + base64.b64encode(f"{self.user}:{self.password}".encode())
            if authorization == expected:
                self.signed_in.append(self.user)
                return None
            return self._ask(b'Basic realm="corp"')
        if authorization is None:
            return self._ask(b"NTLM")
        scheme, _, token = authorization.partition(b" ")
        message = base64.b64decode(token, validate=True) if scheme == b"NTLM" else b""
        kind = ntlm_message_type(message)
        if kind == 1 and mode != "forever" or mode == "forever":
            if mode == "large_token":
                return self._ask(b"NTLM " + b"A" * 10000)
            if mode == "close_between":
                return self._ask(b"NTLM " + base64.b64encode(ntlm_challenge()), close=True)
            return self._ask(b"NTLM " + base64.b64encode(ntlm_challenge()))
        if kind == 3:
            self.signed_in.append(ntlm_user(message))
            return None
        return "close"


def write_credential(h, tool, kind, target, user, password):
    """A Credential Manager entry of the prefix, removed after the case."""
    result = h.wine.run([tool, kind, target, user, password], timeout=30)
    check(result.returncode == 0 and b"ok" in result.stdout, "the credential tool failed",
          result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace"))
    h._cleanups.append(lambda: h.wine.run([tool, "delete", kind, target], timeout=30))


__all__ = ["SigningInProxy", "Wine", "ntlm_challenge", "write_credential"]
