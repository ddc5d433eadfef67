#include "authenticode/key_bounds.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dravenor::authenticode {
namespace {

constexpr char kRsaOid[] = "1.2.840.113549.1.1.1";
constexpr char kEcOid[] = "1.2.840.10045.2.1";

struct Curve {
    const char* oid;
    std::size_t fieldBytes;
};
constexpr Curve kCurves[] = {{"1.2.840.10045.3.1.7", 32}, {"1.3.132.0.34", 48}, {"1.3.132.0.35", 66}};

// An INTEGER's magnitude without its leading zero bytes; nothing for a negative one.
std::optional<der::Bytes> Magnitude(der::Bytes value) {
    if (value.empty() || (value[0] & 0x80)) return std::nullopt;
    while (!value.empty() && value[0] == 0) value = value.subspan(1);
    return value;
}

unsigned BitLength(der::Bytes magnitude) {
    if (magnitude.empty()) return 0;
    unsigned bits = static_cast<unsigned>(magnitude.size() - 1) * 8;
    for (std::uint8_t top = magnitude[0]; top; top >>= 1) ++bits;
    return bits;
}

struct RsaSizes {
    unsigned modulusBits = 0, exponentBits = 0, exponentOnes = 0;
};

unsigned Ones(der::Bytes magnitude) {
    unsigned ones = 0;
    for (std::uint8_t byte : magnitude) {
        for (; byte; byte &= static_cast<std::uint8_t>(byte - 1)) ++ones;
    }
    return ones;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
std::optional<RsaSizes> RsaWithinBounds(der::Bytes key) {
    const auto sequence = der::Whole(key, der::kSequence);
    if (!sequence) return std::nullopt;
    der::Reader fields(sequence->value);
    const auto modulus = fields.Next(der::kInteger);
    const auto exponent = fields.Next(der::kInteger);
    if (!modulus || !exponent || !fields.AtEnd()) return std::nullopt;
    const auto n = Magnitude(modulus->value);
    const auto e = Magnitude(exponent->value);
    if (!n || !e || e->empty() || e->size() > 4) return std::nullopt;
    const unsigned bits = BitLength(*n);
    // An even exponent or one below 3 makes no RSA key; an even modulus neither.
    if (bits < kMinRsaBits || bits > kMaxRsaBits || !((*e)[e->size() - 1] & 1) || BitLength(*e) < 2 ||
        !((*n)[n->size() - 1] & 1)) {
        return std::nullopt;
    }
    return RsaSizes{bits, BitLength(*e), Ones(*e)};
}

// A named curve of the three, and a point of that curve's size (uncompressed
// 04 || x || y, or compressed 02/03 || x): the curve's field size in bytes, 0 otherwise.
std::size_t EcWithinBounds(der::Bytes parameters, der::Bytes key) {
    const auto curve = der::Whole(parameters, der::kObjectId);
    if (!curve) return 0;
    const auto dotted = der::DottedObjectId(curve->value);
    if (!dotted) return 0;
    for (const Curve& known : kCurves) {
        if (*dotted != known.oid || key.empty()) continue;
        const bool sized = key[0] == 0x04 ? key.size() == 1 + 2 * known.fieldBytes
                                          : (key[0] == 0x02 || key[0] == 0x03) && key.size() == 1 + known.fieldBytes;
        return sized ? known.fieldBytes : 0;
    }
    return 0;
}

}  // namespace

unsigned VerificationCost(std::string_view algorithmOid, der::Bytes parameters, der::Bytes key) noexcept try {
    if (algorithmOid == kRsaOid) {
        const auto sizes = RsaWithinBounds(key);
        if (!sizes) return 0;
        // Square-and-multiply: one squaring per exponent bit, one product per one bit;
        // 65537 (17 bits, 2 ones) is one unit.
        const unsigned steps = (sizes->modulusBits + kMinRsaBits - 1) / kMinRsaBits;
        return steps * steps * ((sizes->exponentBits + sizes->exponentOnes + 18) / 19);
    }
    if (algorithmOid == kEcOid) {
        switch (EcWithinBounds(parameters, key)) {
        case 32:
            return 1;
        case 48:
            return 2;
        case 66:
            return 4;
        default:
            return 0;
        }
    }
    return 0;
} catch (...) {
    return 0;
}

}  // namespace dravenor::authenticode
