#pragma once
// The authenticity check of a downloaded pattern package. A package runs only
// when one of its Authenticode signatures passes every check below, each
// made by this program from CryptoAPI primitives so that the verdict is the
// same on Windows 7 to 11 and under Wine (the platform's chain policy is not:
// it trusts other roots, and under Wine it accepts any CA):
//   1. the image digest that the signature covers is the file's, computed here;
//   2. the signer's signature over its signed data verifies, and the signed
//      messageDigest is the digest of the signed content;
//   3. the signer's certificate allows code signing (extended key usage) and
//      digital signatures (key usage, when it has one), unless its own key is
//      pinned;
//   4. walking up from the signer through the certificates the signature
//      carries and the machine's stores, each link verified by signature
//      (SHA-256 or stronger, RSA or ECDSA), each key strong (RSA of 2048 bits
//      or more, EC from P-256) and each issuer a CA, the walk reaches a
//      certificate whose SHA-256 (of its DER or of its public key) is pinned
//      (DRAVENOR_SIGNER_PINS): the publisher's own, an issuing CA or a root.
//      A key pin trusts the key alone, not the certificate that carries it;
//   5. every certificate on that walk is valid at the time of a valid time
//      stamp on the signature, or at the current time when there is none;
//   6. every certificate the signature or a time stamp carries lies on a
//      verified way up from the signer (past the pin too) or the stamp's
//      authority: a certificate nothing uses is bytes nobody vouches for.
// The unsigned parts of the file may hold nothing but the signature (one
// certificate entry, zero padding, only the unsigned attributes Windows
// writes), and a package whose own version resource names it LPT$<n>.exe
// must have the announced number n. The whole decision spends at most
// kMaxVerifications signature verifications (sys/certificate_walk.h), so
// crafted certificates that reach one another in loops cannot hold it.
// WinVerifyTrust stays as a further gate: any verdict other than 0 refuses,
// except those that only doubt the root's trust (the pin vouches there).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/signer_pins.h"
#include "sys/unique_handle.h"

namespace dravenor::sys {

// Which check refused a package (the first that did, for the signature that
// came nearest to passing: the first one).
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
    kWeakKey,                 // a key on the walk is RSA below 2048 bits or EC below P-256
    kTooManyVerifications,    // the decision ran out of its budget of signature verifications
    kUnusedCertificate,       // a certificate the signature or a time stamp carries serves no way up
    kSystemVerdict,           // WinVerifyTrust refused for a reason other than the root's trust
    kTableLayout,             // the certificate table holds more than one signature and its padding
    kUnknownAttribute,        // a signature carries an unsigned attribute of a kind nobody reads
    kOtherVersion,            // the signed version resource names the package for another version
};
const char* RefusalName(SignatureRefusal refusal) noexcept;

// What the check found, for tests and diagnosis.
struct SignatureFindings {
    SignatureRefusal refusal = SignatureRefusal::kCannotOpen;
    long trustResult = -1;       // WinVerifyTrust's result (0, or an HRESULT)
    std::size_t signatures = 0;  // the primary signature and those nested in it
    int passingSignature = -1;   // which of them passed (0: the primary)
    bool timeStamped = false;    // that signature (else the primary) has a valid time stamp
    std::string pinnedSha256;    // SHA-256 of the pinned certificate's DER its walk reached
    unsigned verifications = 0;  // signature verifications the decision spent (kMaxVerifications at most)
    bool Passes() const noexcept { return refusal == SignatureRefusal::kNone; }
};

// Runs the whole check on the file (opened with read sharing only, closed
// again) as the package of `announcedVersion`, judging validity at `now` when
// no time stamp says otherwise.
SignatureFindings InspectPackageSignature(const std::string& utf8Path, const core::SignerPins& pins,
                                          std::int32_t announcedVersion,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A package file that passed the check, held open so that nobody can change,
// replace or delete it until it has been started: the bytes that were checked
// are the bytes that run. Use:
//   auto held = VerifiedPackage::Open(path, pins, version);   // empty: refused
//   start the process from path;
//   held->Release();                                 // then wait, delete
class VerifiedPackage {
public:
    // Opens the file with read sharing only, then checks it. Empty when the
    // file cannot be opened or fails the check; the file is then no longer
    // held, so the caller can delete it.
    static std::optional<VerifiedPackage> Open(const std::string& utf8Path, const core::SignerPins& pins,
                                               std::int32_t announcedVersion);

    VerifiedPackage() noexcept = default;  // holds nothing

    bool IsHeld() const noexcept { return file_.IsValid(); }
    // Ends the hold (after the process was started).
    void Release() noexcept { file_.Reset(); }

private:
    explicit VerifiedPackage(UniqueFileHandle file) noexcept : file_(std::move(file)) {}
    UniqueFileHandle file_;
};

}  // namespace dravenor::sys
