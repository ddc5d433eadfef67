#include "authenticode/detached_signature.h"

#include "authenticode/signed_data.h"

namespace dravenor::authenticode {
namespace {

constexpr char kDataOid[] = "1.2.840.113549.1.7.1";
constexpr std::uint8_t kContext0 = 0xA0;  // [0] constructed: content, certificates, signed attributes
constexpr std::uint8_t kContext1 = 0xA1;  // [1] constructed: crls, unsigned attributes

std::optional<std::string> ObjectId(der::Reader& reader) {
    const auto oid = reader.Next(der::kObjectId);
    if (!oid) return std::nullopt;
    return der::DottedObjectId(oid->value);
}

std::optional<std::string> Algorithm(der::Reader& reader) {
    const auto algorithm = reader.Next(der::kSequence);
    if (!algorithm) return std::nullopt;
    der::Reader inner(algorithm->value);
    return ObjectId(inner);
}

// The one messageDigest of the signed attributes: a second one could say
// something else than the one CryptoAPI reads.
std::optional<der::Bytes> MessageDigest(der::Bytes attributes) {
    std::optional<der::Bytes> digest;
    der::Reader each(attributes);
    while (!each.AtEnd()) {
        const auto attribute = each.Next(der::kSequence);
        if (!attribute) return std::nullopt;
        der::Reader fields(attribute->value);
        const auto type = ObjectId(fields);
        const auto values = fields.Next(der::kSet);
        if (!type || !values || !fields.AtEnd()) return std::nullopt;
        if (*type != signed_data::kMessageDigestOid) continue;
        der::Reader value(values->value);
        const auto octets = value.Next(der::kOctetString);
        if (digest || !octets || !value.AtEnd()) return std::nullopt;
        digest = octets->value;
    }
    return digest;
}

std::optional<DetachedSignature> Signer(der::Bytes signerInfo) {
    der::Reader fields(signerInfo);
    if (!fields.Next(der::kInteger) || !fields.Next()) return std::nullopt;  // version, signer identifier
    auto digestAlgorithm = Algorithm(fields);
    const auto signedAttributes = fields.Next(kContext0);
    if (!digestAlgorithm || !signedAttributes) return std::nullopt;
    const auto digest = MessageDigest(signedAttributes->value);
    // Signature algorithm and value; then nothing (an unsigned attribute is
    // bytes nobody signed).
    if (!digest || !Algorithm(fields) || !fields.Next(der::kOctetString) || !fields.AtEnd()) return std::nullopt;
    return DetachedSignature{std::move(*digestAlgorithm), *digest};
}

std::optional<DetachedSignature> Parse(der::Bytes contentInfo) {
    const auto outer = der::Whole(contentInfo, der::kSequence);
    if (!outer) return std::nullopt;
    der::Reader info(outer->value);
    const auto type = ObjectId(info);
    const auto explicitContent = info.Next(kContext0);
    if (!type || *type != signed_data::kSignedDataOid || !explicitContent || !info.AtEnd()) return std::nullopt;
    const auto body = der::Whole(explicitContent->value, der::kSequence);
    if (!body) return std::nullopt;

    der::Reader fields(body->value);
    if (!fields.Next(der::kInteger) || !fields.Next(der::kSet)) return std::nullopt;  // version, digest algorithms
    const auto encapsulated = fields.Next(der::kSequence);
    if (!encapsulated) return std::nullopt;
    der::Reader content(encapsulated->value);
    const auto contentType = ObjectId(content);
    // Detached: the content type alone, the signed bytes are the file's.
    if (!contentType || *contentType != kDataOid || !content.AtEnd()) return std::nullopt;
    fields.Next(kContext0);                           // certificates
    if (fields.Next(kContext1)) return std::nullopt;  // revocation lists
    const auto signers = fields.Next(der::kSet);
    if (!signers || !fields.AtEnd()) return std::nullopt;
    der::Reader each(signers->value);
    const auto signer = each.Next(der::kSequence);
    if (!signer || !each.AtEnd()) return std::nullopt;  // exactly one signer
    return Signer(signer->value);
}

}  // namespace

std::optional<DetachedSignature> ParseDetachedSignature(der::Bytes contentInfo) noexcept try {
    return Parse(contentInfo);
} catch (...) {
    return std::nullopt;  // out of memory while parsing: refused, never passed
}

}  // namespace dravenor::authenticode
