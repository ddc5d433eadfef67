"""Start-up, the main window and the installation check, end to end."""

from e2e_fixture import (DOWNLOAD_PORT, LABEL1, LABEL1_START, LABEL2, LABEL3, PATH_VALUE, REG_BINARY, REG_DWORD,
                         REG_SZ, UPDATE_PORT, RegValue, Reply)
from flows import CONNECTING, ERROR_SUFFIX, OK_SUFFIX, Case

NOT_INSTALLED = {LABEL1: LABEL1_START + ERROR_SUFFIX, LABEL2: "", LABEL3: ""}
CHECK_PASSED = {LABEL1: LABEL1_START + OK_SUFFIX, LABEL2: "", LABEL3: ""}
CONNECTING_FAILED = {LABEL1: LABEL1_START + OK_SUFFIX, LABEL2: CONNECTING, LABEL3: ""}
NO_CONNECTION = {UPDATE_PORT: 0, DOWNLOAD_PORT: 0}
BAD_TYPE = "Invalid data type for 'Application Path'"  # ends in an apostrophe: no full stop

# The version file's HEAD, exactly as the client must send it.
VERSION_HEAD = (b"HEAD /quickvane/server.ini HTTP/1.1\r\nHost: localhost:18931\r\n"
                b"Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")
NOT_FOUND = [Reply.http("HTTP/1.1 404 Not Found")]


def installed_at_dir(install):
    return {PATH_VALUE: RegValue.sz(install.windows)}


def path_of_type(value):
    return lambda install: {PATH_VALUE: value}


def installed_past_check(name, registry, **extra):
    """The installation check passes; the version download is then refused
    with 404, which ends the run in the error box."""
    return Case(name, "error_box", registry=registry, update_replies=list(NOT_FOUND), texts=CONNECTING_FAILED,
                error_text="HTTP/1.1 404 Not Found.", exit_code=1,
                connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, requests={UPDATE_PORT: [VERSION_HEAD]}, **extra)


def registry_fails(name, value, flow="error_box", **extra):
    """A value of the wrong type: the check itself fails after ":OK!"."""
    return Case(name, flow, registry=path_of_type(value), texts=CHECK_PASSED, error_text=BAD_TYPE,
                exit_code=1, connections=NO_CONNECTION, **extra)


CASES = [
    Case("not_installed", "ends", registry=None, texts=NOT_INSTALLED, exit_code=0, connections=NO_CONNECTION,
         files_after=[]),
    # The product's installer writes the 32-bit view; a key only in the 64-bit view is not the product's.
    Case("installed_only_in_64bit_view", "ends", registry=installed_at_dir, registry_view="64",
         texts=NOT_INSTALLED, exit_code=0, connections=NO_CONNECTION),
    installed_past_check("installed", installed_at_dir, files_after=[]),
    installed_past_check("installed_value_absent", lambda install: {}),
    installed_past_check("installed_zero_length_dword", path_of_type(RegValue.empty(REG_DWORD))),
    installed_past_check("installed_zero_length_sz", path_of_type(RegValue.empty(REG_SZ))),
    registry_fails("value_dword", RegValue.dword(4)),
    registry_fails("value_multi_sz", RegValue.multi_sz(["C:\\Dravenor", "D:\\Other"])),
    registry_fails("value_binary", RegValue(REG_BINARY, b"C:\\")),
    # Show command 3: maximised; the failing check keeps the window up to look at.
    registry_fails("show_maximized", RegValue.dword(4), show=3, window_show="maximized"),
    # Show commands 2 (what `start /min` gives), 6 and 7 (a "Run: Minimized" shortcut): minimised without
    # activation, and the pass runs all the same.
    Case("show_minimized", "runs_minimised", show=2, texts=NOT_INSTALLED, exit_code=0, connections=NO_CONNECTION),
    Case("show_minimize", "runs_minimised", show=6, texts=NOT_INSTALLED, exit_code=0, connections=NO_CONNECTION),
    Case("show_min_no_activate", "runs_minimised", show=7, texts=NOT_INSTALLED, exit_code=0,
         connections=NO_CONNECTION),
    # Show command 0: no window at all; the pass runs, and a failure still shows its box, after which the
    # program ends (there is no window to close).
    Case("show_hidden", "runs_hidden", show=0, texts=NOT_INSTALLED, exit_code=0, connections=NO_CONNECTION),
    registry_fails("show_hidden_failure", RegValue.dword(4), show=0, flow="runs_hidden"),
]
