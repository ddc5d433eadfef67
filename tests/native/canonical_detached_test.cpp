// The round trip of the version file's detached signature
// (model::WhyDetachedNotCanonical): genuine signatures as openssl writes
// them are the canonical encoding of their model; every place where someone
// on the path could put bytes outside the signature is refused and named;
// and the property that proves it: every single-byte change and every
// inserted byte is refused unless it lands in bytes that a key signs (the
// cryptographic half's to refuse: the e2e rows).
//
// The genuine signatures, committed beside the signature fuzzer's corpus,
// are over the same server.ini ("[PATTERN]", Version=670, Serial=42,
// Expires=2099-01-01T00:00:00Z, CRLF lines), each made by
// `openssl cms -sign -binary -outform DER -in server.ini` with the test keys:
//   signer-and-root              -md sha256, test-signer, -certfile test-ca.pem
//   signer-alone                 -md sha256, test-signer, no chain
//   issued-chain                 -md sha256, issued-signer, -certfile test-issuing-ca.pem + test-ca.pem
//   publisher-sha384-nosmimecap  -md sha384 -nosmimecap, publisher
//   ec-signer                    -md sha256, ec-issuing-ca (an EC P-256 key), -certfile test-ca.pem
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "authenticode/canonical_table.h"
#include "authenticode/der_writer.h"
#include "tests/native/der_tree.h"

namespace dravenor::authenticode {
namespace {

using namespace testing_tree;

Bytes ReadCorpus(const std::string& file) {
    std::ifstream in(std::string(DRAVENOR_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/signature/" + file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
Bytes ReadSignature(const std::string& name) { return ReadCorpus("genuine-detached-" + name + ".p7s"); }

const char* const kGenuine[] = {"signer-and-root", "signer-alone", "issued-chain", "publisher-sha384-nosmimecap",
                                "ec-signer"};

std::string Verdict(const Bytes& signature) {
    const auto refusal = model::WhyDetachedNotCanonical(signature);
    return refusal ? *refusal : "canonical";
}

class GenuineDetached : public testing::TestWithParam<const char*> {};

TEST_P(GenuineDetached, IsTheCanonicalEncodingOfItsModel) {
    const Bytes signature = ReadSignature(GetParam());
    ASSERT_GT(signature.size(), 1000u);
    EXPECT_EQ(Verdict(signature), "canonical");
    std::string refusal;
    const auto parsed = model::Parse(signature, model::Place::kDetached, refusal);
    ASSERT_TRUE(parsed) << refusal;
    EXPECT_EQ(der::Encode(model::ToDer(*parsed)).bytes, signature);
    // The same bytes are no package's certificate table: that one carries its content.
    EXPECT_TRUE(model::WhyNotCanonical(signature));
}

TEST_P(GenuineDetached, EveryChangedByteOutsideTheSignedBytesIsRefused) {
    const Bytes signature = ReadSignature(GetParam());
    const SignedSpans signedSpans = SignedSpansOf(signature, model::Place::kDetached);
    ASSERT_FALSE(signedSpans.spans.empty());
    std::size_t outside = 0;
    for (std::size_t offset = 0; offset < signature.size(); ++offset) {
        const bool inSigned = signedSpans.Contains(offset);
        outside += !inSigned;
        for (unsigned change : Changes(signature, offset, inSigned, std::string(GetParam()) == "signer-alone")) {
            Bytes changed = signature;
            changed[offset] = static_cast<std::uint8_t>(changed[offset] ^ change);
            if (inSigned || !Verdict(changed).starts_with("canonical")) continue;
            const bool spelling = std::find(signedSpans.rsaSpelling.begin(), signedSpans.rsaSpelling.end(), offset) !=
                                  signedSpans.rsaSpelling.end();
            const std::uint8_t now = changed[offset];
            EXPECT_TRUE(spelling && (now == 0x01 || now == 0x0B || now == 0x0C || now == 0x0D))
                << GetParam() << ": byte " << offset << " changed to " << int(now) << " passes";
        }
    }
    EXPECT_GT(outside, 150u) << "the structure around the signed bytes";
}

TEST_P(GenuineDetached, EveryInsertedByteIsRefused) {
    const Bytes signature = ReadSignature(GetParam());
    for (std::size_t offset = 0; offset <= signature.size(); ++offset) {
        for (std::uint8_t inserted : {std::uint8_t(0x00), std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF),
                                      offset < signature.size() ? signature[offset] : std::uint8_t(0x30)}) {
            Bytes changed = signature;
            changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(offset), inserted);
            EXPECT_NE(Verdict(changed), "canonical") << GetParam() << ": " << int(inserted) << " at " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OpenSsl, GenuineDetached, testing::ValuesIn(kGenuine), [](const auto& row) {
    std::string name = row.param;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
});

struct Crafted {
    const char* name;
    const char* signature;  // the genuine signature it starts from
    std::function<void(Tree&)> craft;
    const char* verdict;  // what the refusal says (a part of it)
};
std::ostream& operator<<(std::ostream& out, const Crafted& row) { return out << row.name; }

class CraftedDetached : public testing::TestWithParam<Crafted> {};

TEST_P(CraftedDetached, IsRefusedByTheRuleThatNamesIt) {
    Tree tree = ParseTree(ReadSignature(GetParam().signature));
    GetParam().craft(tree);
    const std::string verdict = Verdict(Encode(tree));
    EXPECT_NE(verdict.find(GetParam().verdict), std::string::npos) << verdict;
}

constexpr char kSha512[] = "2.16.840.1.101.3.4.2.3";
constexpr char kSmimeCapabilities[] = "1.2.840.113549.1.9.15";

Tree& Encapsulated(Tree& t) { return SignedData(t).children[2]; }
Tree& SignedAttributes(Tree& t) { return Signer(t).children[3]; }
Tree& Capabilities(Tree& t) {
    for (Tree& attribute : SignedAttributes(t).children) {
        if (attribute.children[0].value == der::ObjectIdContents(kSmimeCapabilities))
            return attribute.children[1].children[0];
    }
    ADD_FAILURE() << "no smimeCapabilities";
    return t;
}

const Crafted kCrafted[] = {
    {"an extra digest algorithm", "signer-and-root",
     [](Tree& t) {
         DigestSet(t).children.push_back(Constructed(der::kSequence, {Oid(kSha512), Null()}));
     },
     "not in canonical form: signedData.digestAlgorithms"},
    {"parameters on the digest algorithms' entry", "signer-and-root",
     [](Tree& t) { WithParameters(DigestSet(t).children[0], Payload()); },
     "not in canonical form: signedData.digestAlgorithms"},
    {"parameters on the signer's digest algorithm", "signer-and-root",
     [](Tree& t) {
         // The set's entry with NULL, so that only the signer's own field differs.
         WithParameters(DigestSet(t).children[0], Null());
         WithParameters(SignerDigest(t), Payload());
     },
     "not in canonical form: signedData.signerInfos.signerInfo.digestAlgorithm.parameters"},
    {"parameters on an ECDSA signature algorithm", "ec-signer",
     [](Tree& t) { WithParameters(SignerAlgorithm(t), Null()); }, "signerInfo.signatureAlgorithm"},
    {"a signature algorithm off the allow-list", "signer-and-root",
     [](Tree& t) { SignerAlgorithm(t).children[0] = Oid("1.2.840.113549.1.1.4"); },
     "not an allowed signature algorithm (1.2.840.113549.1.1.4)"},
    {"a long-form length that is not minimal", "signer-alone", [](Tree& t) { SignedData(t).longLength = true; },
     "not in canonical form: signedData"},
    {"an unsigned attribute", "signer-alone",
     [](Tree& t) { AddUnsigned(t, "1.2.840.113549.1.9.16.2.14", {Payload()}); },
     "unsigned attributes: bytes nobody signed"},
    {"bytes in a certificate's outer signatureAlgorithm parameters", "signer-and-root",
     [](Tree& t) { WithParameters(Certificates(t).children[1].children[1], Payload()); },
     "not in canonical form: signedData.certificates[1].signatureAlgorithm"},
    {"a second copy of a carried certificate", "signer-alone",
     [](Tree& t) { Certificates(t).children.push_back(Certificates(t).children[0]); }, "a second copy"},
    {"the content inside: not the file's bytes", "signer-alone",
     [](Tree& t) { Encapsulated(t).children.push_back(Constructed(0xA0, {Payload()})); },
     "not in canonical form: signedData.encapContentInfo"},
    {"content of another type", "signer-alone",
     [](Tree& t) { Encapsulated(t).children[0] = Oid("1.2.840.113549.1.7.2"); }, "encapContentInfo: not data"},
    {"revocation lists", "signer-alone",
     [](Tree& t) {
         auto& fields = SignedData(t).children;
         fields.insert(fields.end() - 1, Constructed(0xA1, {Payload()}));
     },
     "not in canonical form: signedData"},
    {"a second signer", "signer-alone", [](Tree& t) { SignedData(t).children.back().children.push_back(Signer(t)); },
     "not in canonical form: signedData.signerInfos"},
    {"another version", "signer-alone", [](Tree& t) { SignedData(t).children[0].value = {3}; },
     "not in canonical form: signedData.version"},
    {"a signed attribute of Authenticode's", "signer-alone",
     [](Tree& t) {
         SignedAttributes(t).children.push_back(
             Constructed(der::kSequence,
                         {Oid("1.3.6.1.4.1.311.2.1.12"), Constructed(der::kSet, {Constructed(der::kSequence, {})})}));
     },
     "a signed attribute nothing reads"},
    {"a capability with bytes of its own", "signer-alone",
     [](Tree& t) {
         Capabilities(t).children.push_back(Constructed(der::kSequence, {Oid("1.2.840.113549.3.7"), Payload()}));
     },
     "1.2.840.113549.1.9.15: not a list of capabilities"},
    {"an element after the SignedData", "signer-alone", [](Tree& t) { t.children.push_back(Payload()); },
     "not in canonical form"},
};

INSTANTIATE_TEST_SUITE_P(Attacks, CraftedDetached, testing::ValuesIn(kCrafted), [](const auto& row) {
    std::string name;
    for (const char* c = row.param.name; *c; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
});

TEST(CraftedDetached, TrailingBytesAndAPackageTableAreRefused) {
    Bytes signature = ReadSignature("signer-alone");
    signature.push_back(0);
    EXPECT_NE(Verdict(signature).find("not in canonical form"), std::string::npos);
    // A package's table carries its content: not a detached signature over a file.
    EXPECT_NE(Verdict(ReadCorpus("genuine-good.p7")).find("signedData.encapContentInfo"), std::string::npos);
}

}  // namespace
}  // namespace dravenor::authenticode
