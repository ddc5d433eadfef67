"""The server certificate's floor and bounds, end to end: the https test
builds (hosts by name, https://localhost:PORT, and by address,
https://127.0.0.1:PORT) against TLS servers whose chains e2e_network.py
crafts for the row. Wine's chain engine and SSL policy accept every weak
chain here, let "*.0.0.1" match 127.0.0.1 and follow an issuer-download
address for as long as it stalls: each refusal is the program's own."""

from cases_https import UNTRUSTED, https_updated, refused_server
from e2e_fixture import DOWNLOAD_PORT, UPDATE_PORT, Reply, check, expect_equal
from e2e_update_support import CONNECTING, VERSION_TARGET, flow_update, package_target, request
from flows import FLOWS

WEAK_SIGNATURE = ("The server's certificate chain is signed with a weak algorithm; "
                  "RSA or ECDSA with SHA-256 or stronger is required.")
WEAK_KEY = ("The server's certificate chain holds a weak key; "
            "RSA of 2048 to 8192 bits or EC on P-256, P-384 or P-521 is required.")
NOT_FOR_THE_ADDRESS = "The server's certificate is not for the host 127.0.0.1."
ISSUER_STALL_S = 30.0  # far past the read timeout (3 s) and the row's bound


def by_address(method, port, target):
    return request(method, target, f"127.0.0.1:{port}")


def https_by_address_updated(name, kind, **extra):
    """The whole pass with the hosts named by their address."""
    return https_updated(
        name, exe="https_ip", tls={UPDATE_PORT: kind, DOWNLOAD_PORT: kind},
        requests={UPDATE_PORT: [by_address("HEAD", UPDATE_PORT, VERSION_TARGET),
                                by_address("GET", UPDATE_PORT, VERSION_TARGET)],
                  DOWNLOAD_PORT: [by_address("HEAD", DOWNLOAD_PORT, package_target("670")),
                                  by_address("GET", DOWNLOAD_PORT, package_target("670"))]},
        **extra)


# ------------------------------------------------------------------- flows

def flow_server_names(h, case):
    """The pass, then the server name indication of every client hello: the
    host's name for a name, none at all for an address."""
    world, _ = flow_update(h, case)
    expected = None if case.exe == "https_ip" else "localhost"
    check(world.pki.server_names, "no client hello reached the servers")
    expect_equal(set(world.pki.server_names), {expected}, "server name indication of the client hellos")


def flow_issuer_address(h, case):
    """The pass beside a server at the chain's issuer-download address that
    takes a request and stalls: nothing may ever connect to it."""
    from e2e_network import ISSUER_PORT
    issuer = h.server("127.0.0.1", ISSUER_PORT, [Reply(b"", then="stall", stall=ISSUER_STALL_S)] * 4)
    flow_update(h, case)
    expect_equal(len(issuer.connections), 0, "connections to the issuer-download address")


FLOWS["tls_server_names"] = flow_server_names
FLOWS["tls_issuer_address"] = flow_issuer_address


CASES = [
    # Below the root, every link is signed with SHA-256 or stronger.
    refused_server("https_md5_signed_leaf", "md5_leaf", WEAK_SIGNATURE),
    refused_server("https_sha1_signed_leaf", "sha1_leaf", WEAK_SIGNATURE),
    refused_server("https_sha1_signed_intermediate", "sha1_intermediate", WEAK_SIGNATURE),
    # Every key: RSA of at least 2048 bits, EC on P-256 or a larger NIST curve.
    refused_server("https_rsa1024_leaf", "rsa1024_leaf", WEAK_KEY),
    refused_server("https_p192_intermediate", "p192_intermediate", WEAK_KEY),
    refused_server("https_p224_intermediate", "p224_intermediate", WEAK_KEY),
    # A leaf on a small curve never gets that far: Wine's SChannel (GnuTLS)
    # fails the handshake, as Windows' offers no such curve either; the code is Wine's.
    refused_server("https_p192_leaf", "p192_leaf", "TLS handshake failed: system error 0x80090304."),

    # A host named by its address: only an IP address entry names it.
    https_by_address_updated("https_address_host_with_ip_entry", "ip_address", flow="tls_server_names"),
    refused_server("https_address_host_dns_wildcard", "ip_dns_wildcard", NOT_FOR_THE_ADDRESS, exe="https_ip"),
    refused_server("https_address_host_dns_entry_of_the_address", "ip_dns_literal", NOT_FOR_THE_ADDRESS,
                   exe="https_ip"),
    refused_server("https_address_host_common_name_only", "ip_common_name", NOT_FOR_THE_ADDRESS, exe="https_ip"),
    refused_server("https_address_host_certificate_for_a_name", "good", NOT_FOR_THE_ADDRESS, exe="https_ip"),
    # A host named by its name sends that name.
    https_updated("https_name_host_sends_its_name", flow="tls_server_names"),

    # The chain is built from what the server sent and the local stores: an
    # issuer only at its address is missing, refused within the read timeout
    # (3 s) where a fetch would wait out the stall.
    refused_server("https_issuer_only_at_its_address", "aia_missing_issuer", UNTRUSTED, flow="tls_issuer_address",
                   elapsed=(CONNECTING, 0.0, 2.9)),
    https_updated("https_sent_chain_with_issuer_addresses", tls={UPDATE_PORT: "aia_complete",
                                                                 DOWNLOAD_PORT: "aia_complete"},
                  flow="tls_issuer_address"),
]
