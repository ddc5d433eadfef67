// The version file's Serial and Expires, read strictly: one reading for each
// text, or none.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "update/version_file_rules.h"

namespace dravenor::update {
namespace {

// Feeds tables of texts to ParseVersionFileSerial and ParseVersionFileExpiry and compares the
// optional each returns with the one in the row. A row with nullopt demands a refusal, so a parser
// that trims, rounds or guesses fails here. The rows share no state, and EXPECT_EQ lets the loop
// go on after a mismatch, so one run shows every row that is off.
TEST(VersionFileSerial, DecimalFromOneToTheLargestSigned64BitNumber) {
    const struct {
        const char* text;
        // Unsigned, yet the limit is 2^63 - 1: the next number would still fit this type and has
        // to be refused. Unchecked 64-bit arithmetic would turn 18446744073709551616 into 0 and
        // 99999999999999999999 into 7766279631452241919, which looks like a valid serial.
        std::optional<std::uint64_t> serial;
    } rows[] = {
        {"1", 1},
        {"42", 42},
        {"9223372036854775807", 9223372036854775807ull},
        {"9223372036854775808", std::nullopt},  // beyond what a signed reader of the QWORD agrees on
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"042", std::nullopt},  // two texts for one serial
        {"+42", std::nullopt},
        {"-42", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"0x2A", std::nullopt},
        {"4 2", std::nullopt},
        {"", std::nullopt},
    };
    // The quotes make an empty text or an outer space visible in a failure.
    for (const auto& row : rows) EXPECT_EQ(ParseVersionFileSerial(row.text), row.serial) << '"' << row.text << '"';
}

TEST(VersionFileExpiry, OneUtcInstantInOneForm) {
    using namespace std::chrono;
    const auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
        return sys_seconds(sys_days(year(y) / m / d)) + hours(h) + minutes(min) + seconds(s);
    };
    const struct {
        const char* text;
        // The 1970 row holds an instant of zero seconds, which differs from nullopt, so zero
        // cannot serve as the mark of a failed parse.
        std::optional<sys_seconds> instant;
    } rows[] = {
        {"2030-01-08T00:00:00Z", at(2030, 1, 8, 0, 0, 0)},
        {"2028-02-29T23:59:59Z", at(2028, 2, 29, 23, 59, 59)},
        {"1970-01-01T00:00:00Z", at(1970, 1, 1, 0, 0, 0)},
        {"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)},
        {"2029-02-29T00:00:00Z", std::nullopt},  // no leap year
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2030-04-31T00:00:00Z", std::nullopt},
        {"2030-13-01T00:00:00Z", std::nullopt},
        {"2030-00-01T00:00:00Z", std::nullopt},
        {"2030-01-00T00:00:00Z", std::nullopt},
        {"2030-01-08T24:00:00Z", std::nullopt},
        {"2030-01-08T00:60:00Z", std::nullopt},
        {"2030-01-08T00:00:60Z", std::nullopt},  // no leap second
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2030-01-08T00:00:00", std::nullopt},  // local time: another instant on every PC
        {"2030-01-08T00:00:00+08:00", std::nullopt},
        {"2030-01-08 00:00:00Z", std::nullopt},
        {"2030-01-08t00:00:00z", std::nullopt},
        {"2030-01-08T00:00:00.5Z", std::nullopt},
        {"2030-1-08T00:00:00Z", std::nullopt},
        {"+030-01-08T00:00:00Z", std::nullopt},
        {" 2030-01-08T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(ParseVersionFileExpiry(row.text), row.instant) << '"' << row.text << '"';
}

}  // namespace
}  // namespace dravenor::update
