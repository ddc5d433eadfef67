/*
 * Searches upwards from a certificate, issuer by issuer, for one that matches a pin. WalkToPin
 * starts a Walk, whose Step checks one certificate, collects issuers by name from the pool, tests
 * each link and calls itself for the issuers that pass. A dead end falls back to the next
 * candidate, and the first pin reached ends the search. If none is reached, the result gives the
 * first obstacle noted on the way.
 */
#include "sys/certificate_walk.h"

#include <cstring>

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Far deeper than any real code-signing chain; it also ends loops of
// cross-signed CAs.
constexpr unsigned kMaxDepth = 8;

// High four bits first, so the byte 0xA7 becomes "a7" and a 32-byte hash becomes 64 characters.
std::string Hex(const BYTE* data, DWORD size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

std::string Sha256Hex(const BYTE* data, DWORD size) {
    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    if (!::CryptHashCertificate2(L"SHA256", 0, nullptr, data, size, hash, &hashSize) || hashSize != sizeof hash) {
        return {};
    }
    return Hex(hash, hashSize);
}

std::string PublicKeySha256(PCCERT_CONTEXT certificate) {
    CERT_PUBLIC_KEY_INFO* key = &certificate->pCertInfo->SubjectPublicKeyInfo;
    DWORD size = 0;
    if (!::CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, key, nullptr, &size)) return {};
    std::vector<BYTE> encoded(size);
    if (!::CryptEncodeObject(kEncoding, X509_PUBLIC_KEY_INFO, key, encoded.data(), &size)) return {};
    return Sha256Hex(encoded.data(), size);
}

// CertVerifyTimeValidity returns 0 inside the period, -1 before it and 1 after it. It takes a
// non-const pointer, hence the copy.
bool ValidAt(PCCERT_CONTEXT certificate, const FILETIME& at) {
    FILETIME time = at;
    return ::CertVerifyTimeValidity(&time, certificate->pCertInfo) == 0;
}

// The basic constraints of a CA, when the certificate has them and says CA.
bool CaConstraints(PCCERT_CONTEXT certificate, CERT_BASIC_CONSTRAINTS2_INFO& out) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        ::CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
    // Without the extension a certificate does not count as a CA.
    if (!extension) return false;
    DWORD size = sizeof out;
    if (!::CryptDecodeObject(kEncoding, X509_BASIC_CONSTRAINTS2, extension->Value.pbData, extension->Value.cbData, 0,
                             &out, &size)) {
        return false;
    }
    return out.fCA != FALSE;
}

// The key usage bits (first byte), or nothing when the extension is absent.
bool KeyUsage(PCCERT_CONTEXT certificate, BYTE& bits) {
    bits = 0;
    return ::CertGetIntendedKeyUsage(kEncoding, certificate->pCertInfo, &bits, 1) != FALSE;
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
    // An empty list has two meanings, told apart by the last error: no extension at all, or one
    // that allows nothing. The second skips the loop and gives 0.
    if (usage->cUsageIdentifier == 0 && ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return -1;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* allowed = usage->rgpszUsageIdentifier[i];
        if (std::strcmp(allowed, usageOid) == 0 || std::strcmp(allowed, szOID_ANY_ENHANCED_KEY_USAGE) == 0) return 1;
    }
    return 0;
}

// Matches by name only, so the caller must still check the signature. Each find call frees the
// context passed in as the previous one; a candidate therefore needs its own duplicate to outlive
// the loop.
std::vector<UniqueCertContext> IssuerCandidates(PCCERT_CONTEXT certificate, HCERTSTORE pool) {
    std::vector<UniqueCertContext> candidates;
    PCCERT_CONTEXT found = nullptr;
    while ((found = ::CertFindCertificateInStore(pool, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                 &certificate->pCertInfo->Issuer, found)) != nullptr) {
        if (::CertCompareCertificate(kEncoding, found->pCertInfo, certificate->pCertInfo)) continue;  // itself
        candidates.emplace_back(::CertDuplicateCertificateContext(found));
    }
    return candidates;
}

// Serves one walk: the first obstacle stays set, and the pool and pins are borrowed, so they must
// outlive the object.
class Walk {
public:
    Walk(HCERTSTORE pool, const std::vector<std::string>& pins, const FILETIME& at, const char* usageOid)
        : pool_(pool), pins_(pins), at_(at), usageOid_(usageOid) {}

    WalkResult From(PCCERT_CONTEXT start) {
        WalkResult result;
        if (Step(start, 0, result)) {
            result.end = WalkEnd::kPinned;
        } else {
            // Obstacles count only here; when another way reaches a pin, those noted earlier are
            // dropped.
            result.end = firstObstacle_;
        }
        return result;
    }

private:
    // Why a way ended, the first one met; kNoPin when no way met another obstacle.
    void Note(WalkEnd obstacle) {
        if (firstObstacle_ == WalkEnd::kNoPin) firstObstacle_ = obstacle;
    }

    // `depth`: how many certificates lie below this one on the way.
    bool Step(PCCERT_CONTEXT certificate, unsigned depth, WalkResult& result) {
        // Comes before the pin test, so a pinned certificate outside its validity period does not
        // end the walk with success.
        if (!ValidAt(certificate, at_)) {
            Note(WalkEnd::kNotValidAtTime);
            return false;
        }
        if (IsPinned(certificate, pins_)) {
            // This is the certificate's hash even when the pin that matched names its key.
            result.pinnedSha256 = CertificateSha256(certificate);
            return true;
        }
        // The start has depth 0, so depth 7 is the last one examined: eight certificates in all.
        // That last one may still match a pin, as the test above comes first.
        if (depth + 1 >= kMaxDepth) return false;
        for (const UniqueCertContext& issuer : IssuerCandidates(certificate, pool_)) {
            if (!::CryptVerifyCertificateSignatureEx(
                    0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT*>(certificate),
                    CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(issuer.Get()), 0, nullptr)) {
                continue;  // same name, other key: not this certificate's issuer
            }
            // A pinned issuer must pass these checks too, as its pin is only looked at in the next
            // Step. With a path length of 0 an issuer may sign the start (0 > 0 is false) but not
            // a CA directly above it (1 > 0). An issuer without a key usage extension is accepted.
            CERT_BASIC_CONSTRAINTS2_INFO constraints{};
            BYTE usage = 0;
            // depth counts the signer too; the path length counts only the CAs below this issuer.
            if (!CaConstraints(issuer.Get(), constraints) ||
                (constraints.fPathLenConstraint && depth > constraints.dwPathLenConstraint) ||
                (KeyUsage(issuer.Get(), usage) && !(usage & CERT_KEY_CERT_SIGN_KEY_USAGE))) {
                Note(WalkEnd::kIssuerNotCa);
                continue;
            }
            // Only an explicit 0 refuses; an issuer without the extension gives -1 and passes.
            if (ExtendedUsage(issuer.Get(), usageOid_) == 0) {
                Note(WalkEnd::kIssuerUsage);
                continue;
            }
            if (Step(issuer.Get(), depth + 1, result)) return true;
        }
        return false;
    }

    HCERTSTORE pool_;
    const std::vector<std::string>& pins_;
    FILETIME at_;
    const char* usageOid_;
    WalkEnd firstObstacle_ = WalkEnd::kNoPin;
};

}  // namespace

// Covers the whole encoding, signature included, so a certificate reissued for the same key gets
// another hash; only a pin on the key matches both.
std::string CertificateSha256(PCCERT_CONTEXT certificate) {
    return Sha256Hex(certificate->pbCertEncoded, certificate->cbCertEncoded);
}

// The comparison is exact, so a pin in upper-case hex never matches. The empty checks keep a
// failed hash from matching an empty pin.
bool IsPinned(PCCERT_CONTEXT certificate, const std::vector<std::string>& pins) {
    const std::string certificateHash = CertificateSha256(certificate);
    const std::string keyHash = PublicKeySha256(certificate);
    for (const std::string& pin : pins) {
        if ((!certificateHash.empty() && pin == certificateHash) || (!keyHash.empty() && pin == keyHash)) return true;
    }
    return false;
}

// Stricter than the issuer check: here a missing extended key usage, -1, is refused as well as 0.
// A missing key usage is accepted.
bool AllowsLeafUsage(PCCERT_CONTEXT certificate, const char* usageOid) {
    BYTE usage = 0;
    if (KeyUsage(certificate, usage) && !(usage & CERT_DIGITAL_SIGNATURE_KEY_USAGE)) return false;
    return ExtendedUsage(certificate, usageOid) == 1;
}

WalkResult WalkToPin(PCCERT_CONTEXT start, HCERTSTORE pool, const std::vector<std::string>& pins, const FILETIME& at,
                     const char* usageOid) {
    return Walk(pool, pins, at, usageOid).From(start);
}

}  // namespace dravenor::sys
