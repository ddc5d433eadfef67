/*
 * Number parsing, ASCII case folding, trimming and the ending of messages, all independent of the
 * locale. The number parsers must use up the whole text and give an empty optional on bad input.
 * ParsePatternVersion chooses by prefix between hexadecimal digits and ParseSignedDecimal. The
 * trimming functions return views into the caller's text, which must outlive them.
 */
#include "core/text_rules.h"

#include <charconv>

namespace dravenor::core {

std::string WithFullStop(std::string_view message) {
    std::string text(message);
    // Without the cast, a UTF-8 byte such as 0xE3 would be negative where char is signed and get
    // no full stop. A final '!' (0x21) is below '.' and stays as it is.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> ParseSignedDecimal(std::string_view text) noexcept {
    // from_chars reads a minus sign but no plus sign; after a plus sign a
    // digit must follow, so that "+-1" stays refused.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use: "12a" yields 12 with `stop` before
    // `end`, so it is refused. Empty text and 2147483648 set `error`.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

namespace {

template <typename Predicate>
std::string_view Trim(std::string_view text, Predicate strip) noexcept {
    while (!text.empty() && strip(text.front())) text.remove_prefix(1);
    while (!text.empty() && strip(text.back())) text.remove_suffix(1);
    return text;
}

// Up to 32 bits of hexadecimal digits, taken as a signed bit pattern.
std::optional<std::int32_t> ParseHexDigits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d = HexDigitValue(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        // Tested after each digit, so `value` stays below 2^36 and cannot wrap, however long the
        // text; leading zeros are free.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // "FFFFFFFF" becomes -1, "7FFFFFFF" 2147483647.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) noexcept {
    return Trim(text, [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view TrimBlanksAndControls(std::string_view text) noexcept {
    return Trim(text, [](char c) {
        // Unsigned, so that UTF-8 bytes above 0x7F do not count as controls.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

std::optional<std::int32_t> ParsePatternVersion(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return ParseHexDigits(text.substr(1));
    // Tested before the decimal rule, which would stop at the 'x': "0x10" gives 16, plain "10"
    // gives 10.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseHexDigits(text.substr(2));
    return ParseSignedDecimal(text);
}

}  // namespace dravenor::core
