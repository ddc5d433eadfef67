#pragma once
// A reader for the few DER structures that the signature check must take
// apart itself (the Authenticode content, attribute values, the time-stamp
// token's contents): CryptoAPI's decoders for them differ between Windows
// versions and Wine, or are missing. Only definite lengths (DER) and
// one-byte tags; anything else reads as malformed. Every span points into the
// caller's bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dravenor::authenticode::der {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectId = 0x06;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;

struct Element {
    std::uint8_t tag = 0;
    Bytes value;  // the contents octets
    Bytes whole;  // tag, length and contents
};

// Reads the elements of one level one after another.
class Reader {
public:
    explicit Reader(Bytes bytes) noexcept : rest_(bytes) {}
    bool AtEnd() const noexcept { return rest_.empty(); }
    // The next element, or nothing when the bytes left do not start with one.
    std::optional<Element> Next() noexcept;
    // The next element only when it has this tag.
    std::optional<Element> Next(std::uint8_t tag) noexcept;

private:
    Bytes rest_;
};

// The one element that makes up all of `bytes`, with this tag.
std::optional<Element> Whole(Bytes bytes, std::uint8_t tag) noexcept;

// An object identifier's contents in dotted form ("1.2.840.113549.1.7.2").
std::optional<std::string> DottedObjectId(Bytes value);

// A GeneralizedTime "YYYYMMDDHHMMSS[.f...]Z" in UTC, as its fields.
struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
std::optional<UtcTime> ParseGeneralizedTime(Bytes value) noexcept;

}  // namespace dravenor::authenticode::der
