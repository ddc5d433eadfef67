"""No downgrade: a pattern file in the install folder whose number is greater
than the announced version ends the pass as "already the newest"; no package
is asked for. A greater announced version updates as before. The names looked
at are those of the presence test: the install path, "lpt$vpn." and a number
by the version rules; any other suffix is ignored."""

from e2e_fixture import DOWNLOAD_PORT, GAUGE, LABEL1, LABEL2, LABEL3, UPDATE_PORT
from e2e_update_support import (ALREADY_NEWEST, CONNECTED, CONNECTING, DOWNLOADED, DOWNLOADING, EXTRACTED, INSTALLED,
                                NEWEST, VERSION_GET, VERSION_HEAD, UpdateCase, package_get, package_head,
                                pattern_text, serve_package, serve_version, updated_files)


def patterns(*names):
    """Files named like installed patterns, beside the folder as the plain
    install path forms them (no separator before "lpt$vpn.")."""
    return lambda world: {world.install_dir + name: pattern_text(name) for name in names}


def newest_already(name, *installed, announced="670"):
    return UpdateCase(name, before=patterns(*installed), version=announced, update_replies=serve_version(announced),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + announced, LABEL3: ALREADY_NEWEST},
                      sequence={LABEL2: [CONNECTING, CONNECTED, NEWEST + announced], LABEL3: [ALREADY_NEWEST]},
                      requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET]},
                      connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 0}, after=patterns(*installed))


def updates_over(name, *installed):
    """Announced 670 over patterns that do not count as newer: the full update."""
    return UpdateCase(name, before=patterns(*installed), update_replies=serve_version("670"),
                      download_replies=serve_package("good"),
                      texts={LABEL1: INSTALLED, LABEL2: NEWEST + "670", LABEL3: EXTRACTED, GAUGE: "100%"},
                      sequence={LABEL3: [DOWNLOADING, DOWNLOADED, EXTRACTED]},
                      requests={UPDATE_PORT: [VERSION_HEAD, VERSION_GET],
                                DOWNLOAD_PORT: [package_head("670"), package_get("670")]},
                      connections={UPDATE_PORT: 1, DOWNLOAD_PORT: 1},
                      after=lambda world: updated_files(world, patterns(*installed)(world)))


CASES = [
    newest_already("no_downgrade_newer_pattern_installed", "lpt$vpn.669", "lpt$vpn.671"),
    # Letter case does not matter, and the number is read as the version is ("0x2A0" is 672).
    newest_already("no_downgrade_newer_pattern_other_case_hex", "LPT$VPN.0x2A0"),
    updates_over("update_over_older_pattern", "lpt$vpn.669"),
    updates_over("update_other_suffixes_ignored", "lpt$vpn.999.bak", "lpt$vpn.abc", "lpt$vpn.671x"),
]
