// The line rule that the head parser and the chunked decoder share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/line_reader.h"

namespace dravenor::net {
namespace {

// One input for LineAt and the line it must find. The defaults of the last two fields let rows
// without a complete line leave them out.
struct LineCase {
    const char* name;
    std::string bytes;
    std::size_t start;
    Line::Kind kind;
    std::string text = {};
    // Counted from the beginning of the bytes, not from start: "def\r\n" read from 5 ends at 10.
    std::size_t next = 0;
};

// The long rows are built from kMaxLineLength but expect literal offsets, so they also pin the
// limit: 16384 bytes and the LF give 16385, and three bytes in front make it 16388.
std::vector<LineCase> LineCases() {
    const std::string longest(kMaxLineLength, 'x');
    using Kind = Line::Kind;
    return {
        {.name = "CrLf", .bytes = "abc\r\ndef", .start = 0, .kind = Kind::kComplete, .text = "abc", .next = 5},
        {.name = "LfOnly", .bytes = "abc\ndef", .start = 0, .kind = Kind::kComplete, .text = "abc", .next = 4},
        {.name = "FromAnOffset",
         .bytes = "abc\r\ndef\r\n",
         .start = 5,
         .kind = Kind::kComplete,
         .text = "def",
         .next = 10},
        {.name = "Empty", .bytes = "\r\nx", .start = 0, .kind = Kind::kComplete, .text = "", .next = 2},
        {.name = "OnlyTheLastCrDropped",
         .bytes = "a\rb\r\r\n",
         .start = 0,
         .kind = Kind::kComplete,
         .text = "a\rb\r",
         .next = 6},
        {.name = "CrAloneEndsNothing", .bytes = "abc\rdef", .start = 0, .kind = Kind::kUnfinished},
        {.name = "NothingYet", .bytes = "", .start = 0, .kind = Kind::kUnfinished},
        {.name = "LongestWithLf",
         .bytes = longest + "\n",
         .start = 0,
         .kind = Kind::kComplete,
         .text = longest,
         .next = 16385},
        // The CR counts: the limit is on the bytes before the LF.
        {.name = "LongestWithCrLf", .bytes = longest + "\r\n", .start = 0, .kind = Kind::kTooLong},
        {.name = "OneTooLong", .bytes = longest + "x\n", .start = 0, .kind = Kind::kTooLong},
        {.name = "LongestStillArriving", .bytes = longest, .start = 0, .kind = Kind::kUnfinished},
        {.name = "TooLongStillArriving", .bytes = longest + "x", .start = 0, .kind = Kind::kTooLong},
        {.name = "TooLongFromAnOffset", .bytes = "ab\n" + longest + "x", .start = 3, .kind = Kind::kTooLong},
        {.name = "LongestFromAnOffset",
         .bytes = "ab\n" + longest + "\n",
         .start = 3,
         .kind = Kind::kComplete,
         .text = longest,
         .next = 16388},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. A failure then prints the row's name and not its fields, some of which are over 16 KB
// long.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineReaderTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineReaderTest, ReadsTheLineAtItsStart) {
    const LineCase& c = GetParam();
    const Line line = LineAt(c.bytes, c.start);
    EXPECT_EQ(line.kind, c.kind);
    // The other kinds state no text or offset in their rows, so there is nothing to compare.
    if (c.kind == Line::Kind::kComplete) {
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.next, c.next);
        // The text is a view, valid only while the bytes it was read from live. Even an empty line
        // must point at its start.
        EXPECT_EQ(line.text.data(), c.bytes.data() + c.start) << "points into the caller's bytes";
    }
}

// A search resumed anywhere between the line's start and its LF finds the same.
TEST_P(LineReaderTest, SearchResumedAtAnyPointFindsTheSame) {
    const LineCase& c = GetParam();
    const Line whole = LineAt(c.bytes, c.start);
    // The last place to resume from is the LF itself, at next - 1: for "abc\r\ndef" that is 4. One
    // further would miss it. Where no line completes, the end of the bytes is the last.
    const std::size_t searchEnd = whole.kind == Line::Kind::kComplete ? whole.next - 1 : c.bytes.size();
    // Steps by one for the first 64 bytes, then by 997, so a row of 16384 bytes takes about 80
    // calls and not 16385.
    for (std::size_t from = c.start; from <= searchEnd; from += from < c.start + 64 ? 1 : 997) {
        const Line line = LineAt(c.bytes, c.start, from);
        EXPECT_EQ(line.kind, whole.kind) << from;
        EXPECT_EQ(line.text, whole.text) << from;
        EXPECT_EQ(line.next, whole.next) << from;
    }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Lines, LineReaderTest, testing::ValuesIn(LineCases()),
                         [](const testing::TestParamInfo<LineCase>& param) { return param.param.name; });

// A start beyond the two bytes must not be used to read or to compute a length that wraps below
// zero.
TEST(LineReader, StartPastTheEndIsAnUnfinishedEmptyLine) { EXPECT_EQ(LineAt("ab", 5).kind, Line::Kind::kUnfinished); }

}  // namespace
}  // namespace dravenor::net
