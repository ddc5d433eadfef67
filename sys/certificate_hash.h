#pragma once
// The SHA-256 names that pins give certificates and keys, in lower-case hex:
// of a certificate's whole DER, or of its SubjectPublicKeyInfo's. The package
// signature, the version file's signature and the TLS server check all match
// pins by these, so the three agree on what a pin names.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>

namespace dravenor::sys {

// Empty when CryptoAPI cannot hash (no pin matches then).
std::string CertificateSha256(PCCERT_CONTEXT certificate);
std::string KeySha256(PCCERT_CONTEXT certificate);

}  // namespace dravenor::sys
