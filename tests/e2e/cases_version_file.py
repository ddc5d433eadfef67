"""The signed version file end to end: the test build whose
DRAVENOR_VERSION_FILE_PINS is the test CA's certificate fetches
server.ini.p7s beside server.ini (HEAD and GET, the same headers), checks the
detached signature over the exact bytes received, then the file's Serial
against the one the PC accepted before (HKLM\\Software\\KestrumWare\\
DravenorUpdate, 32-bit view) and its Expires against the clock. Signatures
are made here with openssl, as a publisher's scripts/sign-version-file does,
by the test keys of tests/fixtures/signing. Every refusal ends before any
package request, with both copies deleted and the store as it was. With the
setting empty (every other case) the wire bytes are the unsigned pass's."""

import hashlib
import importlib.machinery
import importlib.util
import os
import subprocess
import tempfile
from dataclasses import dataclass

from cases_unattended import ERROR, FAILED, UnattendedCase, flow_unattended
from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT, Reply, Wine, check, expect_equal
from e2e_update_support import (CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED, NEWEST,
                                UPDATE_HOST, VERSION_GET, VERSION_HEAD, UpdateCase, flow_update, package_get,
                                package_head, request, serve_package, served, updated_files)
from flows import FLOWS

SIGNING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "signing")
SIGNATURE_TARGET = "/quickvane/server.ini.p7s"
SIGNATURE_HEAD = request("HEAD", SIGNATURE_TARGET, UPDATE_HOST)
SIGNATURE_GET = request("GET", SIGNATURE_TARGET, UPDATE_HOST)
STORE_KEY = r"Software\KestrumWare\DravenorUpdate"
CANCELLED = 2

# Error box texts: the message with the box's full stop.
SIGNATURE_INVALID = "伺服器版本檔的數位簽章遺失或無效."
UNDATED = "伺服器的版本檔中沒有有效的序號 (Serial) 或有效期限 (Expires) 值."


def not_fetched(reason):
    return f"伺服器版本檔的數位簽章遺失或無效: {reason}"


def expired(expires):
    return f"伺服器的版本檔已過期, 請確認電腦的時鐘; 有效期限: {expires}."


def ini(serial="42", expires="2099-01-01T00:00:00Z", version="670"):
    lines = [b"[PATTERN]", b"Version=" + version.encode()]
    if serial is not None:
        lines.append(b"Serial=" + serial.encode())
    if expires is not None:
        lines.append(b"Expires=" + expires.encode())
    return b"\r\n".join(lines) + b"\r\n"


GOOD = ini()
_signatures = {}


SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def published(content):
    """The signature a publisher makes with scripts/sign-version-file (test-signer, the test CA along)."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "server.ini")
        with open(source, "wb") as f:
            f.write(content)
        subprocess.run([os.path.join(SCRIPTS, "sign-version-file"), source, os.path.join(SIGNING, "test-signer.key"),
                        os.path.join(SIGNING, "test-signer.pem"), os.path.join(SIGNING, "test-ca.pem")],
                       check=True, capture_output=True, timeout=30)
        with open(source + ".p7s", "rb") as f:
            return f.read()


def signature(content, signer="test-signer", chain="test-ca"):
    """A detached CMS signature over `content` as openssl makes it, the
    signer's certificate and `chain` inside (made once per run), also over
    files the publisher's script would refuse to sign."""
    key = (content, signer, chain)
    if key not in _signatures:
        with tempfile.TemporaryDirectory() as work:
            source, out = os.path.join(work, "server.ini"), os.path.join(work, "server.ini.p7s")
            with open(source, "wb") as f:
                f.write(content)
            command = ["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256", "-in", source,
                       "-signer", os.path.join(SIGNING, signer + ".pem"),
                       "-inkey", os.path.join(SIGNING, signer + ".key"), "-out", out]
            if chain:
                command += ["-certfile", os.path.join(SIGNING, chain + ".pem")]
            subprocess.run(command, check=True, capture_output=True, timeout=30)
            with open(out, "rb") as f:
                _signatures[key] = f.read()
    return _signatures[key]


def _signature_editor():
    """The packages' DER editor (tests/packages/craft-signature), which
    changes a signature where no key's signature reaches."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packages", "craft-signature")
    loader = importlib.machinery.SourceFileLoader("craft_signature", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("craft_signature", loader))
    loader.exec_module(module)
    return module


def crafted(content, mode):
    """The publisher's genuine signature over `content`, changed by
    craft-signature's `mode` outside the signed bytes: CryptoAPI and OpenSSL
    still verify it (openssl checks that here), only the round trip of the
    strict model refuses it."""
    editor = _signature_editor()
    genuine = published(content)
    content_info, end = editor.parse_one(genuine, 0)
    check(end == len(genuine), "the publisher's signature is one DER element")
    editor.craft(mode, content_info, None)
    changed = content_info.encode()
    with tempfile.TemporaryDirectory() as work:
        source, signature_file = os.path.join(work, "server.ini"), os.path.join(work, "server.ini.p7s")
        with open(source, "wb") as f:
            f.write(content)
        with open(signature_file, "wb") as f:
            f.write(changed)
        verified = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", signature_file,
                                   "-content", source, "-CAfile", os.path.join(SIGNING, "test-ca.pem"),
                                   "-purpose", "any", "-out", os.devnull], capture_output=True, timeout=30)
        check(verified.returncode == 0, f"the crafted signature ({mode}) no longer verifies with openssl",
              verified.stderr.decode(errors="replace"))
    return changed


def signed(content, p7s=None, **options):
    """server.ini, then its signature (by default the good one over the same
    bytes), on one kept connection; `options` shape the signature's GET."""
    return lambda world: served(content) + served(p7s(world) if callable(p7s) else (p7s or signature(content)),
                                                  **options)


def signature_answer(answer):
    """server.ini, then the HEAD of the signature answered 200 and its GET answered with `answer`."""
    return lambda world: served(GOOD) + [Reply.http_head("HTTP/1.1 200 OK", 2000), answer]


def sha256(content):
    return hashlib.sha256(content).digest()


# -------------------------------------------------------------- the store

class Store:
    """The PC's accepted version file, in the prefix's registry."""

    def __init__(self, h):
        self.h = h

    def set(self, stored):
        """Deletes the key; then, for (serial, hash), writes both values."""
        key = r"HKEY_LOCAL_MACHINE\Software\Wow6432Node\KestrumWare\DravenorUpdate"
        lines = ["Windows Registry Editor Version 5.00", "", f"[-{key}]", ""]
        if stored is not None:
            serial, digest = stored
            qword = ",".join(f"{b:02x}" for b in serial.to_bytes(8, "little"))
            lines += [f"[{key}]", f'"VersionFileSerial"=hex(b):{qword}',
                      '"VersionFileSha256"=hex:' + ",".join(f"{b:02x}" for b in digest), ""]
        path = os.path.join(self.h.scratch, "store.reg")
        with open(path, "wb") as f:
            f.write(b"\xff\xfe" + "\r\n".join(lines + [""]).encode("utf-16-le"))
        result = self.h.wine.run(["regedit", "/S", Wine.windows_path(path)], timeout=30)
        check(result.returncode == 0, f"regedit failed ({result.returncode})", result.stderr.decode(errors="replace"))

    def get(self):
        """(serial, hash) as stored, None when the key is not there. Wine's
        reg query prints a QWORD as "(null)": the export shows its bytes."""
        path = os.path.join(self.h.scratch, "store-export.reg")
        if os.path.exists(path):
            os.unlink(path)
        result = self.h.wine.run(["reg", "export", "HKLM\\" + STORE_KEY, Wine.windows_path(path), "/reg:32", "/y"],
                                 timeout=30)
        if result.returncode != 0 or not os.path.exists(path):
            return None
        raw = open(path, "rb").read()
        text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("latin-1")
        text = text.replace("\\\r\n", "").replace("\\\n", "").replace(" ", "")
        values = {}
        for line in text.splitlines():
            for name, prefix in (("serial", '"VersionFileSerial"=hex(b):'), ("hash", '"VersionFileSha256"=hex:')):
                if line.startswith(prefix):
                    values[name] = bytes(int(b, 16) for b in line[len(prefix):].split(",") if b)
        check(set(values) == {"serial", "hash"}, "the store holds not both values", text)
        return int.from_bytes(values["serial"], "little"), values["hash"]


UNCHANGED = "unchanged"


@dataclass
class VersionFileCase(UpdateCase):
    stored: tuple = None            # (serial, hash) before the run; None: no key
    stored_after: object = UNCHANGED  # (serial, hash) after the run, or UNCHANGED
    exe: str = "version_file_pins"
    flow: str = "version_file"


def flow_version_file(h, case):
    store = Store(h)
    store.set(case.stored)
    flow_update(h, case)
    wanted = case.stored if case.stored_after == UNCHANGED else case.stored_after
    expect_equal(store.get(), wanted, "the accepted version file in the registry")


FLOWS["version_file"] = flow_version_file


@dataclass
class UnattendedVersionFileCase(UnattendedCase):
    """Ended by itself (nobody sees the window station), so that its event is read."""
    stored: tuple = None
    exe: str = "version_file_pins"
    flow: str = "version_file_unattended"


def flow_version_file_unattended(h, case):
    check(case.exe in h.variant_exes, f"the case needs the test build {case.exe} (--variant-exe)")
    h.exe = h.variant_exes[case.exe]
    store = Store(h)
    store.set(case.stored)
    flow_unattended(h, case)
    expect_equal(store.get(), case.stored, "the accepted version file in the registry")


FLOWS["version_file_unattended"] = flow_version_file_unattended

BOTH_FETCHED = dict(requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET, SIGNATURE_HEAD, SIGNATURE_GET]},
                    connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0})


def updated(name, content=GOOD, **extra):
    """The signed file passes: the package runs, the file's serial is kept."""
    row = dict(update_replies=signed(content, lambda w: published(content)), download_replies=serve_package("good"),
               texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED, GAUGE: "100%"},
               sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + "670"],
                         LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
               requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET, SIGNATURE_HEAD, SIGNATURE_GET],
                         DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1}, after=updated_files,
               stored_after=(42, sha256(content)))
    row.update(extra)
    return VersionFileCase(name, **row)


def refused(name, replies, error, fetched=True, **extra):
    """Refused before any package request: both copies gone, nothing else written."""
    row = dict(outcome="error", update_replies=replies, error=error,
               texts={LABEL1: INSTALLED, LABEL2: CONNECTED if fetched else CONNECTING, LABEL3: ""},
               sequence={LABEL2: [CONNECTING, CONNECTED] if fetched else [CONNECTING], LABEL3: []},
               after=lambda w: {}, **BOTH_FETCHED)
    row.update(extra)
    return VersionFileCase(name, **row)


OLDER = ini(serial="41")
CASES = [
    # A first file is accepted and kept; a higher serial replaces what was kept; the same file again passes.
    updated("version_file_signed_first_accepted"),
    updated("version_file_signed_higher_serial_accepted", stored=(41, sha256(OLDER))),
    updated("version_file_signed_same_file_again", stored=(42, sha256(GOOD))),
    # The signer's certificate alone inside: the pinned CA is nowhere, so nobody vouches for it.
    refused("version_file_signature_without_its_chain",
            signed(GOOD, lambda w: signature(GOOD, chain=None)), SIGNATURE_INVALID),
    # No signature: a refusal, never the unsigned pass.
    refused("version_file_signature_not_found",
            lambda w: served(GOOD) + [Reply.http("HTTP/1.1 404 Not Found")],
            not_fetched("HTTP/1.1 404 Not Found."), fetched=False,
            requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET, SIGNATURE_HEAD]}),
    refused("version_file_signed_by_foreign_key",
            signed(GOOD, lambda w: signature(GOOD, signer="other-signer", chain="other-ca")), SIGNATURE_INVALID),
    # A valid signature of the publisher, over other bytes (the next day's file, or the same file with a line
    # added).
    refused("version_file_signature_over_other_bytes",
            signed(GOOD, lambda w: signature(ini(serial="43"))), SIGNATURE_INVALID),
    refused("version_file_signature_over_a_prefix_of_the_file",
            lambda w: served(GOOD + b"Version=999\r\n") + served(signature(GOOD)), SIGNATURE_INVALID),
    # Bytes after the signature's DER: ignored by CryptoAPI and OpenSSL, refused here.
    refused("version_file_signature_with_bytes_after_it",
            signed(GOOD, lambda w: signature(GOOD) + b"\x00"), SIGNATURE_INVALID),
    # Otherwise valid signatures of the publisher, with bytes where no signature reaches: the file is not the
    # canonical DER of what the check understood, so it is refused before any cryptography.
    refused("version_file_signature_digest_set_extra",
            signed(GOOD, lambda w: crafted(GOOD, "digest-set-extra")), SIGNATURE_INVALID),
    refused("version_file_signature_certificate_algorithm_parameters",
            signed(GOOD, lambda w: crafted(GOOD, "certificate-algorithm-parameters")), SIGNATURE_INVALID),
    # The event names the rule that refused; the box's text stays the same for every invalid signature.
    UnattendedVersionFileCase("version_file_non_canonical_names_the_rule", exit_code=1,
                              update_replies=signed(GOOD, lambda w: crafted(GOOD, "digest-set-extra")),
                              events=[(ERROR, FAILED, SIGNATURE_INVALID + "\r\nthe version file's signature is not "
                                       "in canonical form: signedData.digestAlgorithms")],
                              requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET, SIGNATURE_HEAD, SIGNATURE_GET]},
                              after=lambda w: {}),
    refused("version_file_expired", signed(ini(expires="2020-01-01T00:00:00Z")),
            expired("2020-01-01T00:00:00Z")),
    refused("version_file_serial_lower_than_accepted", signed(GOOD),
            "伺服器的版本檔比已接受過的舊: 序號 42 低於已接受的序號 43.", stored=(43, sha256(ini(serial="43")))),
    refused("version_file_same_serial_other_bytes", signed(GOOD),
            "伺服器的版本檔與已接受過的同序號版本檔內容不同: 序號 42.", stored=(42, sha256(OLDER))),
    refused("version_file_without_serial", signed(ini(serial=None)), UNDATED),
    refused("version_file_serial_with_leading_zero", signed(ini(serial="042")), UNDATED),
    refused("version_file_without_expiry", signed(ini(expires=None)), UNDATED),
    refused("version_file_expiry_not_a_date", signed(ini(expires="2099-02-30T00:00:00Z")), UNDATED),
    # The signature is bounded like every answer: one that never ends, one announced past 64 KiB.
    refused("version_file_signature_endless",
            signature_answer(Reply(data=b"HTTP/1.1 200 OK\r\n\r\n" + b"0" * (4 << 20), then="close")),
            not_fetched("Response body too large."), fetched=False),
    refused("version_file_signature_oversized",
            signature_answer(Reply(data=b"HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n0")),
            not_fetched("Response body too large."), fetched=False),
    # The user closes the window while the signature trickles in: gone within a second, nothing kept.
    VersionFileCase("version_file_cancel_during_signature_download",
                    update_replies=signed(GOOD, chunk=64, pause=0.1), close_during=(UPDATE_PORT, 4),
                    exit_code=CANCELLED, texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""},
                    sequence={LABEL2: [CONNECTING], LABEL3: []}, after=lambda w: {}, **BOTH_FETCHED),
]
