#pragma once
// The walk from a signing certificate up to a pinned one, made of CryptoAPI
// primitives that behave the same on Windows 7 to 11 and under Wine: each
// link is the issuer's signature over the certificate, each issuer must be a
// CA allowed to sign certificates, and every certificate on the way must be
// valid at the time judged. The machine's chain policy plays no part: its
// root trust and its idea of anchors differ from system to system.
#include <string>
#include <vector>

#include "sys/crypto_handles.h"

namespace dravenor::sys {

enum class WalkEnd {
    kPinned,          // reached a pinned certificate
    kNotValidAtTime,  // a certificate on the way was not valid at the time judged
    kIssuerNotCa,     // an issuer lacks the CA flag, may not sign certificates, or its path is too long
    kIssuerUsage,     // an issuer restricts its usages to others than the one asked for
    kNoPin,           // every way ended without a pinned certificate
};

struct WalkResult {
    WalkEnd end = WalkEnd::kNoPin;
    std::string pinnedSha256;  // SHA-256 of the pinned certificate's DER, when reached
};

// `pool`: every certificate the walk may use (the signature's, the machine's
// stores). `usageOid`: the extended key usage the chain must allow.
WalkResult WalkToPin(PCCERT_CONTEXT start, HCERTSTORE pool, const std::vector<std::string>& pins, const FILETIME& at,
                     const char* usageOid);

// The certificate allows `usageOid` by its extended key usage (which must be
// present) and, when it has a key usage, digital signatures.
bool AllowsLeafUsage(PCCERT_CONTEXT certificate, const char* usageOid);

std::string CertificateSha256(PCCERT_CONTEXT certificate);
bool IsPinned(PCCERT_CONTEXT certificate, const std::vector<std::string>& pins);

}  // namespace dravenor::sys
