#pragma once
// How strongly a certificate is tied to its issuer and how strong its own
// key is, judged from the certificate's bytes alone (never the platform's
// policy, which differs between Windows versions and Wine): a link signed
// with SHA-1 or MD5, or a key that can be factored or broken at moderate
// cost, vouches for nothing.
#include "sys/crypto_handles.h"

namespace dravenor::sys {

// The certificate is signed with SHA-256 or stronger by RSA PKCS #1 v1.5,
// RSA-PSS (with a SHA-2 hash) or ECDSA, as both its signed algorithm field
// and the one beside the signature say.
bool SignedStrongly(PCCERT_CONTEXT certificate);

// The certificate's key is within the bounds of authenticode/key_bounds.h: RSA of
// 2048 to 8192 bits (exponent of at most 32 bits) or EC on P-256, P-384 or
// P-521. Asked before any verification is made with the key.
bool HasStrongKey(PCCERT_CONTEXT certificate);

// What one verification with the certificate's key costs (authenticode/key_bounds.h); 0 when out of bounds.
unsigned VerificationCost(PCCERT_CONTEXT certificate);

}  // namespace dravenor::sys
