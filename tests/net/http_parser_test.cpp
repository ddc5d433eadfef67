// The answer parser and the chunked decoder over plain bytes: each case is
// checked on the whole input and again as it would arrive one byte at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/text_rules.h"
#include "http/chunked_decoder.h"
#include "http/http_parser.h"

namespace dravenor::net {
namespace {

// Tables of inputs with expected results drive the head parser and the chunked decoder. Head cases
// go through ParseAnswerHead, whose result is a length, kHeadIncomplete or kHeadRefused, and the
// filled AnswerHead holds views into the caller's bytes, so those bytes must outlive it. The
// questions asked of a finished head (length, success, keeping the connection, chunked) go through
// Parsed, which keeps bytes and views together. Chunk cases go through Decode, which shares the
// work with the decoder: the decoder consumes framing, the caller removes the data and reports it
// with SkipData.
struct HeadCase {
    const char* name;
    std::string bytes;
    std::string statusLine;
    // Holds -1 when the second word of the status line is missing, is not a number or is too
    // large, as with "2xx" or 99999999999.
    int status;
    // In order of arrival, with blanks around the value removed. A line without a colon is kept as
    // a name with an empty value.
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t headLength;  // the bytes after it (a body) are not consumed
};

std::vector<HeadCase> HeadCases() {
    // The length counts line ends and the closing blank line. For "CrLf" that is 17 bytes of
    // status line, 19 and 7 of fields and 2 of blank line, so 45, and "hello" stays outside. A
    // line feed alone ends a line; a carriage return belongs to the line end only directly before
    // one, which is why "O\rK" keeps its own.
    return {
        {.name = "CrLf",
         .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:b\r\n\r\nhello",
         .statusLine = "HTTP/1.1 200 OK",
         .status = 200,
         .fields = {{"Content-Length", "5"}, {"X-A", "b"}},
         .headLength = 45},
        {.name = "LineFeedOnly",
         .bytes = "HTTP/1.0 404 Not Found\nServer: s\n\nbody",
         .statusLine = "HTTP/1.0 404 Not Found",
         .status = 404,
         .fields = {{"Server", "s"}},
         .headLength = 34},
        {.name = "MixedLineEnds",
         .bytes = "HTTP/1.1 204 No Content\nA: 1\r\n\n",
         .statusLine = "HTTP/1.1 204 No Content",
         .status = 204,
         .fields = {{"A", "1"}},
         .headLength = 31},
        {.name = "NoHeaders",
         .bytes = "HTTP/1.1 200 OK\r\n\r\n",
         .statusLine = "HTTP/1.1 200 OK",
         .status = 200,
         .fields = {},
         .headLength = 19},
        {.name = "ValueBlanksTrimmed",
         .bytes = "HTTP/1.1 200 OK\r\nA: \t x y \t\r\n\r\n",
         .statusLine = "HTTP/1.1 200 OK",
         .status = 200,
         .fields = {{"A", "x y"}},
         .headLength = 31},
        {.name = "CrInsideLineKept",
         .bytes = "HTTP/1.1 200 O\rK\r\n\r\n",
         .statusLine = "HTTP/1.1 200 O\rK",
         .status = 200,
         .fields = {},
         .headLength = 20},
        {.name = "StatusWordNotNumber",
         .bytes = "HTTP/1.1 2xx OK\r\n\r\n",
         .statusLine = "HTTP/1.1 2xx OK",
         .status = -1,
         .fields = {},
         .headLength = 19},
        {.name = "StatusMissing",
         .bytes = "HTTP/1.1\r\n\r\n",
         .statusLine = "HTTP/1.1",
         .status = -1,
         .fields = {},
         .headLength = 12},
        {.name = "StatusAlone",
         .bytes = "HTTP/1.1 302\r\n\r\n",
         .statusLine = "HTTP/1.1 302",
         .status = 302,
         .fields = {},
         .headLength = 16},
        {.name = "StatusAfterSeveralBlanks",
         .bytes = "HTTP/1.1   500  Error\r\n\r\n",
         .statusLine = "HTTP/1.1   500  Error",
         .status = 500,
         .fields = {},
         .headLength = 25},
        {.name = "StatusOutOfRange",
         .bytes = "HTTP/1.1 99999999999 X\r\n\r\n",
         .statusLine = "HTTP/1.1 99999999999 X",
         .status = -1,
         .fields = {},
         .headLength = 26},
        {.name = "EmptyStatusLine",
         .bytes = "\r\nA: b\r\n\r\n",
         .statusLine = "",
         .status = -1,
         .fields = {{"A", "b"}},
         .headLength = 10},
        {.name = "FieldWithoutColon",
         .bytes = "HTTP/1.1 200 OK\r\nodd line\r\n\r\n",
         .statusLine = "HTTP/1.1 200 OK",
         .status = 200,
         .fields = {{"odd line", ""}},
         .headLength = 29},
    };
}

// Compares addresses, not text, so a view into a copy with equal characters fails. An empty view
// passes wherever it points, since it has no bytes that could lie outside.
bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The head as the case expects it, every view pointing into `bytes`.
void ExpectHead(const HeadCase& c, const AnswerHead& head, std::string_view bytes) {
    EXPECT_TRUE(head.statusLineComplete);
    EXPECT_EQ(head.error, ParseError::kNone);
    // Equal text alone would not show where the view points, so the address check that follows is
    // needed as well.
    EXPECT_EQ(head.statusLine, c.statusLine);
    EXPECT_TRUE(Inside(head.statusLine, bytes));
    EXPECT_EQ(head.status, c.status);
    // Must be the fatal form, because the loop indexes both lists by the expected count. It leaves
    // this helper only; the calling test goes on.
    ASSERT_EQ(head.fields.size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
        EXPECT_EQ(head.fields[i].name, c.fields[i].first);
        EXPECT_EQ(head.fields[i].value, c.fields[i].second);
        EXPECT_TRUE(Inside(head.fields[i].name, bytes) && Inside(head.fields[i].value, bytes)) << i;
    }
}

// GoogleTest finds this overload through the argument's namespace and shows the case name in
// messages instead of a dump of the struct's bytes.
void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class AnswerHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(AnswerHeadTest, Whole) {
    const HeadCase& c = GetParam();
    AnswerHead head;
    // The second argument is the number of bytes already searched, zero for a first call. The
    // result is a signed int because it also carries the two codes for no head, hence the cast of
    // the expected length.
    EXPECT_EQ(ParseAnswerHead(c.bytes, 0, head), static_cast<int>(c.headLength));
    ExpectHead(c, head, c.bytes);
}

// As a caller sees it whose buffer grows by one byte at a time (and moves
// while it grows): each call is told how far the last one searched.
TEST_P(AnswerHeadTest, ByteByByte) {
    const HeadCase& c = GetParam();
    std::string arrived;
    AnswerHead head;
    // Starts with the empty input and stops one byte short of the full head, so each prefix tried
    // here has to be reported as incomplete.
    for (std::size_t length = 0; length < c.headLength; ++length) {
        // Read before the buffer is refilled, so it is the length of the previous call's input:
        // when 44 bytes are present, the parser is told that 43 were searched.
        const std::size_t searched = arrived.size();
        arrived.assign(c.bytes, 0, length);
        EXPECT_EQ(ParseAnswerHead(arrived, searched, head), kHeadIncomplete) << "after " << length << " bytes";
    }
    // One less than the head length at this point, so the closing line feed is the first byte not
    // yet searched.
    const std::size_t searched = arrived.size();
    // Brings the last byte of the head together with any body, which shows that bytes behind the
    // head do not change the returned length.
    arrived = c.bytes;
    EXPECT_EQ(ParseAnswerHead(arrived, searched, head), static_cast<int>(c.headLength));
    // Checked against the grown buffer, not the case's own bytes. The same head went through all
    // the calls, so a view left from an earlier buffer or a field added twice would show up here.
    ExpectHead(c, head, arrived);
}

// The bytes in two parts split at every point: the first part alone is not
// a head yet, and the call after the rest arrives finds the same head.
TEST_P(AnswerHeadTest, EverySplitPoint) {
    const HeadCase& c = GetParam();
    // The split also falls inside the end of the head, for example between the last two line
    // feeds. Passing the split as the searched count then requires the parser to recognise an end
    // that began in the part already searched.
    for (std::size_t split = 0; split < c.headLength; ++split) {
        AnswerHead head;
        EXPECT_EQ(ParseAnswerHead(std::string_view(c.bytes).substr(0, split), 0, head), kHeadIncomplete) << split;
        EXPECT_EQ(ParseAnswerHead(c.bytes, split, head), static_cast<int>(c.headLength)) << split;
        ExpectHead(c, head, c.bytes);
    }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Heads, AnswerHeadTest, testing::ValuesIn(HeadCases()),
                         [](const testing::TestParamInfo<HeadCase>& param) { return param.param.name; });

TEST(AnswerHead, PartialHeadTellsHowFarItGot) {
    AnswerHead head;
    // Without a line feed the status line is not complete, even though its number can already be
    // read.
    EXPECT_EQ(ParseAnswerHead("HTTP/1.1 200 O", 0, head), kHeadIncomplete);
    EXPECT_FALSE(head.statusLineComplete);
    EXPECT_EQ(ParseAnswerHead("HTTP/1.1 200 OK\r\n", 0, head), kHeadIncomplete);
    EXPECT_TRUE(head.statusLineComplete);
    EXPECT_TRUE(head.fields.empty());
    // "A: 1" has its line feed and counts as a field; "B" has none yet and is left out, so one
    // field is reported.
    EXPECT_EQ(ParseAnswerHead("HTTP/1.1 200 OK\r\nA: 1\r\nB", 0, head), kHeadIncomplete);
    EXPECT_EQ(head.fields.size(), 1u);
}

TEST(AnswerHead, LineLengthLimitCountsBytesBeforeTheLineFeed) {
    const std::string longest(kMaxLineLength, 'x');
    AnswerHead head;
    // The joined string is a temporary that is gone after this statement, so the views in head
    // must not be read afterwards. The tests below look only at the error. The two line feeds add
    // 2 to the longest line.
    EXPECT_EQ(ParseAnswerHead(longest + "\n\n", 0, head), static_cast<int>(kMaxLineLength + 2));
    EXPECT_EQ(ParseAnswerHead(longest + "x\n\n", 0, head), kHeadRefused);
    EXPECT_EQ(head.error, ParseError::kLineTooLong);
    // The carriage return counts towards the limit: one x fewer plus the carriage return is
    // exactly the limit. The total is the limit less 1, plus 4 bytes of line ends, so the limit
    // plus 3.
    EXPECT_EQ(ParseAnswerHead(longest.substr(1) + "\r\n\r\n", 0, head), static_cast<int>(kMaxLineLength + 3));
    // A full line of x plus its carriage return is one byte over the limit, although the text
    // without it would fit.
    EXPECT_EQ(ParseAnswerHead(longest + "\r\n\r\n", 0, head), kHeadRefused);
    EXPECT_EQ(head.error, ParseError::kLineTooLong);
    // Without its line feed yet: fails as soon as it is too long, waits before.
    EXPECT_EQ(ParseAnswerHead(longest, 0, head), kHeadIncomplete);
    EXPECT_EQ(ParseAnswerHead(longest + "x", 0, head), kHeadRefused);
    // The limit holds for field lines too: "A: " adds 3 bytes in front of a value that already
    // fills the line.
    EXPECT_EQ(ParseAnswerHead("HTTP/1.1 200 OK\r\nA: " + longest, 0, head), kHeadRefused);
    EXPECT_EQ(head.error, ParseError::kLineTooLong);
}

// Whether the head holds a field of that name, compared without letter case
// (an empty value is a field too).
bool HasField(const AnswerHead& head, std::string_view name) {
    return std::any_of(head.fields.begin(), head.fields.end(),
                       [&](const HeaderField& field) { return core::EqualsIgnoringCase(field.name, name); });
}

TEST(AnswerHead, FieldsByNameFirstWinsWithoutLetterCase) {
    AnswerHead head;
    // The views are read in the lines below, which works because a string literal lives as long as
    // the program. A joined string would be gone by then.
    ASSERT_GT(ParseAnswerHead("HTTP/1.1 200 OK\r\nlocation: a\r\nLOCATION: b\r\nEmpty:\r\n\r\n", 0, head), 0);
    EXPECT_EQ(head.Field("Location"), "a");
    EXPECT_TRUE(HasField(head, "empty"));
    // An empty result does not show that the field is present, so HasField is asked separately.
    EXPECT_EQ(head.Field("Empty"), "");
    EXPECT_FALSE(HasField(head, "Missing"));
}

// A parsed head together with the bytes its views point into; it lives to
// the end of the expression that makes it.
class Parsed {
public:
    explicit Parsed(std::string bytes) : bytes_(std::move(bytes)) {
        // Parses the member, not the parameter, which has been moved from and would leave the
        // views pointing at bytes that die with the constructor. GoogleTest's fatal checks cannot
        // be used in a constructor, so after a failure the calling test still runs on whatever
        // head was filled.
        EXPECT_GT(ParseAnswerHead(bytes_, 0, head_), 0) << bytes_;
    }
    // A copy's views would still point into the other object's bytes. Declaring the copy
    // operations also keeps the compiler from adding moves, which would break the views of a short
    // string stored inside the string object.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    // Lets a temporary Parsed be passed straight to functions that take an AnswerHead. The
    // reference must not be kept beyond that expression.
    operator const AnswerHead&() const noexcept { return head_; }

private:
    std::string bytes_;
    AnswerHead head_;
};

TEST(ContentLength, Table) {
    // A missing or unusable length gives -1, while a well-formed negative number comes through, as
    // -5 does. Blanks and control characters around the number are dropped, but "12 34" is
    // refused. The range is that of a signed 32-bit number, so 2147483648 gives -1, and its lowest
    // value is written as a subtraction because 2147483648 does not fit a 32-bit int. The literal
    // with \x01 is split because the digits after it would otherwise be read as part of the
    // escape.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"Content-Length: 1234\r\n", 1234},
        {"Content-Length:    1234   \r\n", 1234},
        {"Content-Length: \t\x01"
         "1234\x7f\r\n",
         1234},
        {"content-length: 7\r\n", 7},
        {"Content-Length: +7\r\n", 7},
        {"Content-Length: -5\r\n", -5},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: 2147483647\r\n", 2147483647},
        {"Content-Length: -2147483648\r\n", -2147483647 - 1},
        {"Content-Length: 2147483648\r\n", -1},
        {"Content-Length: 99999999999999999999\r\n", -1},
        {"Content-Length: 12 34\r\n", -1},
        {"Content-Length: 0x10\r\n", -1},
        {"Content-Length: abc\r\n", -1},
        {"Content-Length: \r\n", -1},
        {"Content-Length: -\r\n", -1},
        {"Content-Length: +-7\r\n", -1},
        {"Content-Length: - 7\r\n", -1},
        {"Content-Length: 007\r\n", 7},
        {"", -1},
        {"Content-Length: 3\r\nContent-Length: 4\r\n", 3},
    };
    for (const auto& [headers, expected] : cases) {
        // The added line end closes the head, so an empty header text still gives a complete one.
        EXPECT_EQ(ContentLengthOf(Parsed("HTTP/1.1 200 OK\r\n" + headers + "\r\n")), expected) << headers;
    }
}

TEST(Judging, Table) {
    // Success takes a status from 200 to 299 and no Location with a value. A Location of blanks is
    // trimmed to empty and does not count, while "/elsewhere" turns a 200 into a failure. A status
    // line without a number has status -1 and fails the range.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/1.1 204 No Content\r\n", true},
        {"HTTP/1.1 299 X\r\n", true},
        {"HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\n", false},
        {"HTTP/1.1 200 OK\r\nLocation:   \r\n", true},
        {"HTTP/1.1 404 Not Found\r\nLocation: /x\r\n", false},
        {"HTTP/1.1 300 X\r\n", false},
        {"HTTP/1.1 302 Found\r\n", false},
        {"HTTP/1.1 304 Not Modified\r\n", false},
        {"HTTP/1.1 399 X\r\n", false},
        {"HTTP/1.1 101 Switching\r\n", false},
        {"HTTP/1.1 199 X\r\n", false},
        {"HTTP/1.1 401 Unauthorized\r\n", false},
        {"HTTP/1.1 407 Proxy\r\n", false},
        {"HTTP/1.1 500 Error\r\n", false},
        {"HTTP/1.1 OK\r\n", false},
    };
    for (const auto& [head, success] : cases) EXPECT_EQ(IsSuccess(Parsed(head + "\r\n")), success) << head;
}

TEST(KeepConnection, Table) {
    // The connection is kept unless the value is "close" in any letter case. The whole value is
    // compared, so "close, foo" keeps it. With two Connection fields the first decides, and
    // Proxy-Connection can also end it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"Connection: keep-alive\r\n", true},
        {"Connection: close\r\n", false},
        {"connection:   CLOSE  \r\n", false},
        {"Connection: Close\r\nConnection: keep-alive\r\n", false},
        {"Connection: keep-alive\r\nConnection: close\r\n", true},
        {"Proxy-Connection: close\r\n", false},
        {"Connection: close, foo\r\n", true},
    };
    for (const auto& [headers, keeps] : cases) {
        // The status line says HTTP/1.0 throughout, so the first row shows that this version
        // without a Connection field still counts as keeping the connection.
        EXPECT_EQ(KeepsConnection(Parsed("HTTP/1.0 200 OK\r\n" + headers + "\r\n")), keeps) << headers;
    }
}

TEST(Chunked, TransferEncodingNamesChunkedInLowerCase) {
    // The field name matches in any letter case, but the value must contain the lower-case word.
    // It may stand in a list, as in "gzip,chunked".
    EXPECT_TRUE(IsChunked(Parsed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")));
    EXPECT_TRUE(IsChunked(Parsed("HTTP/1.1 200 OK\r\ntransfer-encoding: gzip,chunked\r\n\r\n")));
    EXPECT_FALSE(IsChunked(Parsed("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n")));
    EXPECT_FALSE(IsChunked(Parsed("HTTP/1.1 200 OK\r\n\r\n")));
}

// Decodes as the client does, taking each chunk's data itself (at most what
// has arrived), feeding `piece` more bytes each time the decoder needs more.
struct Decoded {
    // Stays at this value when the input runs out before the body ends, which is how the cut cases
    // are recognised.
    ChunkedDecoder::Kind end = ChunkedDecoder::Kind::kNeedMore;
    ParseError error = ParseError::kNone;
    std::string data;
    // Filled from chunk starts only; the closing chunk of size zero is not reported as one, so an
    // empty body leaves this empty.
    std::vector<std::uint64_t> chunkSizes;
    std::size_t unused = 0;  // bytes after the body
};

// The piece size must be above zero, or the loop would add nothing and never end while bytes are
// left to feed.
Decoded Decode(const std::string& bytes, std::size_t piece) {
    ChunkedDecoder decoder;
    Decoded out;
    std::string pending;
    std::size_t fed = 0;
    for (;;) {
        const ChunkedDecoder::Step step = decoder.Next(pending);
        if (step.kind == ChunkedDecoder::Kind::kChunkStart) out.chunkSizes.push_back(step.chunkSize);
        // Drops the framing before the data is looked at; after a chunk start, the first pending
        // byte is then the first byte of data.
        pending.erase(0, step.consumed);
        if (decoder.DataRemaining() > 0 && !pending.empty()) {
            // The comparison is made in 64 bits because a chunk may announce up to
            // 0xFFFFFFFFFFFFFFFF bytes. The result is never more than what is pending, so the cast
            // back loses nothing.
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(decoder.DataRemaining(), pending.size()));
            out.data += pending.substr(0, take);
            pending.erase(0, take);
            // Must report exactly the bytes just removed, or the decoder would look for the next
            // size line at the wrong place.
            decoder.SkipData(take);
            // Asks the decoder again before feeding more, since the step in hand was made before
            // the data was taken and bytes may still be pending.
            continue;
        }
        if (step.kind == ChunkedDecoder::Kind::kDone || step.kind == ChunkedDecoder::Kind::kError) {
            out.end = step.kind;
            out.error = step.error;
            // Adds the bytes fed but not consumed to those never fed, so the piece size does not
            // matter. For "TrailerLinesSkipped" the body ends after 23 of 27 bytes: single bytes
            // leave 0 + 4, pieces of three have fed 24 and leave 1 + 3.
            out.unused = pending.size() + bytes.size() - fed;
            return out;
        }
        if (step.kind == ChunkedDecoder::Kind::kNeedMore) {
            // Running out of input returns what was decoded so far, so "5\r\nhel" gives "hel" with
            // the end still at kNeedMore.
            if (fed == bytes.size()) return out;
            const std::size_t more = std::min(piece, bytes.size() - fed);
            pending += bytes.substr(fed, more);
            fed += more;
        }
    }
}

struct ChunkCase {
    const char* name;
    std::string bytes;
    ChunkedDecoder::Kind end;
    // This and the members below have defaults, so a case names only what differs. Named
    // initialisers must follow the order of declaration, so reordering members breaks the tables.
    std::string data = {};
    std::vector<std::uint64_t> chunkSizes = {};
    ParseError error = ParseError::kNone;
    std::size_t unused = 0;
};

std::vector<ChunkCase> ChunkCases() {
    using Kind = ChunkedDecoder::Kind;
    // Sizes are bare hex digits in either case; blanks around them and an extension after a
    // semicolon are ignored, while a sign, "0x" or an inner blank is refused. The value is
    // limited, not the digit count: twenty digits ending in 1 give 1, sixteen F still fit 64 bits,
    // and a 1 with sixteen zeros is one too many. Data is taken by count, so line breaks inside it
    // are plain data.
    return {
        {.name = "Basic",
         .bytes = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         .end = Kind::kDone,
         .data = "hello world",
         .chunkSizes = {5, 6}},
        {.name = "LineFeedOnly", .bytes = "3\nabc\n0\n\n", .end = Kind::kDone, .data = "abc", .chunkSizes = {3}},
        {.name = "HexDigitsAnyCase",
         .bytes = "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
         .end = Kind::kDone,
         .data = "0123456789abcdefghijk",
         .chunkSizes = {10, 11}},
        {.name = "LeadingZerosAndExtensions",
         .bytes = "0003;name=\"v\"\r\nabc\r\n000\r\n\r\n",
         .end = Kind::kDone,
         .data = "abc",
         .chunkSizes = {3}},
        {.name = "BlanksAroundSize",
         .bytes = " 2 \r\nhi\r\n0\r\n\r\n",
         .end = Kind::kDone,
         .data = "hi",
         .chunkSizes = {2}},
        {.name = "TrailerLinesSkipped",
         .bytes = "1\r\nx\r\n0\r\nA: b\r\nC: d\r\n\r\nNEXT",
         .end = Kind::kDone,
         .data = "x",
         .chunkSizes = {1},
         .unused = 4},
        {.name = "DataWithLineBreaks",
         .bytes = "4\r\n\r\n\r\n\r\n0\r\n\r\n",
         .end = Kind::kDone,
         .data = "\r\n\r\n",
         .chunkSizes = {4}},
        {.name = "EmptyBody", .bytes = "0\r\n\r\n", .end = Kind::kDone, .data = "", .chunkSizes = {}},
        {.name = "CutInData", .bytes = "5\r\nhel", .end = Kind::kNeedMore, .data = "hel", .chunkSizes = {5}},
        {.name = "CutInTrailer", .bytes = "1\r\nx\r\n0\r\n", .end = Kind::kNeedMore, .data = "x", .chunkSizes = {1}},
        {.name = "SizeNotHex", .bytes = "5x\r\nhello\r\n", .end = Kind::kError, .error = ParseError::kBadChunkSize},
        {.name = "SizeEmpty", .bytes = "\r\n", .end = Kind::kError, .error = ParseError::kBadChunkSize},
        {.name = "SizeTooLarge",
         .bytes = "10000000000000000\r\n",
         .end = Kind::kError,
         .error = ParseError::kBadChunkSize},
        {.name = "SizeWithSign", .bytes = "+5\r\nhello\r\n", .end = Kind::kError, .error = ParseError::kBadChunkSize},
        {.name = "SizeNegative", .bytes = "-5\r\nhello\r\n", .end = Kind::kError, .error = ParseError::kBadChunkSize},
        {.name = "SizeWithHexPrefix",
         .bytes = "0x5\r\nhello\r\n",
         .end = Kind::kError,
         .error = ParseError::kBadChunkSize},
        {.name = "SizeWithInnerBlank", .bytes = "1 0\r\n", .end = Kind::kError, .error = ParseError::kBadChunkSize},
        {.name = "SizeWithManyLeadingZeros",
         .bytes = "00000000000000000001\r\nx\r\n0\r\n\r\n",
         .end = Kind::kDone,
         .data = "x",
         .chunkSizes = {1}},
        {.name = "SizeLargest",
         .bytes = "FFFFFFFFFFFFFFFF\r\nab",
         .end = Kind::kNeedMore,
         .data = "ab",
         .chunkSizes = {0xFFFFFFFFFFFFFFFFull}},
        {.name = "SizeLineTooLong",
         .bytes = std::string(kMaxLineLength + 1, '0'),
         .end = Kind::kError,
         .error = ParseError::kLineTooLong},
    };
}

void PrintTo(const ChunkCase& c, std::ostream* out) { *out << c.name; }

class ChunkedDecoderTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedDecoderTest, WholeAndInPieces) {
    const ChunkCase& c = GetParam();
    // Whole, single bytes and threes put the cuts in different places. In "Basic", threes give
    // "5\r\n", "hel", "lo\r", "\n6\r", so data is cut and a line end is split between two pieces.
    for (const std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
        const Decoded out = Decode(c.bytes, piece == 0 ? 1 : piece);
        EXPECT_EQ(out.end, c.end) << "pieces of " << piece;
        EXPECT_EQ(out.error, c.error) << "pieces of " << piece;
        EXPECT_EQ(out.data, c.data) << "pieces of " << piece;
        EXPECT_EQ(out.chunkSizes, c.chunkSizes) << "pieces of " << piece;
        // Leftover bytes are compared for finished bodies only. Decode counts them after an error
        // too, but the error cases do not state a number.
        if (c.end == ChunkedDecoder::Kind::kDone) {
            EXPECT_EQ(out.unused, c.unused) << "pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ChunkedDecoderTest, testing::ValuesIn(ChunkCases()),
                         [](const testing::TestParamInfo<ChunkCase>& param) { return param.param.name; });

// The decoder reads only the framing: until the caller has taken a chunk's
// data, it asks for nothing and consumes nothing, even with bytes at hand.
TEST(ChunkedDecoder, ChunkDataIsTheCallersToTake) {
    ChunkedDecoder decoder;
    std::string_view input = "4\r\nwxyz\r\n0\r\n\r\n";
    ChunkedDecoder::Step step = decoder.Next(input);
    // Fatal, because the rest of the test relies on the consumed count of this step to find the
    // data.
    ASSERT_EQ(step.kind, ChunkedDecoder::Kind::kChunkStart);
    input.remove_prefix(step.consumed);
    EXPECT_EQ(input.substr(0, 4), "wxyz");
    // The input still holds the data and all the framing behind it, so kNeedMore here means that
    // the chunk's data has not been taken yet, not that bytes are lacking.
    step = decoder.Next(input);
    EXPECT_EQ(step.kind, ChunkedDecoder::Kind::kNeedMore);
    EXPECT_EQ(step.consumed, 0u);
    decoder.SkipData(3);
    // Three of four bytes are reported, so one is still owed and "z" must not be read as framing.
    // The view is cut for this call alone; input itself does not move.
    EXPECT_EQ(decoder.Next(input.substr(3)).kind, ChunkedDecoder::Kind::kNeedMore);
    decoder.SkipData(1);
    // Removes all four data bytes at once, matching the 3 and 1 reported to the decoder.
    input.remove_prefix(4);
    step = decoder.Next(input);
    // One call gets through the line end after the data, the zero size line and the closing blank
    // line, which are the 7 bytes left.
    EXPECT_EQ(step.kind, ChunkedDecoder::Kind::kDone);
    EXPECT_EQ(step.consumed, input.size());
}

}  // namespace
}  // namespace dravenor::net
