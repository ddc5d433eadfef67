"""The package signature check end to end: the real program, built with the
test pins (one at each level a pin can name: the test CA's certificate as a
root, the key of an issuing CA whose root nobody pins, the key of a publisher
whose CA nobody pins), downloads each test package and runs it only when one
of its signatures walks to a pin. Each row is one pin level that admits, or
one check that refuses. The Win32 table (SignatureCheck.*) holds every case
with its own pins and clock; these rows show the program acts on it."""

from cases_update import refused_package, updated
from e2e_update_support import serve_package

CASES = [
    # A pin at each level admits.
    updated("signature_root_pinned_through_an_issuing_ca", download_replies=serve_package("issued")),
    updated("signature_issuing_ca_pinned", download_replies=serve_package("vendor")),
    updated("signature_issuing_ca_pinned_second_customer", download_replies=serve_package("vendor-2")),
    updated("signature_publisher_key_pinned", download_replies=serve_package("publisher")),
    updated("signature_expired_signer_time_stamped_while_valid",
            download_replies=serve_package("expired-time-stamped")),
    updated("signature_signed_twice_pinned_signature_nested", download_replies=serve_package("twice-pinned-nested")),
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
