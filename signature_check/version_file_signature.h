#pragma once
// The check of the version file's detached signature (server.ini.p7s): the
// same rules and bounds as a package's signature (sys/signature.h), for a
// CMS SignedData over the exact bytes of the file:
//   1. both files are read whole, each at most kMaxVersionFileSignatureBytes;
//   2. the file is, byte for byte and with nothing after it, the DER of the
//      strict model of a detached signature (authenticode/canonical_table.h:
//      id-data with its content left out, digestAlgorithms exactly the
//      signer's, one signer with the signed attributes openssl writes and
//      none unsigned, no revocation lists, algorithms from the allow-list),
//      and its shape (authenticode/detached_signature.h) gives the signed
//      digest;
//   3. every carried certificate's key is within bounds before any is used;
//   4. the signer's signature verifies with the certificate the message
//      carries for it, and its messageDigest is the file's digest (compared
//      here: Wine's CryptoAPI passes a detached signature over other bytes);
//   5. the signer may sign code (unless its key is pinned), and a walk of
//      strong links reaches a pin, every certificate on the way valid now;
//   6. every carried certificate lies on that way up and every certificate
//      of the decision is vouched for by a trusted key, all within one budget
//      of kMaxVerifications;
//   7. none of them is in the machine's Disallowed store.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "authenticode/signer_pins.h"
#include "signature_check/signature.h"

namespace dravenor::sys {

// Each file's largest size: a version file is a few lines, its signature a
// signer's certificate and a chain or two.
inline constexpr std::size_t kMaxVersionFileSignatureBytes = 65536;

struct VersionFileFindings {
    SignatureRefusal refusal = SignatureRefusal::kCannotOpen;  // kNone: it passes
    std::vector<std::uint8_t> sha256;                          // of the version file's bytes, when read
    unsigned verifications = 0;                                // verification cost spent, in units
    std::string rule;  // the rule that refused, in words (kNotCanonical: the field); empty when it passes
    bool Passes() const noexcept { return refusal == SignatureRefusal::kNone; }
};

VersionFileFindings CheckVersionFileSignature(
    const std::string& utf8VersionFile, const std::string& utf8Signature, const authenticode::SignerPins& pins,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace dravenor::sys
