// The shape of the version file's detached signature, before any
// cryptography: one signature of the form openssl writes passes, and each
// way of carrying bytes past the signature, or of signing something else, is
// refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "authenticode/detached_signature.h"

namespace dravenor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts as contents and puts the tag and the shortest DER length in front; the 256-byte
// signature value gets 04 82 01 00. Contents must stay below 65536 bytes.
Bytes Tlv(std::uint8_t tag, std::initializer_list<Bytes> parts) {
    Bytes content;
    for (const Bytes& part : parts) content.insert(content.end(), part.begin(), part.end());
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else if (content.size() < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(content.size())});
    } else {
        out.insert(out.end(),
                   {0x82, static_cast<std::uint8_t>(content.size() >> 8), static_cast<std::uint8_t>(content.size())});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes Raw(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }
Bytes Filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }
// Takes the encoded contents of the OID, not dotted text.
Bytes Oid(const Bytes& contents) { return Tlv(0x06, {contents}); }
// The parameters are an explicit NULL, 05 00.
Bytes Algorithm(const Bytes& oid) { return Tlv(0x30, {Oid(oid), Tlv(0x05, {})}); }

// Differs from kDataOid in its last byte alone, so the row that swaps the content type keeps every
// length the same.
const Bytes kSignedDataOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
const Bytes kDataOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
const Bytes kContentTypeOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03});
const Bytes kMessageDigestOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04});
const Bytes kSha256Oid = Raw({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01});
const Bytes kRsaOid = Raw({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});

// What differs from the signature openssl writes.
struct Shape {
    // The defaults describe the signature that is accepted. The rows set fields by designated
    // initialisers, which must follow the order of declaration here.
    bool contentInside = false;    // an eContent [0] after the type
    Bytes contentType = kDataOid;  // the encapsulated content's type
    int messageDigests = 1;
    bool signedAttributes = true;
    bool unsignedAttribute = false;
    bool revocationLists = false;
    int signers = 1;
    Bytes after{};  // bytes after the ContentInfo
};

// Builds from the inside out, because each header needs the finished length of its contents. The
// result is a ContentInfo around a SignedData; signatures and certificates are filler, as only the
// structure is under test.
Bytes Signature(const Shape& shape) {
    // This attribute says "data" whatever shape.contentType is, so the row with another type
    // changes only the encapsulated content.
    Bytes attributes = Tlv(0x30, {Oid(kContentTypeOid), Tlv(0x31, {Oid(kDataOid)})});
    // A count of 0 leaves the attribute out, and 2 repeats it with the same digest, so the second
    // is refused for being there, not for disagreeing.
    for (int i = 0; i < shape.messageDigests; ++i) {
        const Bytes digest = Tlv(0x30, {Oid(kMessageDigestOid), Tlv(0x31, {Tlv(0x04, {Filled(32, 0xD0)})})});
        attributes.insert(attributes.end(), digest.begin(), digest.end());
    }
    Bytes signer = Tlv(0x02, {Raw({1})});
    // The empty SEQUENCE stands where the signer's issuer and serial number go; the digest
    // algorithm follows it.
    for (const Bytes& part : {Tlv(0x30, {}), Algorithm(kSha256Oid)})
        signer.insert(signer.end(), part.begin(), part.end());
    if (shape.signedAttributes) {
        // The tag [0] is implicit: 0xA0 replaces the SET tag 0x31 that the attributes would
        // otherwise have.
        const Bytes set = Tlv(0xA0, {attributes});
        signer.insert(signer.end(), set.begin(), set.end());
    }
    for (const Bytes& part : {Algorithm(kRsaOid), Tlv(0x04, {Filled(256, 0x5A)})})
        signer.insert(signer.end(), part.begin(), part.end());
    if (shape.unsignedAttribute) {
        // Unsigned attributes are [1] and come after the signature value, which doesn't cover
        // them.
        const Bytes extra = Tlv(0xA1, {Tlv(0x30, {Oid(kDataOid), Tlv(0x31, {Tlv(0x04, {Filled(8, 1)})})})});
        signer.insert(signer.end(), extra.begin(), extra.end());
    }
    Bytes signers;
    for (int i = 0; i < shape.signers; ++i) {
        // Every signer is an identical copy; with 0 signers the SET below is still written, but
        // empty.
        const Bytes one = Tlv(0x30, {signer});
        signers.insert(signers.end(), one.begin(), one.end());
    }
    // Detached means that the eContent is absent. When present, it is an OCTET STRING inside an
    // explicit [0].
    const Bytes encapsulated = shape.contentInside
                                   ? Tlv(0x30, {Oid(shape.contentType), Tlv(0xA0, {Tlv(0x04, {Filled(4, 'x')})})})
                                   : Tlv(0x30, {Oid(shape.contentType)});
    Bytes body = Tlv(0x02, {Raw({1})});
    // The certificates field is 40 bytes of 0x30. Read as DER, that would be a SEQUENCE claiming
    // 48 bytes with 38 left, so the accepted case also shows that this check doesn't parse the
    // certificates.
    for (const Bytes& part : {Tlv(0x31, {Algorithm(kSha256Oid)}), encapsulated, Tlv(0xA0, {Filled(40, 0x30)})})
        body.insert(body.end(), part.begin(), part.end());
    if (shape.revocationLists) {
        // Revocation lists are [1] and belong between the certificates and the signers.
        const Bytes crls = Tlv(0xA1, {Filled(8, 0)});
        body.insert(body.end(), crls.begin(), crls.end());
    }
    const Bytes set = Tlv(0x31, {signers});
    body.insert(body.end(), set.begin(), set.end());
    Bytes info = Tlv(0x30, {Oid(kSignedDataOid), Tlv(0xA0, {Tlv(0x30, {body})})});
    // Appended outside the outer SEQUENCE, so its length doesn't cover these bytes and only a
    // check for the end of input can notice them.
    info.insert(info.end(), shape.after.begin(), shape.after.end());
    return info;
}

std::optional<authenticode::DetachedSignature> Parse(const Bytes& bytes) {
    return authenticode::ParseDetachedSignature(authenticode::der::Bytes(bytes.data(), bytes.size()));
}

TEST(DetachedSignature, FindsTheSignedDigest) {
    const Bytes encoded = Signature({});
    // `encoded` outlives `parsed`, so the comparisons below hold even if the result refers into
    // the buffer.
    const auto parsed = Parse(encoded);
    ASSERT_TRUE(parsed);
    // The parser reports the OID as dotted text, though it was built from bytes: 0x60 is 2 * 40 +
    // 16, and 86 48 is 6 * 128 + 72 = 840.
    EXPECT_EQ(parsed->digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(Bytes(parsed->messageDigest.begin(), parsed->messageDigest.end()), Filled(32, 0xD0));
}

TEST(DetachedSignature, RefusesEveryOtherShape) {
    // Each row departs from the default in one field. As the test above shows the default is
    // accepted, a refusal here comes from that one change.
    const struct {
        const char* why;
        Shape shape;
    } rows[] = {
        {"a byte after the signature", {.after = Raw({0})}},
        {"a second signature after the first", {.after = Signature({})}},
        {"the content inside: not the file's bytes", {.contentInside = true}},
        {"content of another type", {.contentType = kSignedDataOid}},
        {"no signed attributes: no messageDigest to compare", {.signedAttributes = false}},
        {"no messageDigest", {.messageDigests = 0}},
        {"two messageDigests", {.messageDigests = 2}},
        {"an unsigned attribute", {.unsignedAttribute = true}},
        {"revocation lists", {.revocationLists = true}},
        {"two signers", {.signers = 2}},
        {"no signer", {.signers = 0}},
    };
    for (const auto& row : rows) EXPECT_FALSE(Parse(Signature(row.shape))) << row.why;

    // The outer length now claims one byte more than there is.
    Bytes cut = Signature({});
    cut.pop_back();
    EXPECT_FALSE(Parse(cut)) << "cut short";
    EXPECT_FALSE(Parse({})) << "empty";
}

}  // namespace
}  // namespace dravenor
