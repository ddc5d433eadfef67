/*
 * Judges a certificate by the algorithms it names and by its public key; no signature is verified
 * here. SignedStrongly puts both places that name the signature algorithm through StrongAlgorithm,
 * which reads the parameters only for RSA-PSS. The key is rated separately by VerificationCost,
 * where 0 stands for a key that is not accepted. Data that is missing or cannot be decoded counts
 * as not strong.
 */
#include "signature_check/certificate_strength.h"

#include <cstring>
#include <vector>

#include "authenticode/der_reader.h"
#include "authenticode/key_bounds.h"

namespace dravenor::sys {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

constexpr const char* kStrongHashes[] = {szOID_NIST_sha256, szOID_NIST_sha384, szOID_NIST_sha512};
constexpr const char* kStrongSignatures[] = {
    szOID_RSA_SHA256RSA, szOID_RSA_SHA384RSA, szOID_RSA_SHA512RSA,
    szOID_ECDSA_SHA256,  szOID_ECDSA_SHA384,  szOID_ECDSA_SHA512,
};
// Kept out of kStrongSignatures because this identifier names no hash: the parameters do, so they
// must be read as well.
constexpr char kRsaPss[] = "1.2.840.113549.1.1.10";

template <std::size_t N>
bool OneOf(const char* oid, const char* const (&list)[N]) {
    // strcmp must not be given a null pointer; a missing identifier matches nothing.
    if (!oid) return false;
    for (const char* entry : list) {
        if (std::strcmp(oid, entry) == 0) return true;
    }
    return false;
}

authenticode::der::Bytes View(const CRYPT_OBJID_BLOB& blob) {
    return authenticode::der::Bytes(blob.pbData, blob.cbData);
}

// RSASSA-PSS-params ::= SEQUENCE { hashAlgorithm [0] AlgorithmIdentifier DEFAULT sha1, ... }:
// strong only when the hash is named and is SHA-2 (the mask function follows
// the same hash in every signer we know; its hash is checked the same way).
bool StrongPssParameters(authenticode::der::Bytes parameters) {
    const auto sequence = authenticode::der::Whole(parameters, authenticode::der::kSequence);
    if (!sequence) return false;
    authenticode::der::Reader fields(sequence->value);
    // 0xA0 is the DER tag of a constructed, context-specific field number 0, the [0] above.
    const auto hash = fields.Next(0xA0);
    if (!hash) return false;  // absent: SHA-1
    const auto algorithm = authenticode::der::Whole(hash->value, authenticode::der::kSequence);
    if (!algorithm) return false;
    const auto oid = authenticode::der::Reader(algorithm->value).Next(authenticode::der::kObjectId);
    if (!oid) return false;
    const auto dotted = authenticode::der::DottedObjectId(oid->value);
    // SHA-256 arrives as 2.16.840.1.101.3.4.2.1 and matches the first entry; SHA-1, 1.3.14.3.2.26,
    // matches none.
    return dotted && OneOf(dotted->c_str(), kStrongHashes);
}

bool StrongAlgorithm(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
    if (OneOf(algorithm.pszObjId, kStrongSignatures)) return true;
    return algorithm.pszObjId && std::strcmp(algorithm.pszObjId, kRsaPss) == 0 &&
           StrongPssParameters(View(algorithm.Parameters));
}

// The algorithm beside the signature (outside the signed part): what a
// verifier is told to use. It must agree with the signed one.
bool OuterAlgorithmStrong(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    // The first call, with no buffer, only asks for the size; the second decodes.
    if (!::CryptDecodeObject(kEncoding, X509_CERT, certificate->pbCertEncoded, certificate->cbCertEncoded,
                             CRYPT_DECODE_NOCOPY_FLAG, nullptr, &size)) {
        return false;
    }
    std::vector<BYTE> buffer(size);
    if (!::CryptDecodeObject(kEncoding, X509_CERT, certificate->pbCertEncoded, certificate->cbCertEncoded,
                             CRYPT_DECODE_NOCOPY_FLAG, buffer.data(), &size)) {
        return false;
    }
    // The decoded structure lies in the buffer and, with the no-copy flag, may point into the
    // certificate's encoded bytes, so it is used before either goes away.
    const auto* signedContent = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(buffer.data());
    return StrongAlgorithm(signedContent->SignatureAlgorithm);
}

}  // namespace

bool SignedStrongly(PCCERT_CONTEXT certificate) {
    // A certificate that names SHA-256 in its signed part but SHA-1 beside the signature is
    // refused.
    return StrongAlgorithm(certificate->pCertInfo->SignatureAlgorithm) && OuterAlgorithmStrong(certificate);
}

bool HasStrongKey(PCCERT_CONTEXT certificate) { return VerificationCost(certificate) != 0; }

unsigned VerificationCost(PCCERT_CONTEXT certificate) {
    const CERT_PUBLIC_KEY_INFO& key = certificate->pCertInfo->SubjectPublicKeyInfo;
    // Without a key algorithm the cost is 0, so HasStrongKey answers false.
    if (!key.Algorithm.pszObjId) return 0;
    return authenticode::VerificationCost(key.Algorithm.pszObjId, View(key.Algorithm.Parameters),
                                          authenticode::der::Bytes(key.PublicKey.pbData, key.PublicKey.cbData));
}

}  // namespace dravenor::sys
