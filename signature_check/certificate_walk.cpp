/*
 * Climbs from a signing certificate to a pinned one by depth-first search, and separately collects
 * which carried certificates lie above given ones. Both find issuers by name, then let
 * LinkVerifier prove the signature; it holds the budget and remembers each pair it has checked.
 * The climb keeps the current way in path_, backs out of dead ends and, when no pin is reached,
 * reports the spent budget or else the first obstacle noted. TieUpward must run before AllTied,
 * which only compares a store with the set it gave.
 */
#include "signature_check/certificate_walk.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "signature_check/certificate_strength.h"

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Far deeper than any real code-signing chain.
constexpr unsigned kMaxDepth = 8;

bool ValidAt(PCCERT_CONTEXT certificate, const FILETIME& at) {
    // CertVerifyTimeValidity takes a non-const pointer, hence the copy; it returns 0 inside the
    // validity period, -1 before and 1 after it.
    FILETIME time = at;
    return ::CertVerifyTimeValidity(&time, certificate->pCertInfo) == 0;
}

// The basic constraints of a CA, when the certificate has them and says CA.
std::optional<CERT_BASIC_CONSTRAINTS2_INFO> CaConstraints(PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        ::CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
    if (!extension) return std::nullopt;
    // The decoded structure holds no pointers, so its fixed size is enough. An extension that does
    // not decode counts as no CA.
    CERT_BASIC_CONSTRAINTS2_INFO constraints{};
    DWORD size = sizeof constraints;
    if (!::CryptDecodeObject(kEncoding, X509_BASIC_CONSTRAINTS2, extension->Value.pbData, extension->Value.cbData, 0,
                             &constraints, &size) ||
        !constraints.fCA) {
        return std::nullopt;
    }
    return constraints;
}

// The key usage bits (first byte), or nothing when the extension is absent.
std::optional<BYTE> KeyUsage(PCCERT_CONTEXT certificate) {
    BYTE bits = 0;
    // The first byte holds both bits the callers test, digital signature (0x80) and certificate
    // signing (0x04).
    if (!::CertGetIntendedKeyUsage(kEncoding, certificate->pCertInfo, &bits, 1)) return std::nullopt;
    return bits;
}

// The extended key usage extension: 1 allows `usageOid` (or any usage), 0
// does not, -1 is absent (CryptoAPI then says "not found": good for all uses).
int ExtendedUsage(PCCERT_CONTEXT certificate, const char* usageOid) {
    DWORD size = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (!::CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) return -1;
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!::CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return -1;
    // An empty list with this error means no restriction; an empty list without it allows nothing
    // and falls through to 0.
    if (usage->cUsageIdentifier == 0 && ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return -1;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* allowed = usage->rgpszUsageIdentifier[i];
        if (std::strcmp(allowed, usageOid) == 0 || std::strcmp(allowed, szOID_ANY_ENHANCED_KEY_USAGE) == 0) return 1;
    }
    return 0;
}

std::vector<UniqueCertContext> IssuerCandidates(PCCERT_CONTEXT certificate, HCERTSTORE pool) {
    std::vector<UniqueCertContext> candidates;
    PCCERT_CONTEXT found = nullptr;
    while ((found = ::CertFindCertificateInStore(pool, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                 &certificate->pCertInfo->Issuer, found)) != nullptr) {
        // Compares issuer name and serial number. Without this skip a self-signed root would be
        // offered as its own issuer.
        if (::CertCompareCertificate(kEncoding, found->pCertInfo, certificate->pCertInfo)) continue;  // itself
        candidates.emplace_back(::CertDuplicateCertificateContext(found));
    }
    return candidates;
}

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::equal(a->pbCertEncoded, a->pbCertEncoded + a->cbCertEncoded, b->pbCertEncoded);
}

class Walk {
public:
    Walk(HCERTSTORE pool, const authenticode::SignerPins& pins, const FILETIME& at, const char* usageOid,
         LinkVerifier& verifier)
        : pool_(pool), pins_(pins), at_(at), usageOid_(usageOid), verifier_(verifier) {}

    WalkResult From(PCCERT_CONTEXT start) {
        WalkResult result;
        path_.emplace_back(::CertDuplicateCertificateContext(start));
        if (Step(start, 0, result)) {
            result.end = WalkEnd::kPinned;
            result.path = std::move(path_);
        } else {
            // A spent budget outranks any obstacle noted before, since ways may be left untried.
            result.end = verifier_.Exhausted() ? WalkEnd::kTooManyVerifications : firstObstacle_;
        }
        return result;
    }

private:
    // Why a way ended, the first one met; kNoPin when no way met another obstacle.
    void Note(WalkEnd obstacle) {
        if (firstObstacle_ == WalkEnd::kNoPin) firstObstacle_ = obstacle;
    }

    bool OnPath(PCCERT_CONTEXT certificate) const {
        return std::any_of(path_.begin(), path_.end(), [certificate](const UniqueCertContext& on) {
            return SameCertificate(on.Get(), certificate);
        });
    }

    // An issuer may sign certificates below it: the CA flag, the path length
    // (`depth` counts the signer too; the path length counts only the CAs
    // below this issuer), key usage and extended key usage.
    bool MaySignBelow(PCCERT_CONTEXT issuer, unsigned depth) {
        const std::optional<CERT_BASIC_CONSTRAINTS2_INFO> constraints = CaConstraints(issuer);
        const std::optional<BYTE> usage = KeyUsage(issuer);
        // `depth` is that of the certificate the issuer signed. A CA right above the leaf gets 0
        // and passes with path length 0; the CA above that gets 1 and needs a path length of at
        // least 1, or none. Missing basic constraints refuse, a missing key usage does not.
        if (!constraints || (constraints->fPathLenConstraint && depth > constraints->dwPathLenConstraint) ||
            (usage && !(*usage & CERT_KEY_CERT_SIGN_KEY_USAGE))) {
            Note(WalkEnd::kIssuerNotCa);
            return false;
        }
        // Only an explicit 0 refuses; an issuer without the extension (-1) passes.
        if (ExtendedUsage(issuer, usageOid_) == 0) {
            Note(WalkEnd::kIssuerUsage);
            return false;
        }
        return true;
    }

    // `depth`: how many certificates lie below this one on the way (path_ ends with it).
    bool Step(PCCERT_CONTEXT certificate, unsigned depth, WalkResult& result) {
        // Comes before the pin test, so a pinned key must be within bounds too. Issuers have
        // already passed this in Verify; for the start it is the first check.
        if (!HasStrongKey(certificate)) {
            Note(WalkEnd::kWeakKey);
            return false;
        }
        const PinKind pin = PinOf(certificate, pins_);
        if (pin == PinKind::kKey) return Reached(certificate, pin, result);  // the key is trusted, not its wrapper
        if (!ValidAt(certificate, at_)) {
            Note(WalkEnd::kNotValidAtTime);
            return false;
        }
        if (pin == PinKind::kCertificate) return Reached(certificate, pin, result);
        // Depths run from 0 to 7, so a way holds at most eight certificates, and the eighth may
        // still be the pin. No obstacle is noted here.
        if (depth + 1 >= kMaxDepth) return false;
        const std::vector<UniqueCertContext> candidates = IssuerCandidates(certificate, pool_);
        if (candidates.empty()) return false;
        // Asked after the search for issuers, so a root that has none ends as kNoPin, whatever
        // algorithm signed it.
        if (!SignedStrongly(certificate)) {
            Note(WalkEnd::kWeakSignatureAlgorithm);
            return false;
        }
        for (const UniqueCertContext& issuer : candidates) {
            if (OnPath(issuer.Get())) continue;  // no certificate twice on one way
            const LinkVerifier::Link link = verifier_.Verify(certificate, issuer.Get());
            if (link == LinkVerifier::Link::kOverBudget) return false;
            if (link == LinkVerifier::Link::kIssuerKeyOutOfBounds) {
                Note(WalkEnd::kWeakKey);
                continue;
            }
            if (link == LinkVerifier::Link::kNotIssuer) continue;  // same name, other key
            // A key pin vouches for the key as an issuer, whatever its certificate says.
            if (PinOf(issuer.Get(), pins_) != PinKind::kKey && !MaySignBelow(issuer.Get(), depth)) continue;
            // Pushed for the recursion and popped if it fails, so the next issuer starts from the
            // same way; on success the whole way stays for From to hand out.
            path_.emplace_back(::CertDuplicateCertificateContext(issuer.Get()));
            if (Step(issuer.Get(), depth + 1, result)) return true;
            path_.pop_back();
            if (verifier_.Exhausted()) return false;
        }
        return false;
    }

    bool Reached(PCCERT_CONTEXT certificate, PinKind pin, WalkResult& result) {
        // For a key pin too, this is the hash of the certificate that carries the key, not of the
        // key.
        result.pinnedSha256 = CertificateSha256(certificate);
        result.pinKind = pin;
        return true;
    }

    HCERTSTORE pool_;
    const authenticode::SignerPins& pins_;
    FILETIME at_;
    const char* usageOid_;
    LinkVerifier& verifier_;
    std::vector<UniqueCertContext> path_;
    WalkEnd firstObstacle_ = WalkEnd::kNoPin;
};

}  // namespace

bool LinkVerifier::Spend(unsigned cost) noexcept {
    // spent_ never exceeds the maximum, so the subtraction cannot wrap. With 250 spent, a cost of
    // 64 exceeds the 6 left: nothing is added, and from then on even a cost of 1 is refused.
    if (cost > kMaxVerifications - spent_) exhausted_ = true;
    if (exhausted_) return false;
    spent_ += cost;
    return true;
}

LinkVerifier::Link LinkVerifier::Verify(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
    const unsigned cost = VerificationCost(issuer);
    if (cost == 0) return Link::kIssuerKeyOutOfBounds;
    // Spent before the lookup, so a remembered link costs budget again, though no cryptography.
    if (!Spend(cost)) return Link::kOverBudget;
    // Keyed by hashes of the bytes, since the same certificate can arrive through different
    // contexts.
    auto key = std::make_pair(CertificateSha256(subject), CertificateSha256(issuer));
    auto known = known_.find(key);
    if (known == known_.end()) {
        const bool verified =
            ::CryptVerifyCertificateSignatureEx(0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                const_cast<CERT_CONTEXT*>(subject), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                const_cast<CERT_CONTEXT*>(issuer), 0, nullptr) != FALSE;
        known = known_.emplace(std::move(key), verified).first;
    }
    return known->second ? Link::kVerified : Link::kNotIssuer;
}

PinKind PinOf(PCCERT_CONTEXT certificate, const authenticode::SignerPins& pins) {
    const std::string certificateHash = CertificateSha256(certificate);
    const std::string keyHash = KeySha256(certificate);
    // The certificate pin wins when both match, which keeps the validity and issuer checks that a
    // key pin skips.
    if (pins.Contains(certificateHash)) return PinKind::kCertificate;
    if (pins.Contains(keyHash)) return PinKind::kKey;
    return PinKind::kNone;
}

bool AllowsLeafUsage(PCCERT_CONTEXT certificate, const char* usageOid) {
    const std::optional<BYTE> usage = KeyUsage(certificate);
    if (usage && !(*usage & CERT_DIGITAL_SIGNATURE_KEY_USAGE)) return false;
    // Stricter than for issuers: an absent extension (-1) refuses as well.
    return ExtendedUsage(certificate, usageOid) == 1;
}

WalkResult WalkToPin(PCCERT_CONTEXT start, HCERTSTORE pool, const authenticode::SignerPins& pins, const FILETIME& at,
                     const char* usageOid, LinkVerifier& verifier) {
    return Walk(pool, pins, at, usageOid, verifier).From(start);
}

std::set<std::string> TieUpward(const std::vector<PCCERT_CONTEXT>& from, HCERTSTORE carried, LinkVerifier& verifier) {
    std::set<std::string> tied;
    // Breadth first, each certificate once: at most one verification per
    // pair of carried certificates, and the budget bounds even that.
    std::deque<UniqueCertContext> open;
    for (PCCERT_CONTEXT certificate : from) {
        if (tied.insert(CertificateSha256(certificate)).second) {
            open.emplace_back(::CertDuplicateCertificateContext(certificate));
        }
    }
    while (!open.empty()) {
        const UniqueCertContext subject = std::move(open.front());
        open.pop_front();
        if (!SignedStrongly(subject.Get())) continue;  // a weak link ties nothing
        for (UniqueCertContext& issuer : IssuerCandidates(subject.Get(), carried)) {
            const std::string hash = CertificateSha256(issuer.Get());
            if (tied.count(hash) || !HasStrongKey(issuer.Get())) continue;
            const LinkVerifier::Link link = verifier.Verify(subject.Get(), issuer.Get());
            // The set may be incomplete here, so the caller has to ask Exhausted before relying on
            // it.
            if (link == LinkVerifier::Link::kOverBudget) return tied;
            if (link != LinkVerifier::Link::kVerified) continue;
            // Tied before it is queued, so a loop of issuers ends. With leaf, CA, root and a stray
            // carried and only the leaf in `from`, the set gets three hashes and AllTied then
            // finds the stray.
            tied.insert(hash);
            open.push_back(std::move(issuer));
        }
    }
    return tied;
}

bool AllTied(HCERTSTORE carried, const std::set<std::string>& tied) {
    PCCERT_CONTEXT certificate = nullptr;
    // Each call frees the context passed in, so only the early return has to free its own. An
    // empty store gives true.
    while ((certificate = ::CertEnumCertificatesInStore(carried, certificate)) != nullptr) {
        if (!tied.count(CertificateSha256(certificate))) {
            ::CertFreeCertificateContext(certificate);
            return false;
        }
    }
    return true;
}

}  // namespace dravenor::sys
