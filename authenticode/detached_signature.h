#pragma once
// The shape of a detached CMS signature over a version file (what
// `openssl cms -sign -binary -outform DER` writes), judged before any
// cryptography: exactly one DER ContentInfo and nothing after it (CryptoAPI
// and OpenSSL both ignore trailing bytes, so only this check sees them), a
// SignedData over id-data whose content is left out, one signer whose signed
// attributes hold one messageDigest, and nothing that nobody reads: no
// revocation lists, no unsigned attributes. Portable, so tested natively.
#include <optional>
#include <string>

#include "authenticode/der_reader.h"

namespace dravenor::authenticode {

struct DetachedSignature {
    std::string digestAlgorithm;  // the signer's, dotted OID
    der::Bytes messageDigest;     // the signed digest of the content
};

std::optional<DetachedSignature> ParseDetachedSignature(der::Bytes contentInfo) noexcept;

}  // namespace dravenor::authenticode
