"""Cancel: the user closes the window while the pass waits for a server (a
slow download, a server that keeps silent). The window is gone within one
second, the exit code is 2, the transfer's file is not saved and no package
starts. Closing while the package runs still waits for it (cases_update.py)."""

from e2e_fixture import DOWNLOAD_PORT, LABEL1, LABEL2, LABEL3, UPDATE_PORT
from e2e_update_support import (CONNECTING, DOWNLOADING, INSTALLED, NEWEST, VERSION_GET, VERSION_HEAD, UpdateCase,
                                package_get, package_head, serve_package, serve_version, served, version_file)

CANCELLED = 2

CASES = [
    # The package comes in 4 KiB pieces 50 ms apart (about 2.5 s); the window closes once the server has sent
    # the GET's first few pieces (the HEAD's answer is far shorter than one).
    UpdateCase("cancel_during_package_download", update_replies=serve_version("670"),
               download_replies=serve_package("good", chunk=4096, pause=0.05), close_during=(DOWNLOAD_PORT, 2, 16384),
               exit_code=CANCELLED, texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: DOWNLOADING},
               sequence={LABEL3: [DOWNLOADING]},
               requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                         DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
               connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1}, after=lambda w: {}),
    # The update server takes the HEAD and answers nothing for 2.5 s (less than the read timeout); the window
    # closes once the server has the HEAD, so the pass is waiting for its answer.
    UpdateCase("cancel_while_server_is_silent", update_replies=served(version_file("670"), head_delay=2.5),
               close_during=(UPDATE_PORT, 1), exit_code=CANCELLED,
               texts={LABEL1: INSTALLED, LABEL2: CONNECTING, LABEL3: ""}, sequence={LABEL2: [CONNECTING], LABEL3: []},
               requests={UPDATE_PORT: [VERSION_HEAD]}, connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0},
               after=lambda w: {}),
]
