/*
 * Checks the small text helpers with tables of input and expected result: adding a full stop to a
 * message, reading numbers, valuing a hex digit and trimming. The two number parsers differ on
 * purpose in what they accept, so the same text can be a number for one and be refused by the
 * other. An empty optional stands for refused text, which keeps it apart from a valid 0 or -1.
 */
#include "core/text_rules.h"

#include <gtest/gtest.h>

namespace dravenor {
namespace {

struct FullStopCase {
    const char* message;
    const char* shown;
};

// The last byte alone decides, by comparison with '.' (0x2E). A comma (0x2C) or a line feed lies
// below and gets nothing, while '/' (0x2F), digits and '?' lie above. Bytes of UTF-8 text must
// compare as unsigned, or the Chinese row would get no stop.
TEST(WithFullStop, AppendsOnlyAfterBytesAboveThePeriod) {
    const FullStopCase cases[] = {
        {"Connection refused", "Connection refused."},
        {"Read Timeout", "Read Timeout."},
        {"Max line length exceeded.", "Max line length exceeded."},
        {"Invalid data type for 'Application Path'", "Invalid data type for 'Application Path'"},
        {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
        {"Cannot create file C:/x/", "Cannot create file C:/x/."},
        {"ends in a digit 7", "ends in a digit 7."},
        {"ends in a colon:", "ends in a colon:."},
        {"question?", "question?."},
        {"Socket Error # 10061\r\n", "Socket Error # 10061\r\n"},
        {"Directory not empty", "Directory not empty."},
        {"Operation would block. ", "Operation would block. "},
        {"bang!", "bang!"},
        {"paren)", "paren)"},
        {"comma,", "comma,"},
        {"minus-", "minus-"},
        {"下載病毒碼完成", "下載病毒碼完成."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::WithFullStop(c.message), c.shown) << c.message;
}

struct ParseCase {
    const char* text;
    std::optional<std::int32_t> value;
};

// Hex is read as a 32-bit pattern, so 0xFFFFFFFF is -1, and 0x4D2 is 4 * 256 + 13 * 16 + 2 = 1234.
// The value sets the limit and not the digit count, as leading zeros pass. Spaces may lead but
// tabs may not, and a sign goes with decimal digits alone.
TEST(ParsePatternVersion, VersionTextTable) {
    const ParseCase cases[] = {
        {"1234", 1234},
        {"+1234", 1234},
        {"-7", -7},
        {"0x4D2", 1234},
        {"0X4D2", 1234},
        {"$4D2", 1234},
        {"x4D2", 1234},
        {"X4d2", 1234},
        {"0xFFFFFFFF", -1},
        {"0x000000000000FF", 255},
        {"0x100000000", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", std::nullopt},
        {"00012", 12},
        {"   42", 42},
        {"\t42", std::nullopt},
        {"-0x10", std::nullopt},
        {"+$10", std::nullopt},
        {"1234 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::ParsePatternVersion(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace dravenor

namespace dravenor {
namespace {

TEST(HexDigitValue, EveryDigitOfEitherCaseAndNothingElse) {
    const std::string digits = "0123456789abcdef", upper = "ABCDEF";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(core::HexDigitValue(digits[static_cast<std::size_t>(i)]), i) << digits[i];
    for (int i = 0; i < 6; ++i) EXPECT_EQ(core::HexDigitValue(upper[static_cast<std::size_t>(i)]), 10 + i) << upper[i];
    // These include the direct neighbours of the valid ranges, such as '/' before '0' and ':'
    // after '9'; 0xFF is negative where char is signed.
    for (char c : std::string("gG/:@`x \xff")) EXPECT_EQ(core::HexDigitValue(c), -1) << c;
}

// Stricter than ParsePatternVersion: no leading spaces and no hex. The negative range reaches one
// further than the positive, so the sign must count in the overflow check.
TEST(ParseSignedDecimal, SignDigitsAndRange) {
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } rows[] = {
        {"0", 0},
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x1", std::nullopt},
        {"1.0", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"-+1", std::nullopt},
        {"++1", std::nullopt},
        {"-0", 0},
        {"00000000000000000000042", 42},
    };
    for (const auto& row : rows) EXPECT_EQ(core::ParseSignedDecimal(row.text), row.value) << '"' << row.text << '"';
}

TEST(Trimming, BlanksOnlyOrBlanksAndControls) {
    EXPECT_EQ(core::TrimBlanks(" \t a b \t "), "a b");
    // Line ends are not blanks, so they also shield what lies between them.
    EXPECT_EQ(core::TrimBlanks("\r\n5\r\n"), "\r\n5\r\n");
    EXPECT_EQ(core::TrimBlanks(" \t "), "");
    EXPECT_EQ(core::TrimBlanksAndControls("\x01 \r\n 42 \x7f\t"), "42");
    // The literal is split because a hex escape takes every hex digit that follows, so "\x804"
    // would be one escape. Byte 0x80 must stay, even where a signed char makes it negative and
    // thus less than a space.
    EXPECT_EQ(core::TrimBlanksAndControls("\x80"
                                          "4"
                                          "\x80"),
              "\x80"
              "4"
              "\x80");
    EXPECT_EQ(core::TrimBlanksAndControls(""), "");
}

}  // namespace
}  // namespace dravenor
