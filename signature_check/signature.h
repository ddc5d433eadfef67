#pragma once
// The authenticity check of a downloaded pattern package. Every byte of the
// certificate table is either structure this check parsed and judged or
// content that a trusted key signed (signature_check/certificate_vouching.h); a package
// runs only when each of the gates below passes, in this order, each asked
// once (the first that refuses names the refusal):
//   1. the table: one certificate entry at the file's end, at most 1 MiB,
//      one SignedData and its zero padding, nothing else;
//   2. the structure: one signer per signature, no revocation lists, only
//      the unsigned attributes this check verifies (RFC 3161 time stamps,
//      nested signatures of one level, and legacy countersignatures, which
//      the canonical form refuses since nothing verifies them);
//   3. the canonical form: the table is, byte for byte, the DER encoding of
//      its strict model (authenticode/signature_model.h) and meets the
//      model's rules: algorithms from one allow-list, no second copy of a
//      certificate, no countersignature at any depth, no unsigned attribute
//      on a time stamp's signer;
//   4. key bounds: every carried certificate's key is RSA of 2048 to 8192
//      bits or EC P-256/384/521, before any verification is made;
//   5. the image digest: the file's, in one streaming pass for every
//      algorithm the signatures name;
//   6. every signature (the primary and each nested one) passes: the signer's
//      signature and messageDigest, the signer's usage, every time stamp
//      valid, and a walk of strong links up to a pin, valid at the stamped
//      time (else now). The whole decision spends at most kMaxVerifications
//      units of verification cost (signature_check/certificate_walk.h), each
//      verification as dear as its key;
//   7. every carried certificate lies on a way of the decision and every
//      certificate on one is vouched for by a trusted key;
//   8. none of them is in the machine's Disallowed store;
//   9. the signed version resource names the package for the announced
//      version (PackageNameRule);
//   10. WinVerifyTrust: any verdict but those that only doubt the root's trust
//      refuses.
// The file is read in pieces: its headers, the table, the image streamed
// once, the version resource's parts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authenticode/signer_pins.h"
#include "sys/unique_handle.h"

namespace dravenor::sys {

// Which gate refused a package (the first that did).
enum class SignatureRefusal {
    kNone,                    // passes
    kCannotOpen,              // the file cannot be opened with read sharing only
    kNotSigned,               // no program file, no signature, or not Authenticode
    kImageDigest,             // the file's image digest is not the signed one
    kSignerSignature,         // the signer's signature or the signed messageDigest does not verify
    kSignerUsage,             // the signer may not sign code
    kNotValidAtSigningTime,   // a certificate on the walk was not valid at the time judged
    kIssuerNotCa,             // an issuer on the walk is not a CA
    kIssuerUsage,             // an issuer on the walk restricts itself to other usages than code signing
    kNoPinnedCertificate,     // the walk reached no pinned certificate
    kWeakSignatureAlgorithm,  // a link on the walk is signed with less than SHA-256, or not by RSA or ECDSA
    kWeakKey,                 // a key is out of bounds: RSA outside 2048..8192 bits, EC other than P-256/384/521
    kTooManyVerifications,    // the decision ran out of its budget of signature verifications
    kUnusedCertificate,       // a certificate the signature or a time stamp carries serves no way up
    kSystemVerdict,           // WinVerifyTrust refused for a reason other than the root's trust
    kTableLayout,             // the certificate table holds more than one signature and its padding
    kUnknownAttribute,        // a signature carries an unsigned attribute of a kind nobody reads
    kOtherVersion,            // the signed version resource names the package for another version
    kNotNamed,                // the signed version resource names no package for the announced version
    kRevocationLists,         // a signature or time stamp carries revocation lists
    kUnverifiedAttribute,     // an unsigned attribute (a time stamp, a countersignature) does not verify
    kUnvouchedCertificate,    // a certificate of the decision is signed by no trusted key
    kDisallowed,              // a certificate of the decision is in the machine's Disallowed store
    kNotCanonical,            // the table is not the DER of its model, or breaks one of the model's rules
};
const char* RefusalName(SignatureRefusal refusal) noexcept;
// The refusal a certificate walk's end means (kNone when it reached a pin).
enum class WalkEnd;
SignatureRefusal RefusalOf(WalkEnd end) noexcept;

// What the check found, for tests and diagnosis.
struct SignatureFindings {
    SignatureRefusal refusal = SignatureRefusal::kCannotOpen;
    long trustResult = -1;       // WinVerifyTrust's result (0, or an HRESULT)
    std::size_t signatures = 0;  // the primary signature and those nested in it
    bool timeStamped = false;    // the primary signature has a valid time stamp
    std::string pinnedSha256;    // SHA-256 of the pinned certificate's DER the primary's walk reached
    unsigned verifications = 0;  // verification cost the decision spent, in units (kMaxVerifications at most)
    std::string rule;            // the gate and the rule that refused, in words; empty when it passes
    bool Passes() const noexcept { return refusal == SignatureRefusal::kNone; }
};

// How strictly the package's version resource must name it (the build
// setting DRAVENOR_PACKAGE_NAME_RULE).
enum class PackageNameRule {
    kRequired,     // it must name LPT$<n>.exe for the announced n
    kWhenPresent,  // only a name of that form for another number refuses
};

// Runs the whole check on the file (opened with read sharing only, closed
// again) as the package of `announcedVersion`, judging validity at `now` when
// no time stamp says otherwise.
SignatureFindings InspectPackageSignature(const std::string& utf8Path, const authenticode::SignerPins& pins,
                                          std::int32_t announcedVersion, PackageNameRule nameRule,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A package file that passed the check, held open so that nobody can change,
// replace or delete it until it has been started: the bytes that were checked
// are the bytes that run. Use:
//   auto held = VerifiedPackage::Open(path, pins, version, rule);   // empty: refused
//   start the process from path;
//   held->Release();                                 // then wait, delete
class VerifiedPackage {
public:
    // Opens the file with read sharing only, then checks it. Empty when the
    // file cannot be opened or fails the check; the file is then no longer
    // held, so the caller can delete it, and `refusedBy` (when given) says
    // which gate and rule refused.
    static std::optional<VerifiedPackage> Open(const std::string& utf8Path, const authenticode::SignerPins& pins,
                                               std::int32_t announcedVersion, PackageNameRule nameRule,
                                               std::string* refusedBy = nullptr);

    VerifiedPackage() noexcept = default;  // holds nothing

    // Ends the hold (after the process was started).
    void Release() noexcept { file_.Reset(); }

private:
    explicit VerifiedPackage(UniqueFileHandle file) noexcept : file_(std::move(file)) {}
    UniqueFileHandle file_;
};

}  // namespace dravenor::sys
