#pragma once
// The walk from a signing certificate up to a pinned one, made of CryptoAPI
// primitives that behave the same on Windows 7 to 11 and under Wine: each
// link is the issuer's signature over the certificate (SHA-256 or stronger),
// each issuer must be a CA allowed to sign certificates, every key on the way
// must be strong, and every certificate on the way must be valid at the time
// judged. The machine's chain policy plays no part: its root trust and its
// idea of anchors differ from system to system.
//
// A pin names a certificate (the SHA-256 of its DER) or a key (of its
// SubjectPublicKeyInfo). A certificate pin trusts that certificate as it is:
// its validity, CA flag, path length and usages are checked like any other's.
// A key pin trusts the key alone: the certificate that carries it is not
// checked at all (anyone can wrap the key in a certificate with any dates and
// flags), only the key's strength and the links below it.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "authenticode/signer_pins.h"
#include "sys/certificate_hash.h"
#include "sys/crypto_handles.h"

namespace dravenor::sys {

// The most one decision on a package may spend on signature verifications
// (every signature, nested or time stamp, every link tried, whether verified
// or recalled), in units of one verification with a 2048-bit RSA key
// (authenticode/key_bounds.h: an 8192-bit key costs up to 64): a genuine chain needs
// a handful, and certificates that reach one another in loops, or keys chosen
// to be dear, must not hold the check for long.
inline constexpr unsigned kMaxVerifications = 256;

// The budget of one decision, and the links it has verified (a link tried
// twice, from two signatures or two ways, costs its cryptography once).
class LinkVerifier {
public:
    // One verification of `cost` units spent; false (for ever after) once the budget is gone.
    bool Spend(unsigned cost) noexcept;
    bool Exhausted() const noexcept { return exhausted_; }
    unsigned Spent() const noexcept { return spent_; }
    enum class Link { kVerified, kNotIssuer, kOverBudget, kIssuerKeyOutOfBounds };
    // Whether `issuer`'s key signed `subject`; spends one verification. An
    // issuer whose key is out of bounds (certificate_strength.h) is refused
    // before: no verification is made with it, and none is spent.
    Link Verify(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer);

private:
    unsigned spent_ = 0;
    bool exhausted_ = false;
    std::map<std::pair<std::string, std::string>, bool> known_;
};

enum class WalkEnd {
    kPinned,                  // reached a pinned certificate
    kNotValidAtTime,          // a certificate on the way was not valid at the time judged
    kIssuerNotCa,             // an issuer lacks the CA flag, may not sign certificates, or its path is too long
    kIssuerUsage,             // an issuer restricts its usages to others than the one asked for
    kWeakSignatureAlgorithm,  // a link was signed with less than SHA-256, or not by RSA or ECDSA
    kWeakKey,                 // a key on the way is RSA below 2048 bits, EC below P-256, or of another kind
    kTooManyVerifications,    // the decision's budget of verifications ran out
    kNoPin,                   // every way ended without a pinned certificate
};

enum class PinKind { kNone, kCertificate, kKey };

struct WalkResult {
    WalkEnd end = WalkEnd::kNoPin;
    std::string pinnedSha256;  // SHA-256 of the pinned certificate's DER, when reached
    PinKind pinKind = PinKind::kNone;
    std::vector<UniqueCertContext> path;  // from the start up to the pinned certificate, when reached
};

// `pool`: every certificate the walk may use (the signature's, the machine's
// stores). `usageOid`: the extended key usage the chain must allow.
WalkResult WalkToPin(PCCERT_CONTEXT start, HCERTSTORE pool, const authenticode::SignerPins& pins, const FILETIME& at,
                     const char* usageOid, LinkVerifier& verifier);

// The SHA-256s of the DER of each certificate of `from` and of every
// certificate of `carried` that lies above one of them by a chain of strong,
// verified issuer links: the certificates that serve a signer's way up, the
// pin's own issuers included.
std::set<std::string> TieUpward(const std::vector<PCCERT_CONTEXT>& from, HCERTSTORE carried, LinkVerifier& verifier);

// Whether every certificate in `carried` is one of `tied`.
bool AllTied(HCERTSTORE carried, const std::set<std::string>& tied);

// The certificate allows `usageOid` by its extended key usage (which must be
// present) and, when it has a key usage, digital signatures.
bool AllowsLeafUsage(PCCERT_CONTEXT certificate, const char* usageOid);

PinKind PinOf(PCCERT_CONTEXT certificate, const authenticode::SignerPins& pins);

}  // namespace dravenor::sys
