/*
 * Computes the SHA-256 names of a certificate and of its public key as hex text. Both public
 * functions hand DER bytes to one hashing helper, and a CryptoAPI failure on the way comes out as
 * an empty string.
 */
#include "sys/certificate_hash.h"

#include <vector>

namespace dravenor::sys {
namespace {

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

}  // namespace

std::string CertificateSha256(PCCERT_CONTEXT certificate) {
    return Sha256Hex(certificate->pbCertEncoded, certificate->cbCertEncoded);
}

std::string KeySha256(PCCERT_CONTEXT certificate) {
    CERT_PUBLIC_KEY_INFO* key = &certificate->pCertInfo->SubjectPublicKeyInfo;
    DWORD size = 0;
    // The first call only asks for the size. The key is encoded again because the decoded
    // certificate holds it as a structure, not as DER.
    if (!::CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, nullptr, &size)) return {};
    std::vector<BYTE> encoded(size);
    if (!::CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, key, encoded.data(), &size)) return {};
    return Sha256Hex(encoded.data(), size);
}

}  // namespace dravenor::sys
