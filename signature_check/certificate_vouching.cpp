/*
 * Works out, round by round, whether a set of certificates traces back to pins or the ROOT store.
 * The required certificates and, by name, their issuers from the pool are first gathered into one
 * list. Rounds then spread trust along verified links both ways: from a trusted key down to what
 * it signed, and from a vouched-for certificate up to the key that signed it. Trust is only ever
 * added, so the rounds end. Signature checks spend from the caller's LinkVerifier, and a spent
 * budget makes the answer false.
 */
#include "signature_check/certificate_vouching.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "signature_check/certificate_strength.h"

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

bool Holds(HCERTSTORE store, PCCERT_CONTEXT certificate) {
    if (!store) return false;
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, certificate, nullptr);
    if (!found) return false;
    ::CertFreeCertificateContext(found);
    return true;
}

struct Known {
    UniqueCertContext certificate;
    std::string key;  // SHA-256 of its SubjectPublicKeyInfo
    bool vouched = false;
    std::vector<std::size_t> issuers;  // those known whose subject is its issuer (itself too, when self-issued)
};

class Vouching {
public:
    Vouching(HCERTSTORE pool, HCERTSTORE root, const authenticode::SignerPins& pins, LinkVerifier& verifier)
        : pool_(pool), root_(root), pins_(pins), verifier_(verifier) {}

    bool AllVouchedFor(const std::vector<PCCERT_CONTEXT>& required) {
        std::vector<std::size_t> wanted;
        for (PCCERT_CONTEXT certificate : required) wanted.push_back(Add(certificate));
        // Every issuer by name that the pool holds: its key may be the one that signed.
        for (std::size_t i = 0; i < known_.size(); ++i) {
            PCCERT_CONTEXT found = nullptr;
            // A copy of the blob, whose bytes belong to the context the entry keeps alive; they
            // stay put when Add grows known_ and moves the entry. For the same reason Add finishes
            // before known_[i] is touched again.
            const CERT_NAME_BLOB issuer = known_[i].certificate.Get()->pCertInfo->Issuer;
            // The find frees the context passed back in, so Add keeps a duplicate. known_ grows
            // under the outer loop, which thus goes on to the issuers of issuers.
            while (pool_ && (found = ::CertFindCertificateInStore(pool_, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &issuer,
                                                                  found)) != nullptr) {
                const std::size_t candidate = Add(found);
                known_[i].issuers.push_back(candidate);
            }
            // A self-issued certificate may be missing from the pool; listing it as its own issuer
            // lets a pinned key vouch for it through its own signature.
            if (::CertCompareCertificateName(kEncoding, &known_[i].certificate.Get()->pCertInfo->Issuer,
                                             &known_[i].certificate.Get()->pCertInfo->Subject)) {
                known_[i].issuers.push_back(i);
            }
        }
        // With leaf 0, CA 1 and root 2 in ROOT, round one vouches for 1 through the root's key,
        // round two for 0 through the key of 1, and round three changes nothing.
        for (bool changed = true; changed && !verifier_.Exhausted();) changed = Step();
        for (std::size_t i : wanted) {
            if (!known_[i].vouched) return false;
        }
        // A spent budget refuses even when every wanted certificate is vouched for.
        return !verifier_.Exhausted();
    }

private:
    std::size_t Add(PCCERT_CONTEXT certificate) {
        const std::string hash = CertificateSha256(certificate);
        if (const auto at = index_.find(hash); at != index_.end()) return at->second;
        Known entry{
            UniqueCertContext(::CertDuplicateCertificateContext(certificate)), KeySha256(certificate), false, {}};
        // A key pin trusts the key only; the certificate around it still needs a signature by a
        // trusted key.
        if (pins_.Contains(entry.key)) trusted_.insert(entry.key);
        if (pins_.Contains(hash) || Holds(root_, certificate)) {
            entry.vouched = true;
            trusted_.insert(entry.key);
        }
        known_.push_back(std::move(entry));
        index_.emplace(hash, known_.size() - 1);
        return known_.size() - 1;
    }

    // Whether `issuer`'s key made `subject`'s signature, by a strong link; each pair verified once.
    bool Signed(std::size_t subject, std::size_t issuer) {
        const auto pair = std::make_pair(subject, issuer);
        if (const auto at = links_.find(pair); at != links_.end()) return at->second;
        // The algorithm is asked first, so a weak signature spends no budget. The result is kept
        // in links_ because Verify charges even for a link it remembers, and later rounds ask
        // about the same pair.
        const bool verified = SignedStrongly(known_[subject].certificate.Get()) &&
                              verifier_.Verify(known_[subject].certificate.Get(), known_[issuer].certificate.Get()) ==
                                  LinkVerifier::Link::kVerified;
        links_.emplace(pair, verified);
        return verified;
    }

    // One round of both rules; whether anything changed.
    bool Step() {
        bool changed = false;
        for (std::size_t subject = 0; subject < known_.size(); ++subject) {
            for (std::size_t issuer : known_[subject].issuers) {
                if (verifier_.Exhausted()) return false;
                const bool issuerTrusted = trusted_.count(known_[issuer].key) != 0;
                // Signed comes last in both conditions, so a link is verified only where it would
                // add something.
                if (!known_[subject].vouched && issuerTrusted && Signed(subject, issuer)) {
                    // A trusted key signed it: its bytes are vouched for, and so is its key.
                    known_[subject].vouched = true;
                    trusted_.insert(known_[subject].key);
                    changed = true;
                } else if (known_[subject].vouched && !issuerTrusted && Signed(subject, issuer)) {
                    // The key that made a vouched-for certificate's signature is its true issuer's.
                    trusted_.insert(known_[issuer].key);
                    changed = true;
                }
            }
        }
        return changed;
    }

    HCERTSTORE pool_;
    HCERTSTORE root_;
    const authenticode::SignerPins& pins_;
    LinkVerifier& verifier_;
    std::vector<Known> known_;
    // Maps a certificate's SHA-256 to its position in known_; entries are never removed, so
    // positions hold.
    std::map<std::string, std::size_t> index_;
    std::set<std::string> trusted_;
    std::map<std::pair<std::size_t, std::size_t>, bool> links_;
};

}  // namespace

bool AllVouchedFor(const std::vector<PCCERT_CONTEXT>& required, HCERTSTORE pool, HCERTSTORE root,
                   const authenticode::SignerPins& pins, LinkVerifier& verifier) {
    return Vouching(pool, root, pins, verifier).AllVouchedFor(required);
}

bool AnyIn(const std::vector<PCCERT_CONTEXT>& certificates, HCERTSTORE store) {
    for (PCCERT_CONTEXT certificate : certificates) {
        if (Holds(store, certificate)) return true;
    }
    return false;
}

}  // namespace dravenor::sys
