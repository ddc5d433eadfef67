#pragma once
// The certificate floor (authenticode/certificate_strength.h) for the
// certificates CryptoAPI hands the signature check.
#include "authenticode/certificate_strength.h"
#include "sys/crypto_handles.h"

namespace dravenor::sys {

inline authenticode::der::Bytes EncodedCertificate(PCCERT_CONTEXT certificate) noexcept {
    return authenticode::der::Bytes(certificate->pbCertEncoded, certificate->cbCertEncoded);
}

// Signed with SHA-256 or stronger by RSA, RSA-PSS or ECDSA, inside and beside the signed part.
inline bool SignedStrongly(PCCERT_CONTEXT certificate) noexcept {
    return authenticode::CertificateSignedStrongly(EncodedCertificate(certificate));
}

// What one verification with the certificate's key costs (authenticode/key_bounds.h); 0 when out of bounds.
inline unsigned VerificationCost(PCCERT_CONTEXT certificate) noexcept {
    return authenticode::CertificateKeyCost(EncodedCertificate(certificate));
}

// The key is within the bounds of authenticode/key_bounds.h. Asked before
// any verification is made with the key.
inline bool HasStrongKey(PCCERT_CONTEXT certificate) noexcept { return VerificationCost(certificate) != 0; }

// Every certificate a signed message carries has a key within those bounds.
inline bool AllKeysWithinBounds(HCERTSTORE store) noexcept {
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        if (!HasStrongKey(certificate)) {
            ::CertFreeCertificateContext(certificate);
            return false;
        }
    }
    return true;
}

}  // namespace dravenor::sys
