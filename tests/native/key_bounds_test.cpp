// Which public keys the signature check uses at all, judged from their bytes
// before any verification: RSA of 2048 to 8192 bits with an exponent of at
// most 32 bits, EC on P-256, P-384 or P-521 with a point of that curve's size.
#include "authenticode/key_bounds.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace dravenor::authenticode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes tag, shortest DER length and value. The longest value here is the padded modulus of 1280
// bytes, whose length is 82 05 00; from 65536 bytes on, two length bytes would not be enough.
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

// An INTEGER of `bits` bits (top bit set, odd), with the leading zero DER wants.
Bytes Modulus(unsigned bits) {
    // Rounds up to whole bytes, then places the top bit: 8193 bits take 1025 bytes with a first
    // byte of 0x01, while 8192 bits take 1024 bytes starting with 0x80 and need the extra zero.
    Bytes magnitude((bits + 7) / 8, 0x5A);
    magnitude.front() = std::uint8_t(1u << ((bits - 1) % 8));
    magnitude.back() |= 1;
    if (magnitude.front() & 0x80) magnitude.insert(magnitude.begin(), 0);
    return Tlv(0x02, magnitude);
}

// The bare SEQUENCE of modulus and exponent, without the algorithm around it; VerificationCost
// gets the algorithm and its parameters as separate arguments. Both inputs must already be encoded
// INTEGERs.
Bytes Rsa(const Bytes& modulus, const Bytes& exponent) {
    return Tlv(0x30, [&] {
        Bytes both = modulus;
        both.insert(both.end(), exponent.begin(), exponent.end());
        return both;
    }());
}

// The exponent 65537, which has 17 bits with two of them set.
const Bytes kF4 = Tlv(0x02, {0x01, 0x00, 0x01});
// The curves are whole OBJECT IDENTIFIER elements, tag and length included, because they are
// passed as the key's algorithm parameters.
const Bytes kP256 = Tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
const Bytes kP384 = Tlv(0x06, {0x2B, 0x81, 0x04, 0x00, 0x22});
const Bytes kP521 = Tlv(0x06, {0x2B, 0x81, 0x04, 0x00, 0x23});
const Bytes kP224 = Tlv(0x06, {0x2B, 0x81, 0x04, 0x00, 0x21});

// `bytes` leaves out the form byte. Uncompressed points hold two coordinates and compressed ones a
// single coordinate, so P-256 takes 64 or 32. P-521 takes 132, as 521 bits round up to 66 bytes
// each.
Bytes Point(std::uint8_t form, std::size_t bytes) {
    Bytes point(bytes, 0x33);
    point.insert(point.begin(), form);
    return point;
}

// Empty `parameters` mean that the field is absent, as in the RSA rows; for an EC key they must
// name the curve.
struct KeyRow {
    const char* label;
    const char* algorithm;
    Bytes parameters;
    Bytes key;
    bool admitted;
};

std::ostream& operator<<(std::ostream& out, const KeyRow& row) { return out << row.label; }

constexpr char kRsa[] = "1.2.840.113549.1.1.1";
constexpr char kEc[] = "1.2.840.10045.2.1";

class KeyBounds : public ::testing::TestWithParam<KeyRow> {};

TEST_P(KeyBounds, AdmitsOnlyKeysWhoseVerificationIsStrongAndCheap) {
    const KeyRow& row = GetParam();
    // Only zero or not zero is judged here; the exact costs are pinned in the last test.
    EXPECT_EQ(VerificationCost(row.algorithm, row.parameters, row.key) != 0, row.admitted)
        << "a cost of 0 refuses the key";
}

// Built in order of definition at start-up, so kF4 and the curve constants must be defined above
// this table.
const KeyRow kKeyRows[] = {
    {"RSA 2048, F4", kRsa, {}, Rsa(Modulus(2048), kF4), true},
    {"RSA 8192, F4", kRsa, {}, Rsa(Modulus(8192), kF4), true},
    {"RSA 2047", kRsa, {}, Rsa(Modulus(2047), kF4), false},
    {"RSA 1024", kRsa, {}, Rsa(Modulus(1024), kF4), false},
    {"RSA 8193", kRsa, {}, Rsa(Modulus(8193), kF4), false},
    {"RSA 16384: each verification would cost what the attacker likes", kRsa, {}, Rsa(Modulus(16384), kF4), false},
    {"RSA 2048 padded with leading zeros to look like 16384",
     kRsa,
     {},
     Rsa(Tlv(0x02,
             [] {
                 Bytes m(1024, 0);
                 Bytes top = Modulus(2048);
                 // Skips five bytes of the encoded modulus: the tag, three length bytes and the
                 // leading zero. What follows the 1024 zeros is thus the 256 bytes of the number
                 // itself, and the key is admitted because size is counted from the highest set
                 // bit, not from the length.
                 m.insert(m.end(), top.begin() + 5, top.end());
                 return m;
             }()),
         kF4),
     true},
    {"exponent of 32 bits", kRsa, {}, Rsa(Modulus(2048), Tlv(0x02, {0x00, 0xFF, 0xFF, 0xFF, 0xFF})), true},
    {"exponent of 33 bits", kRsa, {}, Rsa(Modulus(2048), Tlv(0x02, {0x01, 0x00, 0x00, 0x00, 0x01})), false},
    {"exponent as long as the modulus", kRsa, {}, Rsa(Modulus(2048), Modulus(2048)), false},
    {"even exponent", kRsa, {}, Rsa(Modulus(2048), Tlv(0x02, {0x01, 0x00, 0x00})), false},
    {"exponent 1", kRsa, {}, Rsa(Modulus(2048), Tlv(0x02, {0x01})), false},
    {"negative modulus", kRsa, {}, Rsa(Tlv(0x02, Bytes(256, 0xFF)), kF4), false},
    {"even modulus of 2048 bits",
     kRsa,
     {},
     Rsa(Tlv(0x02,
             [] {
                 // A leading zero, 0x80, then 0x40 to the end: exactly 2048 bits and positive, so
                 // the even last byte is all that's wrong with it.
                 Bytes m(257, 0x40);
                 m[0] = 0;
                 m[1] = 0x80;
                 return m;
             }()),
         kF4),
     false},
    {"bytes after the exponent",
     kRsa,
     {},
     [] {
         Bytes key = Rsa(Modulus(2048), kF4);
         // The added byte follows the SEQUENCE and isn't counted in its length, so the modulus and
         // exponent still read correctly and only the leftover gives it away.
         key.push_back(0);
         return key;
     }(),
     false},
    {"no key at all", kRsa, {}, {}, false},
    {"P-256 uncompressed", kEc, kP256, Point(0x04, 64), true},
    {"P-256 compressed", kEc, kP256, Point(0x02, 32), true},
    {"P-384", kEc, kP384, Point(0x04, 96), true},
    {"P-521", kEc, kP521, Point(0x04, 132), true},
    {"P-224", kEc, kP224, Point(0x04, 56), false},
    {"P-256 curve, a point of P-521's size", kEc, kP256, Point(0x04, 132), false},
    {"P-256, a point of another form", kEc, kP256, Point(0x05, 64), false},
    {"EC without a named curve", kEc, {}, Point(0x04, 64), false},
    {"DSA", "1.2.840.10040.4.1", {}, Rsa(Modulus(2048), kF4), false},
};

INSTANTIATE_TEST_SUITE_P(Rows, KeyBounds, ::testing::ValuesIn(kKeyRows), [](const auto& tested) {
    std::string name;
    // Replaces whatever GoogleTest doesn't allow in a test name: "RSA 2048, F4" becomes
    // RSA_2048__F4. Labels must still differ from each other afterwards.
    for (const char* p = tested.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The budget counts cost: an 8192-bit key with the dearest exponent costs 64
// verifications of a 2048-bit one, so 256 units cannot become 256 dear ones.
TEST(KeyBounds, AVerificationCostsWhatItsKeyMakesItCost) {
    // The largest exponent within bounds. Its top bit is set, so a zero byte keeps it positive,
    // and all 32 bits are ones, which makes it the dearest as well.
    const Bytes e32 = Tlv(0x02, {0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(2048), kF4)), 1u);
    // A smaller exponent than 65537 isn't cheaper: 1 is the least an admitted key can cost, since
    // 0 means refusal.
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(2048), Tlv(0x02, {0x03}))), 1u);
    // Costs are whole numbers and round up: 3072 bits is charged like 4096, twice the base size
    // and so four times the work. 8192 bits is four times the size and costs 16.
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(3072), kF4)), 4u);
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(4096), kF4)), 4u);
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(8192), kF4)), 16u);
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(2048), e32)), 4u) << "32 squarings and 32 products";
    // As long as 65537 but with 17 bits set instead of two, so the extra products double the cost;
    // the exponent's length alone would not show it.
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(2048), Tlv(0x02, {0x01, 0xFF, 0xFF}))), 2u) << "2^17 - 1";
    // The two factors multiply: 16 for the modulus times 4 for the exponent.
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(8192), e32)), 64u);
    EXPECT_EQ(VerificationCost(kEc, kP256, Point(0x04, 64)), 1u);
    EXPECT_EQ(VerificationCost(kEc, kP384, Point(0x04, 96)), 2u);
    EXPECT_EQ(VerificationCost(kEc, kP521, Point(0x04, 132)), 4u);
    EXPECT_EQ(VerificationCost(kRsa, {}, Rsa(Modulus(16384), kF4)), 0u) << "out of bounds: never verified";
}

}  // namespace
}  // namespace dravenor::authenticode
