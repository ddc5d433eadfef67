#include "authenticode/certificate_strength.h"

#include <optional>
#include <string>
#include <string_view>

#include "authenticode/key_bounds.h"

namespace dravenor::authenticode {
namespace {

constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kExplicitVersion = 0xA0;

constexpr std::string_view kStrongHashes[] = {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.2",
                                              "2.16.840.1.101.3.4.2.3"};
constexpr std::string_view kStrongSignatures[] = {
    "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",  // sha256/384/512 with RSA
    "1.2.840.10045.4.3.2",   "1.2.840.10045.4.3.3",   "1.2.840.10045.4.3.4",    // ECDSA with sha256/384/512
};
constexpr std::string_view kRsaPss = "1.2.840.113549.1.1.10";

template <std::size_t N>
bool OneOf(std::string_view oid, const std::string_view (&list)[N]) {
    for (const std::string_view entry : list) {
        if (oid == entry) return true;
    }
    return false;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
struct Algorithm {
    std::string oid;
    der::Bytes parameters;  // the whole element; empty when absent
};

std::optional<Algorithm> ReadAlgorithm(const der::Element& element) {
    if (element.tag != der::kSequence) return std::nullopt;
    der::Reader fields(element.value);
    const auto oid = fields.Next(der::kObjectId);
    if (!oid) return std::nullopt;
    auto dotted = der::DottedObjectId(oid->value);
    if (!dotted) return std::nullopt;
    Algorithm algorithm{std::move(*dotted), {}};
    if (!fields.AtEnd()) {
        const auto parameters = fields.Next();
        if (!parameters || !fields.AtEnd()) return std::nullopt;
        algorithm.parameters = parameters->whole;
    }
    return algorithm;
}

// The parts of a certificate the floor reads.
struct Parts {
    der::Element signedAlgorithm;  // tbsCertificate.signature
    der::Element subjectKey;       // tbsCertificate.subjectPublicKeyInfo
    der::Element outerAlgorithm;   // Certificate.signatureAlgorithm
};

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
// TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature,
//                               issuer, validity, subject, subjectPublicKeyInfo, ... }
std::optional<Parts> ReadParts(der::Bytes certificate) {
    const auto whole = der::Whole(certificate, der::kSequence);
    if (!whole) return std::nullopt;
    der::Reader outer(whole->value);
    const auto tbs = outer.Next(der::kSequence);
    const auto outerAlgorithm = outer.Next(der::kSequence);
    if (!tbs || !outerAlgorithm || !outer.Next(kBitString) || !outer.AtEnd()) return std::nullopt;
    der::Reader fields(tbs->value);
    fields.Next(kExplicitVersion);
    const auto serial = fields.Next(der::kInteger);
    const auto signedAlgorithm = fields.Next(der::kSequence);
    const auto issuer = fields.Next(der::kSequence);
    const auto validity = fields.Next(der::kSequence);
    const auto subject = fields.Next(der::kSequence);
    const auto subjectKey = fields.Next(der::kSequence);
    if (!serial || !signedAlgorithm || !issuer || !validity || !subject || !subjectKey) return std::nullopt;
    return Parts{*signedAlgorithm, *subjectKey, *outerAlgorithm};
}

// RSASSA-PSS-params ::= SEQUENCE { hashAlgorithm [0] AlgorithmIdentifier DEFAULT sha1, ... }:
// strong only when the hash is named and is SHA-2 (the mask function follows
// the same hash in every signer we know; its hash is checked the same way).
bool StrongPssParameters(der::Bytes parameters) {
    const auto sequence = der::Whole(parameters, der::kSequence);
    if (!sequence) return false;
    der::Reader fields(sequence->value);
    const auto hash = fields.Next(0xA0);
    if (!hash) return false;  // absent: SHA-1
    const auto algorithm = der::Whole(hash->value, der::kSequence);
    if (!algorithm) return false;
    const auto named = ReadAlgorithm(*algorithm);
    return named && OneOf(named->oid, kStrongHashes);
}

bool StrongAlgorithm(const der::Element& element) {
    const auto algorithm = ReadAlgorithm(element);
    if (!algorithm) return false;
    if (OneOf(algorithm->oid, kStrongSignatures)) return true;
    return algorithm->oid == kRsaPss && StrongPssParameters(algorithm->parameters);
}

}  // namespace

bool CertificateSignedStrongly(der::Bytes certificate) noexcept try {
    const auto parts = ReadParts(certificate);
    // The algorithm beside the signature (outside the signed part) is what a
    // verifier is told to use: it must be as strong as the signed one.
    return parts && StrongAlgorithm(parts->signedAlgorithm) && StrongAlgorithm(parts->outerAlgorithm);
} catch (...) {
    return false;
}

unsigned CertificateKeyCost(der::Bytes certificate) noexcept try {
    const auto parts = ReadParts(certificate);
    if (!parts) return 0;
    // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
    der::Reader fields(parts->subjectKey.value);
    const auto algorithmElement = fields.Next(der::kSequence);
    const auto key = fields.Next(kBitString);
    if (!algorithmElement || !key || !fields.AtEnd()) return 0;
    const auto algorithm = ReadAlgorithm(*algorithmElement);
    // A key is whole octets: its unused-bits count is 0.
    if (!algorithm || key->value.empty() || key->value[0] != 0) return 0;
    return VerificationCost(algorithm->oid, algorithm->parameters, key->value.subspan(1));
} catch (...) {
    return 0;
}

}  // namespace dravenor::authenticode
