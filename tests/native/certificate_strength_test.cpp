// The certificate floor, judged from a certificate's DER: which links are
// signed strongly enough and which keys are within bounds, for the
// package's certificates and a TLS server's chain alike.
#include "authenticode/certificate_strength.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dravenor::authenticode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length takes the shortest DER form: one byte below 0x80, 0x81 and one byte up to 255,
// otherwise 0x82 and two bytes, high byte first. A 257-byte modulus is written as 02 82 01 01 and
// then its contents. Two bytes are the longest form here, so a value must stay below 65536 bytes.
Bytes Tlv(std::uint8_t tag, const Bytes& value) {
    Bytes out{tag};
    const std::size_t n = value.size();
    if (n < 0x80) {
        out.push_back(std::uint8_t(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, std::uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, std::uint8_t(n >> 8), std::uint8_t(n)});
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// An empty part adds nothing, not even a header, and this is how optional fields such as the
// version or the parameters are left out.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Expects digits and dots with at least two arcs, and checks neither. The first two arcs share one
// byte, 40 times the first plus the second, so "1.2" becomes 0x2A and "2.16" becomes 0x60. Later
// arcs are base 128, high group first.
Bytes Oid(std::string_view dotted) {
    std::vector<unsigned long> arcs;
    unsigned long arc = 0;
    for (const char c : dotted) {
        if (c == '.') {
            arcs.push_back(arc);
            arc = 0;
        } else {
            arc = arc * 10 + unsigned(c - '0');
        }
    }
    // The last arc has no dot after it, so the loop leaves it unpushed.
    arcs.push_back(arc);
    Bytes body{std::uint8_t(arcs[0] * 40 + arcs[1])};
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        // The lowest seven bits come first and carry no continuation bit. An arc of 0, as in
        // 1.3.132.0.34, still gets its one byte because this happens before the loop.
        Bytes base128{std::uint8_t(arcs[i] & 0x7F)};
        for (unsigned long rest = arcs[i] >> 7; rest; rest >>= 7) {
            // Higher groups go in front with the top bit set, meaning more bytes follow: 113549
            // becomes 86 F7 0D.
            base128.insert(base128.begin(), std::uint8_t(0x80 | (rest & 0x7F)));
        }
        body.insert(body.end(), base128.begin(), base128.end());
    }
    return Tlv(0x06, body);
}

const Bytes kNull = {0x05, 0x00};

// Without the second argument the parameters are absent altogether, as the ECDSA rows need; the
// RSA rows pass kNull, because an absent field and a NULL are different encodings.
Bytes Algorithm(std::string_view oid, const Bytes& parameters = {}) { return Tlv(0x30, Join({Oid(oid), parameters})); }

constexpr char kSha256Rsa[] = "1.2.840.113549.1.1.11";
constexpr char kSha1Rsa[] = "1.2.840.113549.1.1.5";
constexpr char kMd5Rsa[] = "1.2.840.113549.1.1.4";
constexpr char kEcdsaSha256[] = "1.2.840.10045.4.3.2";
constexpr char kEcdsaSha384[] = "1.2.840.10045.4.3.3";
constexpr char kEcdsaSha1[] = "1.2.840.10045.4.1";
constexpr char kRsaPss[] = "1.2.840.113549.1.1.10";
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
constexpr char kSha1[] = "1.3.14.3.2.26";

// RSASSA-PSS-params with the hash named in [0] (none: the SHA-1 default).
Bytes PssParameters(std::string_view hash) {
    // An empty SEQUENCE, 30 00, rather than absent parameters: the field is there but names no
    // hash.
    if (hash.empty()) return Tlv(0x30, {});
    return Tlv(0x30, Tlv(0xA0, Algorithm(hash, kNull)));
}

// Gives an INTEGER of exactly `bits` bits, so that rows can sit right at a bound. For 2048 the top
// byte is 0x80; for 2047 there are still 256 bytes, but the top one is 0x40. `bits` must be at
// least 1.
Bytes Modulus(unsigned bits) {
    Bytes magnitude((bits + 7) / 8, 0x5A);
    magnitude.front() = std::uint8_t(1u << ((bits - 1) % 8));
    // The filler 0x5A is even, and an RSA modulus is odd.
    magnitude.back() |= 1;
    // A set top bit would make the INTEGER negative, so a zero byte goes in front; it adds to the
    // length but not to the bit count.
    if (magnitude.front() & 0x80) magnitude.insert(magnitude.begin(), 0);
    return Tlv(0x02, magnitude);
}

// A BIT STRING's contents open with the count of unused bits in its last byte. A key is whole
// bytes, so any count but 0 is wrong for it, and one row relies on that.
Bytes BitString(const Bytes& contents, std::uint8_t unusedBits = 0) {
    Bytes value{unusedBits};
    value.insert(value.end(), contents.begin(), contents.end());
    return Tlv(0x03, value);
}

// A SubjectPublicKeyInfo: the algorithm, then the RSA modulus and the exponent 65537 as a SEQUENCE
// wrapped in a BIT STRING.
Bytes RsaKey(unsigned bits, std::uint8_t unusedBits = 0) {
    const Bytes rsa = Tlv(0x30, Join({Modulus(bits), Tlv(0x02, {0x01, 0x00, 0x01})}));
    return Tlv(0x30, Join({Algorithm("1.2.840.113549.1.1.1", kNull), BitString(rsa, unusedBits)}));
}

// The point is in uncompressed form, 0x04 followed by two coordinates of `fieldBytes` each, so 65
// bytes for P-256. The coordinates are filler: the rows exercise the curve and the size, not
// whether the point lies on the curve.
Bytes EcKey(std::string_view curve, std::size_t fieldBytes) {
    Bytes point(1 + 2 * fieldBytes, 0x33);
    point[0] = 0x04;
    return Tlv(0x30, Join({Algorithm("1.2.840.10045.2.1", Oid(curve)), BitString(point)}));
}

const Bytes kName = Tlv(0x30, Tlv(0x31, Tlv(0x30, Join({Oid("2.5.4.3"), Tlv(0x0C, {'t', 'e', 's', 't'})}))));
// Thirteen characters is the length of a UTCTime, but zeros are no real date, so the rows that
// pass also show that the verdict doesn't depend on the validity period.
const Bytes kValidity = Tlv(0x30, Join({Tlv(0x17, Bytes(13, '0')), Tlv(0x17, Bytes(13, '0'))}));

// The defaults make a certificate that passes both checks, so a row changes just what it is about.
struct Shape {
    // A certificate names its signature algorithm twice, here inside the signed part and below
    // beside the signature. Rows that change only one of them expect a refusal.
    Bytes signedAlgorithm = Algorithm(kSha256Rsa, kNull);
    Bytes outerAlgorithm = Algorithm(kSha256Rsa, kNull);
    Bytes key = RsaKey(2048);
    bool version = true;  // v3's [0] version; a v1 certificate has none
    Bytes after;          // bytes after the certificate
};

Bytes Certificate(const Shape& shape) {
    // The order is that of a TBSCertificate: version, serial number, algorithm, issuer, validity,
    // subject, key. The same name serves as issuer and subject.
    const Bytes tbs = Tlv(0x30, Join({shape.version ? Tlv(0xA0, Tlv(0x02, {0x02})) : Bytes{}, Tlv(0x02, {0x01, 0x23}),
                                      shape.signedAlgorithm, kName, kValidity, kName, shape.key}));
    // `after` lies outside the outer SEQUENCE, whose length doesn't count it. The signature is 64
    // bytes of filler, since nothing here verifies it.
    return Join({Tlv(0x30, Join({tbs, shape.outerAlgorithm, BitString(Bytes(64, 0x77))})), shape.after});
}

// The two verdicts are independent: a SHA-1 link can carry a good key (false, 1) and a strong link
// a weak key (true, 0). A cost of 0 means the key is refused.
struct Row {
    const char* label;
    Shape shape;
    bool signedStrongly;
    unsigned keyCost;
};

// GoogleTest prints a failing parameter through this operator, which argument-dependent lookup
// finds in Row's namespace; the label then stands in for a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.label; }

// Takes a plain function pointer, so the lambdas in the rows cannot capture anything.
Shape With(void (*edit)(Shape&)) {
    Shape shape;
    edit(shape);
    return shape;
}

// These rows are built during static initialisation, which follows the order of definition within
// a source file. They use kNull, kName and kValidity, so those must stay above.
const Row kRows[] = {
    {"sha256 RSA, RSA 2048", Shape{}, true, 1},
    {"version 1, no version field", With([](Shape& s) { s.version = false; }), true, 1},
    {"ECDSA SHA-384, P-256", With([](Shape& s) {
         s.signedAlgorithm = s.outerAlgorithm = Algorithm(kEcdsaSha384);
         s.key = EcKey("1.2.840.10045.3.1.7", 32);
     }),
     true, 1},
    {"ECDSA SHA-256, P-384", With([](Shape& s) {
         // The hash and the curve differ in size on purpose: the cost of 2 follows the P-384 key,
         // not the signature algorithm.
         s.signedAlgorithm = s.outerAlgorithm = Algorithm(kEcdsaSha256);
         s.key = EcKey("1.3.132.0.34", 48);
     }),
     true, 2},
    {"RSA-PSS with SHA-256",
     With([](Shape& s) { s.signedAlgorithm = s.outerAlgorithm = Algorithm(kRsaPss, PssParameters(kSha256)); }), true,
     1},
    {"sha1 RSA", With([](Shape& s) { s.signedAlgorithm = s.outerAlgorithm = Algorithm(kSha1Rsa, kNull); }), false, 1},
    {"md5 RSA", With([](Shape& s) { s.signedAlgorithm = s.outerAlgorithm = Algorithm(kMd5Rsa, kNull); }), false, 1},
    {"ECDSA SHA-1", With([](Shape& s) { s.signedAlgorithm = s.outerAlgorithm = Algorithm(kEcdsaSha1); }), false, 1},
    {"RSA-PSS with the SHA-1 default",
     With([](Shape& s) { s.signedAlgorithm = s.outerAlgorithm = Algorithm(kRsaPss, PssParameters("")); }), false, 1},
    {"RSA-PSS with SHA-1 named",
     With([](Shape& s) { s.signedAlgorithm = s.outerAlgorithm = Algorithm(kRsaPss, PssParameters(kSha1)); }), false, 1},
    {"strong inside, sha1 beside the signature", With([](Shape& s) { s.outerAlgorithm = Algorithm(kSha1Rsa, kNull); }),
     false, 1},
    {"sha1 inside, strong beside the signature", With([](Shape& s) { s.signedAlgorithm = Algorithm(kSha1Rsa, kNull); }),
     false, 1},
    {"sha256 RSA with parameters after the NULL", With([](Shape& s) {
         // The SEQUENCE's length covers both NULLs, so the encoding is well formed and merely
         // holds one element too many.
         s.signedAlgorithm = Tlv(0x30, Join({Oid(kSha256Rsa), kNull, kNull}));
     }),
     false, 1},
    {"RSA 1024", With([](Shape& s) { s.key = RsaKey(1024); }), true, 0},
    {"RSA 2047", With([](Shape& s) { s.key = RsaKey(2047); }), true, 0},
    {"RSA 4096", With([](Shape& s) { s.key = RsaKey(4096); }), true, 4},
    {"RSA key with unused bits", With([](Shape& s) { s.key = RsaKey(2048, 1); }), true, 0},
    {"P-192", With([](Shape& s) { s.key = EcKey("1.2.840.10045.3.1.1", 24); }), true, 0},
    {"P-224", With([](Shape& s) { s.key = EcKey("1.3.132.0.33", 28); }), true, 0},
    {"P-384", With([](Shape& s) { s.key = EcKey("1.3.132.0.34", 48); }), true, 2},
    {"bytes after the certificate", With([](Shape& s) { s.after = {0x00}; }), false, 0},
    {"no subject key", With([](Shape& s) {
         // With the version gone too, five elements remain and the subject is the last, so nothing
         // stands where the key should be.
         s.key.clear();
         s.version = false;
     }),
     false, 0},
};

class CertificateStrength : public ::testing::TestWithParam<Row> {};

TEST_P(CertificateStrength, JudgesTheLinkAndTheKeyFromTheCertificatesBytes) {
    const Row& row = GetParam();
    const Bytes certificate = Certificate(row.shape);
    EXPECT_EQ(CertificateSignedStrongly(certificate), row.signedStrongly);
    EXPECT_EQ(CertificateKeyCost(certificate), row.keyCost);
}

INSTANTIATE_TEST_SUITE_P(Rows, CertificateStrength, ::testing::ValuesIn(kRows), [](const auto& tested) {
    std::string name;
    // Test names may hold only letters, digits and underscores, and must be unique, so two labels
    // must not differ in punctuation alone. The cast matters because isalnum is undefined for
    // negative char values.
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The same reading of certificates that openssl and Python made, not only
// of the ones built above.
TEST(CertificateStrength, ReadsRealCertificates) {
    for (const char* name : {"good.der", "root.der", "intermediate.der"}) {
        std::ifstream file(std::string(DRAVENOR_TEST_SOURCE_DIR) + "/tests/fixtures/tls/" + name, std::ios::binary);
        const Bytes certificate{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // This has to stop the test: a file that can't be opened reads as empty, and cutting a
        // byte from an empty vector below would step before its beginning.
        ASSERT_FALSE(certificate.empty()) << name;
        EXPECT_TRUE(CertificateSignedStrongly(certificate)) << name;
        EXPECT_EQ(CertificateKeyCost(certificate), 1u) << name;
        // After either cut the outer length promises more bytes than are left, so both functions
        // must refuse, even though the cut of one byte touches only the end of the signature.
        for (std::size_t cut : {std::size_t{1}, certificate.size() / 2}) {
            const Bytes shorter(certificate.begin(), certificate.end() - std::ptrdiff_t(cut));
            EXPECT_FALSE(CertificateSignedStrongly(shorter)) << name << " cut by " << cut;
            EXPECT_EQ(CertificateKeyCost(shorter), 0u) << name << " cut by " << cut;
        }
    }
}

}  // namespace
}  // namespace dravenor::authenticode
