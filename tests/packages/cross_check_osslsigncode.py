#!/usr/bin/env python3
"""An independent verifier on the test packages: `osslsigncode verify`, with
the root that a row of the Win32 table (SignatureCheck.*) pins as its only
trust anchor and the test CA as the anchor for time stamps, must give the
same verdict as the program's own check. osslsigncode anchors only at
self-signed roots, so the rows that pin an issuing CA or a publisher's key
have no counterpart here; every root-pinned row does, except those whose rule
osslsigncode does not state: it accepts bytes after the PKCS #7 inside the
certificate entry (junk-in-entry), unauthenticated attributes of any kind
(unauthenticated-blob), links signed with SHA-1, 1024-bit RSA keys, SHA-1
digests and carried certificates that nothing uses (under-sha1-ca,
sha1-signer, rsa1024-signer, sha1-digests, expired-stamped-by-sha1-tsa,
carrying-unused-ca, stamp-carrying-unused-ca), and it knows no announced
version (named-669). The loop of CAs it refuses too, finding no anchor among
them.

usage: cross_check_osslsigncode.py PACKAGES_DIR FIXTURES_DIR"""
import os
import subprocess
import sys

# package, the pinned root, passes
ROWS = [
    ("good", "test-ca", True),
    ("issued", "test-ca", True),
    ("vendor", "vendor-root", True),
    ("vendor-2", "vendor-root", True),
    ("signed-dll", "test-ca", True),
    ("other-ca", "test-ca", False),
    ("other-ca-with-pinned-ca", "test-ca", False),
    ("self-signed", "test-ca", False),
    ("unsigned", "test-ca", False),
    ("tampered", "test-ca", False),
    ("bad-signature-value", "test-ca", False),
    ("not-a-ca", "test-ca", False),
    ("no-code-signing", "test-ca", False),
    ("expired", "test-ca", False),
    ("expired-time-stamped", "test-ca", True),
    ("expired-time-stamped-now", "test-ca", False),
    ("expired-stamped-by-other-tsa", "test-ca", False),
    ("time-stamped", "test-ca", True),
    ("twice-pinned-nested", "test-ca", True),
    ("twice-pinned-first", "test-ca", True),
    ("twice-pinned-first", "vendor-root", False),
    ("junk-after-table", "test-ca", False),
    ("second-entry", "test-ca", False),
    ("named-670", "test-ca", True),
    ("named-any-case", "test-ca", True),
    ("named-other-form", "test-ca", True),
    ("loop", "test-ca", False),
    ("under-ec-ca", "test-ca", True),
]


def main():
    packages, fixtures = sys.argv[1], sys.argv[2]
    wrong = []
    for package, root, passes in ROWS:
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(fixtures, root + ".pem"),
                               "-TSA-CAfile", os.path.join(fixtures, "test-ca.pem"),
                               "-in", os.path.join(packages, f"package-{package}.exe")],
                              capture_output=True, text=True, timeout=60)
        verdict = done.returncode == 0
        print(f"{package:32} anchor {root:12} osslsigncode {'passes' if verdict else 'refuses'}"
              f"{'' if verdict == passes else '  <- the program ' + ('passes' if passes else 'refuses')}")
        if verdict != passes:
            wrong.append(package)
    if wrong:
        print("osslsigncode disagrees on: " + ", ".join(wrong))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
