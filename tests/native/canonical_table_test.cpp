// The round trip of the certificate table (authenticode/canonical_table.h):
// genuine tables of the test packages are the canonical encoding of their
// model; every place where an attacker on the path could put bytes outside
// every signature is refused and named; and the property that proves it:
// every single-byte change and every inserted byte of a genuine table is
// refused unless it lands in bytes that a key signs (which the cryptographic
// half of the check refuses: tests/win32, the e2e rows).
//
// The genuine tables are the signatures of the test packages of the same
// names (tests/packages), as committed beside the signature fuzzer's corpus:
// osslsigncode's signatures under a pinned root, an issuing CA, a publisher,
// an EC issuing CA, nested signatures, and time stamps by osslsigncode's own
// authority and by `openssl ts`.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "authenticode/canonical_table.h"
#include "authenticode/der_writer.h"

namespace dravenor::authenticode {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadTable(const std::string& name) {
    std::ifstream in(std::string(DRAVENOR_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/signature/genuine-" + name + ".p7",
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const char* const kGenuine[] = {"good",
                                "issued",
                                "vendor",
                                "publisher",
                                "under-ec-ca",
                                "time-stamped",
                                "expired-time-stamped",
                                "twice-pinned-nested",
                                "twice-both-pinned"};

// A table's DER as a tree that the rows below edit as an attacker would.
struct Tree {
    std::uint8_t tag = 0;
    Bytes value;  // a primitive's contents
    std::vector<Tree> children;
    bool constructed = false;
    bool longLength = false;  // its length in a five-byte form (not DER)
};

Tree ParseTree(der::Bytes bytes) {
    der::Reader reader(bytes);
    const auto element = reader.Next();
    EXPECT_TRUE(element) << "a genuine table is DER";
    Tree tree;
    if (!element) return tree;
    tree.tag = element->tag;
    tree.constructed = (element->tag & 0x20) != 0;
    if (!tree.constructed) {
        tree.value.assign(element->value.begin(), element->value.end());
        return tree;
    }
    der::Reader children(element->value);
    while (!children.AtEnd()) {
        der::Reader peek = children;
        const auto child = peek.Next();
        if (!child) break;
        tree.children.push_back(ParseTree(child->whole));
        children.Next();
    }
    return tree;
}

Bytes Encode(const Tree& tree) {
    Bytes body;
    if (tree.constructed) {
        for (const Tree& child : tree.children) {
            const Bytes encoded = Encode(child);
            body.insert(body.end(), encoded.begin(), encoded.end());
        }
    } else {
        body = tree.value;
    }
    Bytes out{tree.tag};
    const std::size_t n = body.size();
    if (tree.longLength) {
        out.insert(out.end(),
                   {0x84, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    } else if (n < 0x80) {
        out.push_back(std::uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, std::uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, std::uint8_t(n >> 8), std::uint8_t(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Tree Primitive(std::uint8_t tag, Bytes value) {
    Tree tree;
    tree.tag = tag;
    tree.value = std::move(value);
    return tree;
}
Tree Constructed(std::uint8_t tag, std::vector<Tree> children) {
    Tree tree;
    tree.tag = tag;
    tree.children = std::move(children);
    tree.constructed = true;
    return tree;
}
Tree Oid(const std::string& dotted) { return Primitive(der::kObjectId, der::ObjectIdContents(dotted)); }
// The bytes an attacker wants unpacked.
Tree Payload() { return Primitive(der::kOctetString, Bytes(64, 'P')); }

// The parts of a ContentInfo { signedData, [0] SignedData } the rows edit.
Tree& SignedData(Tree& contentInfo) { return contentInfo.children[1].children[0]; }
Tree& DigestSet(Tree& contentInfo) { return SignedData(contentInfo).children[1]; }
Tree& Certificates(Tree& contentInfo) { return SignedData(contentInfo).children[3]; }
Tree& Signer(Tree& contentInfo) { return SignedData(contentInfo).children.back().children[0]; }
Tree& SignerDigest(Tree& contentInfo) { return Signer(contentInfo).children[2]; }
Tree& SignerAlgorithm(Tree& contentInfo) { return Signer(contentInfo).children[4]; }
Tree& Unsigned(Tree& contentInfo) {
    Tree& signer = Signer(contentInfo);
    if (signer.children.back().tag != 0xA1) signer.children.push_back(Constructed(0xA1, {}));
    return signer.children.back();
}
// The first value of the first unsigned attribute: the time stamp or nested signature.
Tree& FirstUnsignedValue(Tree& contentInfo) { return Unsigned(contentInfo).children[0].children[1].children[0]; }
void AddUnsigned(Tree& contentInfo, const std::string& type, std::vector<Tree> values) {
    Unsigned(contentInfo)
        .children.push_back(Constructed(der::kSequence, {Oid(type), Constructed(der::kSet, std::move(values))}));
}
void WithParameters(Tree& algorithm, Tree parameters) {
    algorithm.children.resize(1);
    algorithm.children.push_back(std::move(parameters));
}
Tree Null() { return Primitive(der::kNull, {}); }

constexpr char kSha512[] = "2.16.840.1.101.3.4.2.3";
constexpr char kTimeStamp[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kNested[] = "1.3.6.1.4.1.311.2.4.1";
constexpr char kCountersignature[] = "1.2.840.113549.1.9.6";

std::string Verdict(const Bytes& table) {
    const auto refusal = model::WhyNotCanonical(table);
    return refusal ? *refusal : "canonical";
}

class GenuineTable : public testing::TestWithParam<const char*> {};

TEST_P(GenuineTable, IsTheCanonicalEncodingOfItsModel) {
    const Bytes table = ReadTable(GetParam());
    ASSERT_GT(table.size(), 1000u);
    EXPECT_EQ(Verdict(table), "canonical");
    std::string refusal;
    const auto parsed = model::Parse(table, model::Place::kPrimary, refusal);
    ASSERT_TRUE(parsed) << refusal;
    EXPECT_EQ(der::Encode(model::ToDer(*parsed)).bytes, table);
}

// Where a genuine table's bytes are signed: a change there passes the
// round trip (the model holds those bytes as they are) and is the
// cryptographic half's to refuse. Contents only: every header is encoded
// from the model.
struct SignedSpans {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // The last byte of a signer's signature algorithm's OID: rsaEncryption
    // and shaNWithRSAEncryption differ there, and both are allowed.
    std::vector<std::size_t> rsaSpelling;
    bool Contains(std::size_t offset) const {
        for (const auto& [begin, end] : spans) {
            if (begin <= offset && offset < end) return true;
        }
        return false;
    }
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

SignedSpans SignedSpansOf(const Bytes& table) {
    std::string refusal;
    const auto parsed = model::Parse(table, model::Place::kPrimary, refusal);
    EXPECT_TRUE(parsed) << refusal;
    SignedSpans out;
    if (!parsed) return out;
    const der::Encoding encoding = der::Encode(model::ToDer(*parsed));
    for (const der::FieldSpan& field : encoding.fields) {
        const der::Bytes at(table.data() + field.begin, field.end - field.begin);
        const auto element = der::Reader(at).Next();
        if (!element) continue;
        const std::size_t contents = field.begin + (element->value.data() - at.data());
        const std::size_t end = contents + element->value.size();
        if (EndsWith(field.path, ".tbsCertificate") || EndsWith(field.path, ".signedAttrs") ||
            EndsWith(field.path, "signerInfo.signature")) {
            out.spans.emplace_back(contents, end);
        } else if (EndsWith(field.path, ".signatureValue")) {
            out.spans.emplace_back(contents + 1, end);  // past its unused-bits byte
        } else if (EndsWith(field.path, ".eContent")) {
            // messageDigest covers the content's contents, not its header.
            const auto content = der::Reader(element->value).Next();
            if (!content) continue;
            const std::size_t inner = contents + (content->value.data() - element->value.data());
            out.spans.emplace_back(inner, inner + content->value.size());
        } else if (EndsWith(field.path, "signerInfo.signatureAlgorithm.algorithm")) {
            out.rsaSpelling.push_back(end - 1);
        }
    }
    return out;
}

// What a changed byte is XOR-ed with. Inside signed bytes one change shows
// the round trip does not fail there by accident. Outside, every value of
// the byte for the plain table; for the larger ones, each single bit, the
// complement and the changes to 0x00, 0x80 and 0xFF and by one up and down
// (every value for all of them takes minutes in an unoptimised build).
std::vector<unsigned> Changes(const Bytes& table, std::size_t offset, bool inSigned, bool everyValue) {
    if (inSigned) return {1};
    std::vector<unsigned> changes;
    if (everyValue) {
        for (unsigned change = 1; change < 256; ++change) changes.push_back(change);
        return changes;
    }
    const unsigned byte = table[offset];
    for (unsigned bit = 1; bit < 256; bit <<= 1) changes.push_back(bit);
    for (unsigned to : {0x00u, 0x80u, 0xFFu, (byte + 1) & 0xFFu, (byte - 1) & 0xFFu}) {
        if ((to ^ byte) != 0) changes.push_back(to ^ byte);
    }
    changes.push_back(0xFF);
    return changes;
}

TEST_P(GenuineTable, EveryChangedByteOutsideTheSignedBytesIsRefused) {
    const Bytes table = ReadTable(GetParam());
    const SignedSpans signedSpans = SignedSpansOf(table);
    ASSERT_FALSE(signedSpans.spans.empty());
    std::size_t outside = 0;
    for (std::size_t offset = 0; offset < table.size(); ++offset) {
        const bool inSigned = signedSpans.Contains(offset);
        outside += !inSigned;
        for (unsigned change : Changes(table, offset, inSigned, std::string(GetParam()) == "good")) {
            Bytes changed = table;
            changed[offset] = static_cast<std::uint8_t>(changed[offset] ^ change);
            if (inSigned || !Verdict(changed).starts_with("canonical")) continue;
            const bool spelling = std::find(signedSpans.rsaSpelling.begin(), signedSpans.rsaSpelling.end(), offset) !=
                                  signedSpans.rsaSpelling.end();
            const std::uint8_t now = changed[offset];
            EXPECT_TRUE(spelling && (now == 0x01 || now == 0x0B || now == 0x0C || now == 0x0D))
                << GetParam() << ": byte " << offset << " changed to " << int(now) << " passes";
        }
    }
    EXPECT_GT(outside, 200u) << "the structure around the signed bytes";
}

TEST_P(GenuineTable, EveryInsertedByteIsRefused) {
    const Bytes table = ReadTable(GetParam());
    for (std::size_t offset = 0; offset <= table.size(); ++offset) {
        for (std::uint8_t inserted : {std::uint8_t(0x00), std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF),
                                      offset < table.size() ? table[offset] : std::uint8_t(0x30)}) {
            Bytes changed = table;
            changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(offset), inserted);
            EXPECT_NE(Verdict(changed), "canonical") << GetParam() << ": " << int(inserted) << " at " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, GenuineTable, testing::ValuesIn(kGenuine), [](const auto& row) {
    std::string name = row.param;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
});

struct Crafted {
    const char* name;
    const char* table;  // the genuine table it starts from
    std::function<void(Tree&)> craft;
    const char* verdict;  // what the refusal says (a part of it), or "canonical"
};
std::ostream& operator<<(std::ostream& out, const Crafted& row) { return out << row.name; }

class CraftedTable : public testing::TestWithParam<Crafted> {};

TEST_P(CraftedTable, IsRefusedByTheRuleThatNamesIt) {
    Tree tree = ParseTree(ReadTable(GetParam().table));
    GetParam().craft(tree);
    const std::string verdict = Verdict(Encode(tree));
    EXPECT_NE(verdict.find(GetParam().verdict), std::string::npos) << verdict;
}

const Crafted kCrafted[] = {
    {"digest_set_extra_entry", "good",
     [](Tree& t) {
         DigestSet(t).children.push_back(Constructed(der::kSequence, {Oid(kSha512), Payload()}));
     },
     "not in canonical form: signedData.digestAlgorithms"},
    {"digest_set_parameters", "good", [](Tree& t) { WithParameters(DigestSet(t).children[0], Payload()); },
     "not in canonical form: signedData.digestAlgorithms"},
    {"digest_set_another_digest", "good",
     [](Tree& t) {
         DigestSet(t).children[0] = Constructed(der::kSequence, {Oid(kSha512), Null()});
     },
     "not in canonical form: signedData.digestAlgorithms"},
    {"signer_digest_parameters", "good", [](Tree& t) { WithParameters(SignerDigest(t), Payload()); },
     "not in canonical form: signedData.signerInfos.signerInfo.digestAlgorithm.parameters"},
    {"signer_algorithm_parameters", "good", [](Tree& t) { WithParameters(SignerAlgorithm(t), Payload()); },
     "not in canonical form: signedData.signerInfos.signerInfo.signatureAlgorithm.parameters"},
    {"signer_algorithm_md5", "good", [](Tree& t) { SignerAlgorithm(t).children[0] = Oid("1.2.840.113549.1.1.4"); },
     "not an allowed signature algorithm (1.2.840.113549.1.1.4)"},
    {"signer_digest_sha1", "good",
     [](Tree& t) {
         SignerDigest(t).children[0] = Oid("1.3.14.3.2.26");
         DigestSet(t).children[0].children[0] = Oid("1.3.14.3.2.26");
     },
     "not an allowed digest (1.3.14.3.2.26)"},
    {"signer_algorithm_of_another_digest", "good",
     [](Tree& t) { SignerAlgorithm(t).children[0] = Oid("1.2.840.113549.1.1.12"); },
     "does not agree with the digest algorithm"},
    {"signer_algorithm_ecdsa_for_an_rsa_key", "good",
     [](Tree& t) { SignerAlgorithm(t).children = {Oid("1.2.840.10045.4.3.2")}; },
     "does not agree with the signer's key"},
    {"certificate_outer_algorithm_parameters", "good",
     [](Tree& t) { WithParameters(Certificates(t).children[0].children[1], Payload()); },
     "not in canonical form: signedData.certificates[0].signatureAlgorithm"},
    {"certificate_signature_with_unused_bits", "good",
     [](Tree& t) { Certificates(t).children[0].children[2].value[0] = 1; },
     "not in canonical form: signedData.certificates[0].signatureValue"},
    {"certificate_payload_after_its_signature", "good",
     [](Tree& t) { Certificates(t).children[1].children.push_back(Payload()); },
     "not in canonical form: signedData.certificates[1]"},
    {"root_copy_in_long_form", "good",
     [](Tree& t) {
         Tree copy = Certificates(t).children[1];
         copy.longLength = true;
         copy.children[0].longLength = true;
         Certificates(t).children.push_back(copy);
     },
     "not in canonical form: signedData.certificates[2]"},
    {"root_copy_exact", "good", [](Tree& t) { Certificates(t).children.push_back(Certificates(t).children[1]); },
     "certificates[2]: a second copy of a carried certificate"},
    {"root_copy_with_other_signed_bytes", "good",
     [](Tree& t) {
         Tree copy = Certificates(t).children[1];
         copy.children[0].children[4].children[1].value.back() ^= 1;  // its validity's end
         Certificates(t).children.push_back(copy);
     },
     "certificates[2]: a second certificate of the same issuer and serial number"},
    {"stamp_unsigned_attribute", "time-stamped",
     [](Tree& t) { AddUnsigned(FirstUnsignedValue(t), "1.3.6.1.4.1.55555.9", {Payload()}); },
     "timeStampToken[0].signedData.signerInfos.signerInfo.unsignedAttrs: a time-stamp token's signer carries unsigned "
     "attributes"},
    {"stamp_countersignature", "time-stamped",
     [](Tree& t) { AddUnsigned(FirstUnsignedValue(t), kCountersignature, {Constructed(der::kSequence, {Payload()})}); },
     "a time-stamp token's signer carries unsigned attributes"},
    {"stamp_digest_set_extra_entry", "time-stamped",
     [](Tree& t) {
         DigestSet(FirstUnsignedValue(t)).children.push_back(Constructed(der::kSequence, {Oid(kSha512), Payload()}));
     },
     "not in canonical form: "
     "signedData.signerInfos.signerInfo.unsignedAttrs.timeStampToken[0].signedData.digestAlgorithms"},
    {"stamp_signer_digest_parameters", "time-stamped",
     [](Tree& t) { WithParameters(SignerDigest(FirstUnsignedValue(t)), Payload()); },
     "timeStampToken[0].signedData.signerInfos.signerInfo.digestAlgorithm.parameters"},
    {"stamp_signer_algorithm_parameters", "time-stamped",
     [](Tree& t) { WithParameters(SignerAlgorithm(FirstUnsignedValue(t)), Payload()); },
     "timeStampToken[0].signedData.signerInfos.signerInfo.signatureAlgorithm.parameters"},
    {"stamp_version", "time-stamped", [](Tree& t) { SignedData(FirstUnsignedValue(t)).children[0].value = {1}; },
     "timeStampToken[0].signedData.version"},
    {"nested_digest_set_extra_entry", "twice-both-pinned",
     [](Tree& t) {
         DigestSet(FirstUnsignedValue(t)).children.push_back(Constructed(der::kSequence, {Oid(kSha512), Payload()}));
     },
     "nestedSignature[0].signedData.digestAlgorithms"},
    {"nested_signer_algorithm_parameters", "twice-both-pinned",
     [](Tree& t) { WithParameters(SignerAlgorithm(FirstUnsignedValue(t)), Payload()); },
     "nestedSignature[0].signedData.signerInfos.signerInfo.signatureAlgorithm.parameters"},
    {"nested_countersignature", "twice-both-pinned",
     [](Tree& t) { AddUnsigned(FirstUnsignedValue(t), kCountersignature, {Constructed(der::kSequence, {Payload()})}); },
     "a countersignature, which nothing verifies"},
    {"nested_inside_nested", "twice-both-pinned",
     [](Tree& t) {
         Tree inner = FirstUnsignedValue(t);
         AddUnsigned(FirstUnsignedValue(t), kNested, {inner});
     },
     "a nested signature inside a nested one"},
    {"primary_countersignature", "good",
     [](Tree& t) { AddUnsigned(t, kCountersignature, {Constructed(der::kSequence, {Payload()})}); },
     "a countersignature, which nothing verifies"},
    {"unknown_unsigned_attribute", "good", [](Tree& t) { AddUnsigned(t, "1.3.6.1.4.1.311.2.6.1", {Payload()}); },
     "an unsigned attribute nothing reads"},
    {"attribute_with_an_empty_value_set", "good", [](Tree& t) { AddUnsigned(t, kTimeStamp, {}); },
     "an attribute with an empty value set"},
    {"empty_unsigned_attributes", "good", [](Tree& t) { Unsigned(t); },
     "not in canonical form: signedData.signerInfos.signerInfo"},
    {"signature_in_a_long_form_length", "good", [](Tree& t) { Signer(t).children[5].longLength = true; },
     "not in canonical form: signedData.signerInfos.signerInfo.signature"},
    {"table_in_a_long_form_length", "good", [](Tree& t) { t.longLength = true; }, "not in canonical form"},
    {"serial_with_30_leading_zeros", "good",
     [](Tree& t) {
         Bytes& serial = Signer(t).children[1].children[1].value;
         serial.insert(serial.begin(), 30, 0);
     },
     "not in canonical form: signedData.signerInfos.signerInfo.sid.serialNumber"},
    {"sid_naming_no_carried_certificate", "good", [](Tree& t) { Signer(t).children[1].children[1].value.back() ^= 1; },
     "sid: names no certificate the signature carries"},
    {"second_signer", "good", [](Tree& t) { SignedData(t).children.back().children.push_back(Signer(t)); },
     "not in canonical form: signedData.signerInfos"},
    {"revocation_lists", "good",
     [](Tree& t) {
         auto& fields = SignedData(t).children;
         fields.insert(fields.end() - 1, Constructed(0xA1, {Constructed(der::kSequence, {Payload()})}));
     },
     "not in canonical form: signedData"},
    {"primary_version_3", "good", [](Tree& t) { SignedData(t).children[0].value = {3}; },
     "not in canonical form: signedData.version"},
    {"signed_attribute_nobody_reads", "good",
     [](Tree& t) {
         Signer(t).children[3].children.push_back(
             Constructed(der::kSequence, {Oid("1.3.6.1.4.1.55555.7"), Constructed(der::kSet, {Payload()})}));
     },
     "a signed attribute nothing reads"},
    {"certificates_empty", "good", [](Tree& t) { Certificates(t).children.clear(); },
     "not in canonical form: signedData"},
    {"no_certificates", "good", [](Tree& t) { SignedData(t).children.erase(SignedData(t).children.begin() + 3); },
     "names no certificate"},
    // The forms signing tools write, each accepted.
    {"signer_algorithm_sha256_with_rsa", "good",
     [](Tree& t) { SignerAlgorithm(t).children[0] = Oid("1.2.840.113549.1.1.11"); }, "canonical"},
    {"digest_parameters_absent", "good",
     [](Tree& t) {
         SignerDigest(t).children.resize(1);
         DigestSet(t).children[0].children.resize(1);
     },
     "canonical"},
};

INSTANTIATE_TEST_SUITE_P(Attacks, CraftedTable, testing::ValuesIn(kCrafted),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DerWriter, ShortestLengthsAndMinimalIntegers) {
    const der::Node node = der::Node::Constructed(
        der::kSequence, {der::Node::Primitive(der::kOctetString, Bytes(200, 1), "big"),
                         der::Node::Primitive(der::kInteger, der::MinimalInteger(Bytes{0x00, 0x00, 0x7F}), "small")});
    const der::Encoding encoding = der::Encode(node);
    ASSERT_EQ(encoding.bytes.size(), 3u + 203u + 3u);
    EXPECT_EQ(encoding.bytes[1], 0x81);
    EXPECT_EQ(encoding.bytes[2], 206);
    ASSERT_EQ(encoding.fields.size(), 2u);
    EXPECT_EQ(encoding.fields[0].begin, 3u);
    EXPECT_EQ(encoding.fields[1].begin, 3u + 203u);
    EXPECT_EQ(encoding.fields[1].end, encoding.bytes.size());
    Bytes other = encoding.bytes;
    other.back() = 0x7E;
    EXPECT_EQ(der::DifferingField(node, other), "small");
    other = encoding.bytes;
    other.insert(other.begin() + 3, {0x04, 0x00});  // an element before the first
    other[2] += 2;
    EXPECT_EQ(der::DifferingField(node, other), "big");
    EXPECT_EQ(der::MinimalInteger(Bytes{0x00, 0x80}), (Bytes{0x00, 0x80})) << "the zero keeps it positive";
    EXPECT_EQ(der::MinimalInteger(Bytes{0xFF, 0xFF, 0x80}), (Bytes{0x80}));
    EXPECT_EQ(der::MinimalInteger(Bytes{0x00, 0x00, 0x00}), (Bytes{0x00}));
    EXPECT_EQ(der::ObjectIdContents("1.2.840.113549.1.7.2"),
              (Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}));
    EXPECT_TRUE(der::ObjectIdContents("1..2").empty());
}

}  // namespace
}  // namespace dravenor::authenticode
