// The head parser's limits and its resumption: each case is parsed whole,
// then as it would arrive one byte at a time, then split in two at every
// point, and the limits are checked at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/http_parser.h"

namespace dravenor::net {
namespace {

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

// What a call says: the head's length, kHeadIncomplete, or kHeadRefused and why.
struct Verdict {
    int result = kHeadIncomplete;
    ParseError error = ParseError::kNone;
    bool operator==(const Verdict&) const = default;
};

void PrintTo(const Verdict& v, std::ostream* out) {
    *out << v.result << " (error " << static_cast<int>(v.error) << ")";
}

constexpr Verdict kIncomplete{};
constexpr Verdict kLineTooLong{kHeadRefused, ParseError::kLineTooLong};
constexpr Verdict kTooLarge{kHeadRefused, ParseError::kHeadTooLarge};
Verdict Length(std::size_t length) { return {static_cast<int>(length), ParseError::kNone}; }

Verdict Parse(std::string_view bytes, std::size_t searched, const HeadLimits& limits = {}) {
    AnswerHead head;
    const int result = ParseAnswerHead(bytes, searched, head, limits);
    return {result, head.error};
}

struct LimitCase {
    const char* name;
    std::string bytes;
    Verdict verdict;
    std::size_t decidedAt;  // the bytes after which the verdict is given: all of them for kIncomplete
};

std::vector<LimitCase> LimitCases() {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    return {
        {"CrLf", status + "A: b\r\n\r\nbody", Length(25), 25},
        {"LineFeedOnly", "HTTP/1.1 200 OK\nA: b\n\nbody", Length(22), 22},
        {"EmptyStatusLineIsStillTheStatusLine", "\r\nA: b\r\n\r\n", Length(10), 10},
        {"Incomplete", status + "A: b\r\n", kIncomplete, 23},
        {"HundredHeaderLines", status + HeaderLines(100) + "\r\n", Length(909), 909},
        // Refused when the 101st header line ("X-100: v") is complete.
        {"HundredAndOneHeaderLines", status + HeaderLines(101) + "\r\n", kTooLarge, 917},
        {"EndlessHeaderLines", status + HeaderLines(150), kTooLarge, 917},
        {"HeadOfExactlyTheLimit", HeadOfLength(kMaxHeadBytes) + "body", Length(65536), 65536},
        {"HeadOneByteOverTheLimit", HeadOfLength(kMaxHeadBytes + 1), kTooLarge, 65537},
        {"LongestLine", status + "A: " + std::string(kMaxLineLength - 4, 'a') + "\r\n\r\n", Length(16404), 16404},
        // Refused with its CR, the 16385th byte before the line feed.
        {"LineOneByteTooLong", status + "A: " + std::string(kMaxLineLength - 3, 'a') + "\r\n\r\n", kLineTooLong, 16402},
        {"UnendedLineTooLong", status + std::string(kMaxLineLength + 1, 'a'), kLineTooLong, 16402},
        // The 65537th byte makes both the line and the head too long: the line's rule is told.
        {"LineTooLongBeforeHeadTooLarge", HeadOfLength(49154).substr(0, 49152) + std::string(kMaxLineLength + 1, 'a'),
         kLineTooLong, 65537},
        // The head's 65537th byte comes before the line's 16385th: the head's limit is told, however
        // many of the line's bytes came with it.
        {"HeadTooLargeBeforeLineTooLong", HeadOfLength(60002).substr(0, 60000) + std::string(kMaxLineLength + 1, 'a'),
         kTooLarge, 65537},
        {"HeadTooLargeBeforeLineTooLongWithItsLineFeed",
         HeadOfLength(60002).substr(0, 60000) + std::string(kMaxLineLength + 1, 'a') + "\r\n\r\n", kTooLarge, 65537},
    };
}

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class HeadLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(HeadLimitTest, Whole) {
    const LimitCase& c = GetParam();
    EXPECT_EQ(Parse(c.bytes, 0), c.verdict);
}

TEST_P(HeadLimitTest, ByteByByte) {
    const LimitCase& c = GetParam();
    Verdict verdict = Parse({}, 0);
    std::size_t fed = 0;
    while (verdict == kIncomplete && fed < c.bytes.size()) {
        ++fed;
        verdict = Parse(std::string_view(c.bytes).substr(0, fed), fed - 1);
    }
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(fed, c.decidedAt) << "the verdict comes with the byte that decides it, not later";
}

TEST_P(HeadLimitTest, EverySplitPoint) {
    const LimitCase& c = GetParam();
    // Before the deciding byte the first part is incomplete, so the second
    // call may resume there. Heads of tens of KiB are split at every 61st
    // point and at each of the last 64 before the verdict.
    const std::size_t stride = c.decidedAt > 4096 ? 61 : 1;
    for (std::size_t split = 0; split < c.decidedAt; split += split + 64 < c.decidedAt ? stride : 1) {
        ASSERT_EQ(Parse(std::string_view(c.bytes).substr(0, split), 0), kIncomplete) << split;
        EXPECT_EQ(Parse(c.bytes, split), c.verdict) << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadLimitTest, testing::ValuesIn(LimitCases()),
                         [](const testing::TestParamInfo<LimitCase>& param) { return param.param.name; });

TEST(HeadLimits, InterimHeadsShareOneBudget) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n" + HeaderLines(60) + "\r\n";
    AnswerHead head;
    ASSERT_EQ(ParseAnswerHead(interim, 0, head), 555);
    const HeadLimits left = LimitsLeftAfter({}, 555, head);
    EXPECT_EQ(left.bytes, 64981u);
    EXPECT_EQ(left.headerLines, 40u);
    EXPECT_EQ(Parse("HTTP/1.1 200 OK\r\n" + HeaderLines(41) + "\r\n", 0, left), kTooLarge);
    EXPECT_EQ(Parse("HTTP/1.1 200 OK\r\n" + HeaderLines(40) + "\r\n", 0, left), Length(369));
    // The bytes too: what the interim head used is gone from the next one's.
    EXPECT_EQ(Parse(HeadOfLength(64981), 0, left), Length(64981));
    EXPECT_EQ(Parse(HeadOfLength(64982), 0, left), kTooLarge);
}

TEST(HeadLimits, NothingIsLeftAfterAHeadThatUsedItAll) {
    AnswerHead head;
    ASSERT_EQ(ParseAnswerHead("HTTP/1.1 100 Continue\r\n" + HeaderLines(3) + "\r\n", 0, head), 49);
    const HeadLimits left = LimitsLeftAfter({49, 3}, 49, head);
    EXPECT_EQ(left.bytes, 0u);
    EXPECT_EQ(left.headerLines, 0u);
    EXPECT_EQ(Parse("H", 0, left), kTooLarge);
    EXPECT_EQ(Parse("", 0, left), kIncomplete);
}

TEST(HeadLimits, ResumedCallLooksOnlyAtTheLineStillArriving) {
    // The bytes before `searched` are taken as already seen: here they are
    // (against the rule for callers) changed to hold an empty line, and a
    // call whose new bytes end no line does not see it; one whose new bytes
    // end a line reads the head from its start and does.
    const std::string changed = "HTTP/1.1 200 OK\r\n\r\nbcdefgh";
    ASSERT_EQ(Parse("HTTP/1.1 200 OK\r\nA: bcdef", 0), kIncomplete);
    EXPECT_EQ(Parse(changed, 24), kIncomplete);
    EXPECT_EQ(Parse(changed + "\r\n", 26), Length(19));
    // The line still arriving is held to the limits in a resumed call too.
    const std::string longLine = "HTTP/1.1 200 OK\r\nA: " + std::string(kMaxLineLength - 3, 'a');
    EXPECT_EQ(Parse(longLine, longLine.size()), kIncomplete);
    EXPECT_EQ(Parse(longLine + "a", longLine.size()), kLineTooLong);
}

}  // namespace
}  // namespace dravenor::net
