"""The package signature check end to end: the real program, built with the
test pins (one at each level a pin can name: the test CA's certificate as a
root, the certificate of an issuing CA whose root nobody pins, the certificate
of a publisher whose CA nobody pins), downloads each test package and runs it
only when every one of its signatures walks to a pin and every byte of its
certificate table is vouched for. The test package unpacks whatever follows
the last payload marker in its own file, as a self-extractor does; every
crafted row carries that marker where no signature reaches, and the whole
tree after a refused row holds no extracted file. Each row is one pin level that admits, or
one check that refuses. The Win32 table (SignatureCheck.*) holds every case
with its own pins and clock (the key pin's rows among them); these rows show
the program acts on it."""

from cases_update import refused_package, updated
from e2e_update_support import serve_package
from flows import FLOWS, Case

CASES = [
    # A pin at each level admits.
    updated("signature_root_pinned_through_an_issuing_ca", download_replies=serve_package("issued")),
    updated("signature_issuing_ca_pinned", download_replies=serve_package("vendor")),
    updated("signature_issuing_ca_pinned_second_customer", download_replies=serve_package("vendor-2")),
    updated("signature_publisher_certificate_pinned", download_replies=serve_package("publisher")),
    updated("signature_expired_signer_time_stamped_while_valid",
            download_replies=serve_package("expired-time-stamped")),
    updated("signature_signed_twice_both_pinned", download_replies=serve_package("twice-both-pinned")),
    # The signer's algorithm in the other form signing tools write (sha256WithRSAEncryption).
    updated("signature_signer_algorithm_in_its_other_form", download_replies=serve_package("crafted-other-rsa-spelling")),
    # Each check refuses.
    refused_package("signature_intermediate_not_a_ca", "not-a-ca"),
    refused_package("signature_signer_without_code_signing", "no-code-signing"),
    refused_package("signature_expired_signer", "expired"),
    refused_package("signature_expired_signer_time_stamped_after_expiry", "expired-time-stamped-now"),
    refused_package("signature_expired_signer_stamped_by_untrusted_authority", "expired-stamped-by-other-tsa"),
    # Only signed bytes: nothing beside the signature in or after the certificate table.
    refused_package("signature_bytes_inside_the_certificate_entry", "junk-in-entry"),
    refused_package("signature_bytes_after_the_certificate_table", "junk-after-table"),
    refused_package("signature_second_certificate_entry", "second-entry"),
    refused_package("signature_unauthenticated_blob", "unauthenticated-blob"),
    # The package is the one announced (670): what its signed version resource names it.
    updated("signature_package_named_for_the_announced_version", download_replies=serve_package("named-670")),
    refused_package("signature_package_named_for_another_version", "named-669"),
]

# What an attacker on the path adds where no signature reaches, to packages the pinned keys signed.
CASES += [
    refused_package("signature_unauthenticated_countersignature", "countersignature"),
    refused_package("signature_garbage_time_stamp", "garbage-stamp"),
    refused_package("signature_nested_signature_failing_early", "garbage-nested"),
    refused_package("signature_nested_signature_failing_primary_passing", "twice-pinned-first"),
    refused_package("signature_attacker_primary_vendor_nested", "twice-pinned-nested"),
    refused_package("signature_revocation_list_of_attacker_ca", "crl"),
    refused_package("signature_carried_root_signature_replaced", "top-signature"),
    refused_package("signature_signer_key_reissued_by_attacker_ca", "reissued-signer"),
    refused_package("signature_package_without_version_resource", "unnamed"),
    # The relaxed rule's test build runs it; it still refuses one that names another version.
    updated("signature_package_without_version_resource_when_present_rule",
            download_replies=serve_package("unnamed"), exe="name_when_present"),
    refused_package("signature_package_named_for_another_version_when_present_rule", "named-669",
                    exe="name_when_present"),
    refused_package("signature_issuer_keys_past_the_bounds", "big-keys"),
    refused_package("signature_largest_admitted_table", "largest-table"),
]

# Genuine packages whose certificate table carries the attacker's bytes in a
# field no signature covers, or in an encoding that is not DER: the table is
# not the DER of what the check understood, for each pin kind (the root's
# certificate, the root's key, a root above an issuing CA).
CASES += [refused_package(f"signature_crafted_{mode.replace('-', '_')}", f"crafted-{mode}") for mode in [
    "digest-set-extra", "digest-set-parameters", "signer-digest-parameters", "signer-algorithm-parameters",
    "signer-algorithm-md5", "certificate-algorithm-parameters", "root-copy", "long-length", "serial-zeros",
    "empty-attribute", "stamp-unsigned-attribute", "stamp-countersignature", "stamp-digest-set-extra",
    "stamp-digest-parameters", "nested-digest-set-extra", "nested-algorithm-parameters",
    "digest-set-extra-issued", "signer-algorithm-parameters-issued", "root-copy-issued"]]

# Certificates the check must refuse for how they are linked.
CASES += [
    refused_package("signature_issuing_ca_signed_with_sha1", "under-sha1-ca"),
    refused_package("signature_signer_signed_with_sha1", "sha1-signer"),
    refused_package("signature_rsa_1024_signer", "rsa1024-signer"),
    refused_package("signature_expired_signer_stamped_by_sha1_authority", "expired-stamped-by-sha1-tsa"),
    refused_package("signature_carrying_unused_ca", "carrying-unused-ca"),
    refused_package("signature_time_stamp_carrying_unused_ca", "stamp-carrying-unused-ca"),
    # 20 self-signed CAs of one name and one key: refused at the budget of verifications.
    refused_package("signature_loop_of_cas", "loop"),
]


def decided_within_seconds(package_name):
    """A flow: the package `package_name` is refused within seconds of its
    download, and the window answers the system while the check runs on its
    worker."""
    return lambda h, case: _decided_within_seconds(h, package_name)


def _decided_within_seconds(h, package_name):
    import json
    import os

    from e2e_fixture import (DOWNLOAD_PORT, GAUGE, LABEL3, PATH_VALUE, UPDATE_PORT, RegValue, check, expect_equal,
                             seconds_to_error_box)
    from e2e_update_support import DOWNLOADED, manifest_path, serve_version, served
    from flows import window_looks

    install = h.install_dir()
    h.registry.set_product({PATH_VALUE: RegValue.sz(install.windows)})
    with open(manifest_path(h.exe)) as f:
        package = open(json.load(f)[package_name], "rb").read()
    h.server("localhost", UPDATE_PORT, serve_version("670"))
    h.server("127.0.0.1", DOWNLOAD_PORT, served(package))
    recording = h.recording("time", 8000)
    program = h.start()
    answers = [window["responsive"] for texts, window in window_looks(h, program, 20)
               if texts[LABEL3] == DOWNLOADED and texts[GAUGE] == "100%"]
    check(all(answers), f"the window did not answer while the package was checked: {answers}")
    events = recording.result()["events"]
    decided = seconds_to_error_box(events, DOWNLOADED)
    check(decided is not None, "the download's end or the error box was not recorded", events)
    print(f"{package_name}: the verdict came {decided:.2f} s after the download ({len(answers)} looks, all answered)")
    check(decided < 5, f"{package_name} was decided {decided:.2f} s after the download, expected within seconds")
    state = h.probe.run("state")[0]
    expect_equal(state["error_box"]["text"], f"病毒碼檔案的數位簽章無效: {install.windows}/LPT$670.exe.",
                 "error box text")
    check(not {"LPT$670.exe", "package-ran.log", "extracted.bin"} & set(install.files()),
          "the package was left behind, ran or unpacked something", install.files())
    h.probe.run("press-ok", "close", "wait-gone")
    expect_equal(program.wait(20), 1, "exit code after the refusal")


# The loop of 20 CAs that each verify as the issuer of every other, and the
# largest table the rules admit (1 MiB of candidates with 8192-bit keys).
FLOWS["loop_decided_within_seconds"] = decided_within_seconds("loop")
FLOWS["largest_table_decided_within_seconds"] = decided_within_seconds("largest-table")
CASES.append(Case("signature_loop_decided_within_seconds_window_answers", "loop_decided_within_seconds"))
CASES.append(Case("signature_largest_table_decided_within_seconds_window_answers",
                  "largest_table_decided_within_seconds"))
