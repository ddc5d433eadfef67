/*
 * Turns the two text fields of a version file into values that can be compared, and returns
 * nothing for text that breaks a rule. The two parsers share no state, only the digit test. The
 * serial is built digit by digit under an upper bound; the expiry passes a layout check, then a
 * digit check, then calendar ranges, before an instant is built from it.
 */
#include "update/version_file_rules.h"

#include <limits>

namespace dravenor::update {
namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The `count` digits at `at`, as a number; nothing when one is no digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) noexcept {
    int value = 0;
    // Reads without a bounds check, so the caller must first make sure that at + count lies within
    // the text.
    for (std::size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool IsLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, as it indexes the table.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::uint64_t> ParseVersionFileSerial(std::string_view text) noexcept {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (text.empty() || text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never passes the limit: after 922337203685477580 a 7
        // is accepted, while an 8 lowers the quotient to 922337203685477579 and is refused.
        if (value > (kLargest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::chrono::sys_seconds> ParseVersionFileExpiry(std::string_view text) noexcept {
    // 0123456789012345678 9
    // YYYY-MM-DDTHH:MM:SS Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month's range is tested before DaysInMonth is called; 2023-02-29 fails here, 2024-02-29
    // passes.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    const std::chrono::sys_days days(date);
    return std::chrono::sys_seconds(days) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

}  // namespace dravenor::update
