#pragma once
// The fields that make a signed version file fresh: [PATTERN] Serial, which
// only ever grows (a server that hands out an older file is rolling the PC
// back), and Expires, after which the file no longer counts (a server that
// keeps handing out one file is freezing the PC at it). Both are read by
// strict rules: a value that could be read two ways is refused.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravenor::update {

// Decimal digits without a leading zero, sign or blank, 1 to
// 9223372036854775807 (the largest REG_QWORD a signed reader agrees on).
std::optional<std::uint64_t> ParseVersionFileSerial(std::string_view text) noexcept;

// "YYYY-MM-DDTHH:MM:SSZ", UTC, a real date and time (years 1970 to 9999, no
// leap second): that instant, in whole seconds (the clock's own ticks would
// not hold the later years).
std::optional<std::chrono::sys_seconds> ParseVersionFileExpiry(std::string_view text) noexcept;

}  // namespace dravenor::update
