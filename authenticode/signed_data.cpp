/*
 * Walks the DER of a PKCS #7 SignedData front to back and pulls out the fields to compare, without
 * verifying any signature. Parse reads the outer structure and hands the first SignerInfo to
 * ReadSigner, which fills the same SignedData. The two attribute checks start from that result and
 * call Parse again on the values of nested signatures and time-stamp tokens. ParseIndirectData and
 * ParseTimeStampInfo decode the content that Parse leaves as one element. Optional fields are
 * tried by tag, so reads must follow the encoded order and a failed Next must leave the reader in
 * place.
 */
#include "authenticode/signed_data.h"

namespace dravenor::authenticode::signed_data {
namespace {

// Also the tag of a signer's signed attributes: position in the structure, not the byte, tells
// these fields apart.
constexpr std::uint8_t kContext0 = 0xA0;  // [0] constructed (explicit content, certificates)
constexpr std::uint8_t kContext1 = 0xA1;  // [1] constructed (crls, unsigned attributes)

std::optional<std::string> ReadObjectId(der::Reader& reader) {
    const auto oid = reader.Next(der::kObjectId);
    if (!oid) return std::nullopt;
    return der::DottedObjectId(oid->value);
}

// AlgorithmIdentifier { OID, parameters OPTIONAL }: the OID.
std::optional<std::string> ReadAlgorithm(der::Reader& reader) {
    const auto algorithm = reader.Next(der::kSequence);
    if (!algorithm) return std::nullopt;
    // A separate reader over the contents: the caller's reader is already past the whole
    // algorithm, so parameters, absent or NULL, need no handling.
    der::Reader inner(algorithm->value);
    return ReadObjectId(inner);
}

// An empty set gives an empty list; one malformed attribute or value fails the whole set.
std::optional<std::vector<Attribute>> ReadAttributes(der::Bytes set) {
    std::vector<Attribute> attributes;
    der::Reader reader(set);
    while (!reader.AtEnd()) {
        const auto attribute = reader.Next(der::kSequence);
        if (!attribute) return std::nullopt;
        der::Reader fields(attribute->value);
        auto type = ReadObjectId(fields);
        const auto values = fields.Next(der::kSet);
        if (!type || !values) return std::nullopt;
        Attribute parsed{std::move(*type), {}};
        der::Reader each(values->value);
        while (!each.AtEnd()) {
            const auto value = each.Next();
            if (!value) return std::nullopt;
            parsed.values.push_back(value->whole);
        }
        attributes.push_back(std::move(parsed));
    }
    return attributes;
}

// Fills `out` as it goes, so after false it is half written and must be dropped, as Parse does.
// Without signed attributes, or without a messageDigest among them, it still succeeds and leaves
// messageDigest unset.
bool ReadSigner(der::Bytes signerInfo, SignedData& out) {
    der::Reader fields(signerInfo);
    if (!fields.Next(der::kInteger) || !fields.Next()) return false;  // version, signer identifier
    auto digest = ReadAlgorithm(fields);
    if (!digest) return false;
    out.digestAlgorithm = std::move(*digest);
    if (const auto signedAttributes = fields.Next(kContext0)) {
        const auto attributes = ReadAttributes(signedAttributes->value);
        if (!attributes) return false;
        for (const Attribute& attribute : *attributes) {
            if (attribute.type != kMessageDigestOid) continue;
            // Exactly one messageDigest with one value: a second could say something else.
            if (out.messageDigest || attribute.values.size() != 1) return false;
            // Values are kept as whole DER, so the OCTET STRING header comes off here: for
            // SHA-256, 34 bytes (04 20, then the hash) become the 32 to compare.
            const auto octets = der::Whole(attribute.values[0], der::kOctetString);
            if (!octets) return false;
            out.messageDigest = octets->value;
        }
    }
    if (!ReadAlgorithm(fields)) return false;
    const auto signature = fields.Next(der::kOctetString);
    if (!signature) return false;
    out.encryptedDigest = signature->value;
    if (const auto unsignedAttributes = fields.Next(kContext1)) {
        auto attributes = ReadAttributes(unsignedAttributes->value);
        if (!attributes) return false;
        out.unsignedAttributes = std::move(*attributes);
    }
    // Anything left after the optional unsigned attributes makes the signer malformed.
    return fields.AtEnd();
}

}  // namespace

std::optional<SignedData> Parse(der::Bytes contentInfo) {
    const auto outer = der::Whole(contentInfo, der::kSequence);
    if (!outer) return std::nullopt;
    der::Reader info(outer->value);
    const auto type = ReadObjectId(info);
    const auto explicitContent = info.Next(kContext0);
    if (!type || *type != kSignedDataOid || !explicitContent) return std::nullopt;
    const auto body = der::Whole(explicitContent->value, der::kSequence);
    if (!body) return std::nullopt;

    der::Reader fields(body->value);
    if (!fields.Next(der::kInteger) || !fields.Next(der::kSet)) return std::nullopt;  // version, digest algorithms
    const auto encapsulated = fields.Next(der::kSequence);
    if (!encapsulated) return std::nullopt;
    SignedData out;
    der::Reader content(encapsulated->value);
    auto contentType = ReadObjectId(content);
    const auto wrapped = content.Next(kContext0);
    if (!contentType || !wrapped) return std::nullopt;
    // The content's type varies (a SEQUENCE for SpcIndirectData, an OCTET STRING for a token's
    // TSTInfo), so its own first byte is passed as the expected tag. An empty wrapper has no first
    // byte to index, hence the 0.
    const auto inner = der::Whole(wrapped->value, wrapped->value.empty() ? 0 : wrapped->value[0]);
    if (!inner) return std::nullopt;
    out.contentType = std::move(*contentType);
    out.content = *inner;

    // The result is dropped because the field is optional, but the step is needed: it moves past
    // the certificates so that the next read can see the crls.
    fields.Next(kContext0);  // certificates
    out.hasRevocationLists = fields.Next(kContext1).has_value();
    const auto signers = fields.Next(der::kSet);
    if (!signers || !fields.AtEnd()) return std::nullopt;
    der::Reader each(signers->value);
    while (!each.AtEnd()) {
        const auto signer = each.Next(der::kSequence);
        if (!signer) return std::nullopt;
        // Only the first signer is decoded; later ones are just counted. With two signers
        // signerCount ends at 2 while the fields describe the first, so whoever relies on those
        // fields has to check the count, as KnownAttributesOnly does.
        if (out.signerCount++ == 0 && !ReadSigner(signer->value, out)) return std::nullopt;
    }
    if (out.signerCount == 0) return std::nullopt;
    return out;
}

namespace {

// The recursive call passes mayNest as false, so a nested signature inside a nested one is refused
// and the recursion ends at the second level.
bool KnownAttributesOnly(const SignedData& signature, bool mayNest) {
    if (signature.signerCount != 1) return false;
    for (const Attribute& attribute : signature.unsignedAttributes) {
        const bool nested = attribute.type == kNestedSignatureOid;
        const bool token = attribute.type == kRfc3161TimeStampOid;
        if (attribute.type == kCountersignatureOid) {
            // A countersignature is a bare SignerInfo, not a ContentInfo, so Parse would reject
            // it; only its outer SEQUENCE is checked.
            for (der::Bytes value : attribute.values) {
                if (!der::Whole(value, der::kSequence)) return false;
            }
            continue;
        }
        if (!(token || (nested && mayNest))) return false;
        for (der::Bytes value : attribute.values) {
            const std::optional<SignedData> inner = Parse(value);
            if (!inner) return false;
            if (token && inner->contentType != kTstInfoOid) return false;
            if (nested && (inner->contentType != kSpcIndirectDataOid || !KnownAttributesOnly(*inner, false))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Parsing allocates, and an exception leaving a noexcept function ends the process; the
// function-level try turns it into a refusal.
bool HasOnlyKnownUnsignedAttributes(const SignedData& signature) noexcept try {
    return KnownAttributesOnly(signature, true);
} catch (...) {
    return false;  // out of memory while parsing: refused, never passed
}

// A value that Parse rejects is passed over here and does not count as carrying lists.
// HasOnlyKnownUnsignedAttributes refuses such a value, so the two answers belong together. True is
// the refusing answer here, which is why the catch returns the opposite of the one above.
bool CarriesRevocationLists(const SignedData& signature) noexcept try {
    if (signature.hasRevocationLists) return true;
    for (const Attribute& attribute : signature.unsignedAttributes) {
        if (attribute.type != kNestedSignatureOid && attribute.type != kRfc3161TimeStampOid) continue;
        for (der::Bytes value : attribute.values) {
            // One level is enough: the attribute rule refuses deeper nesting.
            const std::optional<SignedData> inner = Parse(value);
            if (inner && inner->hasRevocationLists) return true;
        }
    }
    return false;
} catch (...) {
    return true;  // out of memory while parsing: refused, never passed
}

// Takes SignedData::content as Parse left it. A token's content is an OCTET STRING and fails the
// tag test.
std::optional<IndirectData> ParseIndirectData(const der::Element& content) {
    if (content.tag != der::kSequence) return std::nullopt;
    der::Reader fields(content.value);
    const auto data = fields.Next(der::kSequence);  // SpcAttributeTypeAndOptionalValue: not looked at
    const auto digestInfo = fields.Next(der::kSequence);
    if (!data || !digestInfo || !fields.AtEnd()) return std::nullopt;
    der::Reader digest(digestInfo->value);
    auto algorithm = ReadAlgorithm(digest);
    const auto value = digest.Next(der::kOctetString);
    if (!algorithm || !value || !digest.AtEnd()) return std::nullopt;
    return IndirectData{std::move(*algorithm), value->value};
}

// Expects the bytes inside the OCTET STRING, so for a parsed token that is content.value, not the
// whole element. There is no AtEnd test on the outer fields because optional ones, such as
// accuracy and nonce, may follow the time.
std::optional<TimeStampInfo> ParseTimeStampInfo(der::Bytes tstInfo) {
    const auto outer = der::Whole(tstInfo, der::kSequence);
    if (!outer) return std::nullopt;
    der::Reader fields(outer->value);
    if (!fields.Next(der::kInteger) || !fields.Next(der::kObjectId)) return std::nullopt;  // version, policy
    const auto imprint = fields.Next(der::kSequence);
    if (!imprint || !fields.Next(der::kInteger)) return std::nullopt;  // serial number
    const auto time = fields.Next(der::kGeneralizedTime);
    if (!time) return std::nullopt;
    der::Reader imprintFields(imprint->value);
    auto algorithm = ReadAlgorithm(imprintFields);
    const auto hashed = imprintFields.Next(der::kOctetString);
    const auto parsedTime = der::ParseGeneralizedTime(time->value);
    if (!algorithm || !hashed || !parsedTime) return std::nullopt;
    return TimeStampInfo{std::move(*algorithm), hashed->value, *parsedTime};
}

}  // namespace dravenor::authenticode::signed_data
