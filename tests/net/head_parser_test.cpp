// The resumable search for an answer head's end: each case is fed whole,
// then as it would arrive one byte at a time, and the limits are checked at
// their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/head_parser.h"
#include "net/http_parser.h"

namespace dravenor::net {
namespace {

using Outcome = HeadParser::Outcome;

std::string HeaderLines(std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    return lines;
}

// A head of exactly `length` bytes: the status line, padding header lines of
// at most 16000 bytes, the empty line.
std::string HeadOfLength(std::size_t length) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() + 2 < length) {
        const std::size_t line = std::min<std::size_t>(16000, length - 2 - head.size());
        head += line < 8 ? std::string(line - 2, 'p') + "\r\n" : "X-Pad: " + std::string(line - 9, 'p') + "\r\n";
    }
    return head + "\r\n";
}

struct SearchCase {
    const char* name;
    std::string bytes;
    Outcome outcome;
    std::size_t headLength = 0;  // for Done
};

std::vector<SearchCase> SearchCases() {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    return {
        {"CrLf", status + "A: b\r\n\r\nbody", Outcome::Done, 25},
        {"LineFeedOnly", "HTTP/1.1 200 OK\nA: b\n\nbody", Outcome::Done, 22},
        {"EmptyStatusLineIsStillTheStatusLine", "\r\nA: b\r\n\r\n", Outcome::Done, 10},
        {"Incomplete", status + "A: b\r\n", Outcome::NeedMore},
        {"HundredHeaderLines", status + HeaderLines(100) + "\r\n", Outcome::Done,
         status.size() + HeaderLines(100).size() + 2},
        {"HundredAndOneHeaderLines", status + HeaderLines(101) + "\r\n", Outcome::TooLarge},
        {"EndlessHeaderLines", status + HeaderLines(150), Outcome::TooLarge},
        {"HeadOfExactlyTheLimit", HeadOfLength(kMaxHeadBytes) + "body", Outcome::Done, kMaxHeadBytes},
        {"HeadOneByteOverTheLimit", HeadOfLength(kMaxHeadBytes + 1), Outcome::TooLarge},
        {"LongestLine", status + "A: " + std::string(kMaxLineLength - 4, 'a') + "\r\n\r\n", Outcome::Done,
         status.size() + kMaxLineLength + 1 + 2},
        {"LineOneByteTooLong", status + "A: " + std::string(kMaxLineLength - 3, 'a') + "\r\n\r\n",
         Outcome::LineTooLong},
        {"UnendedLineTooLong", status + std::string(kMaxLineLength + 1, 'a'), Outcome::LineTooLong},
    };
}

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class HeadSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(HeadSearchTest, Whole) {
    const SearchCase& c = GetParam();
    HeadParser parser;
    EXPECT_EQ(parser.Feed(c.bytes), c.outcome);
    if (c.outcome == Outcome::Done) {
        EXPECT_EQ(parser.HeadLength(), c.headLength);
        // It agrees with the one-pass parser on where the head ends.
        ResponseHead head;
        EXPECT_EQ(ParseResponseHead(c.bytes, head).consumed, c.headLength);
    }
}

TEST_P(HeadSearchTest, ByteByByte) {
    const SearchCase& c = GetParam();
    HeadParser parser;
    Outcome outcome = parser.Feed({});
    std::size_t fed = 0;
    while (outcome == Outcome::NeedMore && fed < c.bytes.size()) {
        outcome = parser.Feed(std::string_view(c.bytes).substr(0, ++fed));
    }
    EXPECT_EQ(outcome, c.outcome);
    if (c.outcome == Outcome::Done) {
        EXPECT_EQ(fed, c.headLength) << "ends at the empty line's line feed, not later";
        EXPECT_EQ(parser.HeadLength(), c.headLength);
    }
    // The outcome stays once given.
    EXPECT_EQ(parser.Feed(c.bytes), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadSearchTest, testing::ValuesIn(SearchCases()),
                         [](const testing::TestParamInfo<SearchCase>& param) { return param.param.name; });

TEST(HeadSearch, InterimHeadsShareOneBudget) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n" + HeaderLines(60) + "\r\n";
    HeadParser first;
    ASSERT_EQ(first.Feed(interim), Outcome::Done);
    EXPECT_EQ(first.Remaining().bytes, kMaxHeadBytes - interim.size());
    EXPECT_EQ(first.Remaining().headerLines, kMaxHeaderLines - 60);
    HeadParser second(first.Remaining());
    EXPECT_EQ(second.Feed("HTTP/1.1 200 OK\r\n" + HeaderLines(41) + "\r\n"), Outcome::TooLarge);
    HeadParser third(first.Remaining());
    EXPECT_EQ(third.Feed("HTTP/1.1 200 OK\r\n" + HeaderLines(40) + "\r\n"), Outcome::Done);
}

TEST(HeadSearch, ResumesWhereTheLastCallStopped) {
    // The bytes already looked at are not looked at again: here they are
    // (against the rule for callers) changed to hold an empty line, and the
    // search does not see it.
    HeadParser parser;
    ASSERT_EQ(parser.Feed("HTTP/1.1 200 OK\r\nA: bcdef"), Outcome::NeedMore);
    ASSERT_EQ(parser.Feed("HTTP/1.1 200 OK\r\n\r\nbcdefgh\r\n\r\n"), Outcome::Done);
    EXPECT_EQ(parser.HeadLength(), 30u);
}

}  // namespace
}  // namespace dravenor::net
