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
#include "tests/native/der_tree.h"

namespace dravenor::authenticode {
namespace {

using namespace testing_tree;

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
