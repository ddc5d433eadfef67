#pragma once
// Text rules that need no Windows: how text becomes a number, and how a
// failure's message is finished for the error box.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravenor::core {

// The error box's text: "." is appended when the message is not empty and its
// last byte is above '.' (0x2E). In UTF-8 every byte of a multi-byte character
// is above 0x7F, so a message ending in a Chinese character gets the full stop.
std::string WithFullStop(std::string_view message);

// The small text rules that the parsers share.
// 0..15 for a hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char c) noexcept;
// A signed 32-bit decimal: an optional + or -, one or more digits (leading
// zeros allowed), nothing else, within -2147483648..2147483647.
std::optional<std::int32_t> ParseSignedDecimal(std::string_view text) noexcept;
// ASCII letter case: only A-Z change; every other byte, UTF-8 too, stays.
char LowerAscii(char c) noexcept;
std::string LowerAscii(std::string_view text);
// Equal but for the letter case of ASCII letters (header names, host names, schemes).
bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept;
// The text without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;
// The text without blanks and control characters (bytes up to 0x20, and 0x7F) at either end.
std::string_view TrimBlanksAndControls(std::string_view text) noexcept;

// A pattern version number as the version file and the installed pattern
// files' names give it, a looser rule than ParseSignedDecimal: leading spaces
// (code 32 only) skipped, then either a decimal number with an optional sign
// in the signed 32-bit range, or "$", "x", "X", "0x" or "0X" and up to 32 bits
// of hexadecimal digits taken as a signed bit pattern. Nothing may follow.
// Anything else gives no value.
std::optional<std::int32_t> ParsePatternVersion(std::string_view text);

}  // namespace dravenor::core
