#pragma once
// The program's own check of a TLS server's certificate (Windows): the
// system's TLS is told to leave it to us, so this is the only check there is.
//  - CertGetCertificateChain builds the chain from the certificates the
//    server sent and the local stores only, never fetching an issuer from an
//    address a certificate names.
//  - Every key of the chain and every link below the root meet the package's
//    floor (authenticode/certificate_strength.h), judged first: the
//    platform's policy does not hold them to it under Wine.
//  - Every error bit of the chain's TrustStatus fails it (revocation is not
//    asked for, so its unknowns are no error), and the chain must end at a
//    self-signed certificate found in a ROOT store: Wine passes partial
//    chains otherwise.
//  - CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL) checks a DNS
//    name; an IPv4 address host is matched by the program against the
//    leaf's IP address entries alone (tls/server_name.h).
//  - Pins, when given, narrow it: one certificate of the chain must carry a
//    pinned key.
#include <windows.h>

#include <wincrypt.h>

#include <string>

#include "tls/tls_session.h"

namespace dravenor::net {

// Throws NetworkError with the reason the user reads.
void CheckServerCertificate(PCCERT_CONTEXT certificate, const std::string& host, const TlsPolicy& policy);

}  // namespace dravenor::net
