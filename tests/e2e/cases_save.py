"""How a download is saved, end to end: it goes to a temporary file beside
its target and takes the target's place only when it is complete. Where the
save fails, the user sees the same messages as before, the old file keeps
every byte and nothing of the new one is left (the whole tree is compared,
so a temporary file left behind fails the row). The disk-full row for the
package and the row for a package held by another program are in
cases_faults.py."""

from cases_faults import PACKAGE, VERSION, fault
from e2e_fixture import GAUGE, Reply
from e2e_update_support import cannot_create, served, version_file

# A version file too large for the case's 64 KiB disk (which already holds the
# old files) and still within the 65536 bytes a version file may have: the key
# first, then a long comment, as a server might pad it.
LARGE_VERSION_FILE = version_file("670") + b"; " + b"x" * (64000) + b"\r\n"


def large_version_file(_body):
    return Reply.http("HTTP/1.1 200 OK", body=LARGE_VERSION_FILE)


def large_version_head(_body):
    return Reply.http_head("HTTP/1.1 200 OK", len(LARGE_VERSION_FILE))


CASES = [
    # The old package is read-only: refused before any byte is written, as
    # the old create-or-empty opening refused it.
    fault("save_package_read_only", "package-get", lambda body: served(body)[1],
          lambda w: cannot_create(w.package), read_only=lambda w: w.package_file,
          texts=PACKAGE.labels | {GAUGE: "100%"}),
    # The version file does not fit: the pass ends before any package is
    # asked for, and the old copy of the version file is left as it was
    # (the old save had emptied it and left the part that fit).
    fault("save_version_file_disk_full", "version-get", large_version_file, "Stream write error.",
          head=large_version_head, install="tiny_disk", stage=VERSION),
]
