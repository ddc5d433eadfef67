#pragma once
// The program's own check of a TLS server's certificate (Windows): the
// system's TLS is told to leave it to us, so this is the only check there is.
//  - CertGetCertificateChain builds the chain, with the certificates the
//    server sent as the extra store; every error bit of the chain's
//    TrustStatus fails it (revocation is not asked for, so its unknowns are
//    no error), and the chain must end at a self-signed certificate found in
//    a ROOT store: Wine passes partial chains otherwise.
//  - CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL) checks the name.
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
