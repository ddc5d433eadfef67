#pragma once
// How strongly a certificate is tied to its issuer and how strong its own
// key is, judged from the certificate's DER alone (never the platform's
// policy, which differs between Windows versions and Wine): a link signed
// with SHA-1 or MD5, or a key that can be factored or broken at moderate
// cost, vouches for nothing. One floor for every certificate the program
// judges: the package's and the version file's signers and their issuers,
// time-stamping authorities and the chain of a TLS server. Portable, so
// tested natively and fuzzed.
#include "authenticode/der_reader.h"

namespace dravenor::authenticode {

// The certificate is signed with SHA-256 or stronger by RSA PKCS #1 v1.5,
// RSA-PSS (with a SHA-2 hash) or ECDSA, as both its signed algorithm field
// and the one beside the signature say. A certificate that does not parse is
// not.
bool CertificateSignedStrongly(der::Bytes certificate) noexcept;

// What one verification with the certificate's key costs (key_bounds.h): 0
// when the key is out of bounds there (RSA outside 2048 to 8192 bits or with
// an exponent above 32 bits, EC other than P-256, P-384 or P-521) or the
// certificate does not parse.
unsigned CertificateKeyCost(der::Bytes certificate) noexcept;

}  // namespace dravenor::authenticode
