#include "core/key_bounds.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dravenor::core::authenticode {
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

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
bool RsaWithinBounds(der::Bytes key) {
    const auto sequence = der::Whole(key, der::kSequence);
    if (!sequence) return false;
    der::Reader fields(sequence->value);
    const auto modulus = fields.Next(der::kInteger);
    const auto exponent = fields.Next(der::kInteger);
    if (!modulus || !exponent || !fields.AtEnd()) return false;
    const auto n = Magnitude(modulus->value);
    const auto e = Magnitude(exponent->value);
    if (!n || !e || e->empty() || e->size() > 4) return false;
    const unsigned bits = BitLength(*n);
    // An even exponent or one below 3 makes no RSA key; an even modulus neither.
    return bits >= kMinRsaBits && bits <= kMaxRsaBits && ((*e)[e->size() - 1] & 1) && BitLength(*e) >= 2 &&
           ((*n)[n->size() - 1] & 1);
}

// A named curve of the three, and a point of that curve's size (uncompressed
// 04 || x || y, or compressed 02/03 || x).
bool EcWithinBounds(der::Bytes parameters, der::Bytes key) {
    const auto curve = der::Whole(parameters, der::kObjectId);
    if (!curve) return false;
    const auto dotted = der::DottedObjectId(curve->value);
    if (!dotted) return false;
    for (const Curve& known : kCurves) {
        if (*dotted != known.oid || key.empty()) continue;
        if (key[0] == 0x04) return key.size() == 1 + 2 * known.fieldBytes;
        return (key[0] == 0x02 || key[0] == 0x03) && key.size() == 1 + known.fieldBytes;
    }
    return false;
}

}  // namespace

bool KeyWithinBounds(std::string_view algorithmOid, der::Bytes parameters, der::Bytes key) noexcept try {
    if (algorithmOid == kRsaOid) return RsaWithinBounds(key);
    if (algorithmOid == kEcOid) return EcWithinBounds(parameters, key);
    return false;
} catch (...) {
    return false;
}

}  // namespace dravenor::core::authenticode
