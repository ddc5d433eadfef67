/*
 * Turns the bytes of an answer head into views of its status line and fields, then judges them.
 * ParseResponseHead takes line after line from LineAt, passing the first to StatusCodeOf and the
 * later ones to FieldOf, until an empty line. ContentLengthOf, IsSuccess, IsChunked and
 * KeepsConnection look up what they need in the filled head through Field.
 */
#include "net/http_parser.h"

#include "core/text_rules.h"

namespace dravenor::net {
namespace {

constexpr std::size_t kNoLine = std::string_view::npos;

char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Line {
    ParseStatus status;
    std::string_view text;  // less LF and a CR before it
    std::size_t next = 0;   // offset after the LF
};

// The line that starts at `offset`, or why there is none yet.
Line LineAt(std::string_view bytes, std::size_t offset) noexcept {
    const std::size_t feed = bytes.find('\n', offset);
    if (feed == kNoLine) {
        // With no feed yet, 16384 pending bytes may still become a valid line, but 16385 cannot,
        // whatever follows. A CR counts toward this limit.
        return {bytes.size() - offset > kMaxLineLength ? ParseStatus::Error : ParseStatus::NeedMore, {}, 0};
    }
    if (feed - offset > kMaxLineLength) return {ParseStatus::Error, {}, 0};
    std::string_view text = bytes.substr(offset, feed - offset);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return {ParseStatus::Done, text, feed + 1};
}

HeaderField FieldOf(std::string_view line) noexcept {
    const std::size_t colon = line.find(':');
    // A line without a colon is no error: it becomes a name with an empty value.
    if (colon == kNoLine) return {line, {}};
    return {line.substr(0, colon), TrimBlanks(line.substr(colon + 1))};
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// A missing field and one sent empty both give an empty view; HasField tells them apart.
std::string_view ResponseHead::Field(std::string_view name) const noexcept {
    for (const HeaderField& field : fields) {
        if (EqualsIgnoringCase(field.name, name)) return field.value;
    }
    return {};
}

bool ResponseHead::HasField(std::string_view name) const noexcept {
    for (const HeaderField& field : fields) {
        if (EqualsIgnoringCase(field.name, name)) return true;
    }
    return false;
}

ParseResult ParseResponseHead(std::string_view bytes, ResponseHead& head) {
    // Each call parses again from byte 0, so fields left from an earlier, shorter read would
    // otherwise appear twice.
    head = ResponseHead{};
    Line line = LineAt(bytes, 0);
    if (line.status != ParseStatus::Done)
        return {line.status, 0, line.status == ParseStatus::Error ? ParseError::LineTooLong : ParseError::None};
    head.statusLineComplete = true;
    head.statusLine = line.text;
    head.status = StatusCodeOf(line.text);
    for (;;) {
        line = LineAt(bytes, line.next);
        if (line.status == ParseStatus::NeedMore) return {ParseStatus::NeedMore, 0, ParseError::None};
        if (line.status == ParseStatus::Error) return {ParseStatus::Error, 0, ParseError::LineTooLong};
        if (line.text.empty()) return {ParseStatus::Done, line.next, ParseError::None};
        head.fields.push_back(FieldOf(line.text));
    }
}

int StatusCodeOf(std::string_view statusLine) noexcept {
    std::size_t start = statusLine.find_first_not_of(' ');
    if (start == kNoLine) return -1;
    start = statusLine.find(' ', start);
    if (start == kNoLine) return -1;
    start = statusLine.find_first_not_of(' ', start);
    if (start == kNoLine) return -1;
    const std::size_t end = statusLine.find(' ', start);
    // For "HTTP/1.1 200 OK" start is 9 and end is 12, which cuts out "200"; without a reason
    // phrase the rest of the line is taken.
    return ParseSignedDecimal(statusLine.substr(start, end == kNoLine ? kNoLine : end - start)).value_or(-1);
}

std::int32_t ContentLengthOf(const ResponseHead& head) noexcept {
    return ParseSignedDecimal(TrimBlanksAndControls(head.Field("Content-Length"))).value_or(-1);
}

bool IsSuccess(const ResponseHead& head) noexcept {
    // Tested before the code, so even a 200 with a non-empty Location fails.
    if (!head.Field("Location").empty()) return false;
    if (head.status >= 300 && head.status <= 399 && head.status != 304) return false;
    return head.status >= 200 && head.status <= 299;
}

// Without the header the search runs over an empty view, finds nothing and gives false.
bool IsChunked(const ResponseHead& head) noexcept { return head.Field("Transfer-Encoding").find("chunked") != kNoLine; }

bool KeepsConnection(const ResponseHead& head) noexcept {
    // A missing header reads as empty, which differs from "close", so the connection is kept
    // unless the server declines.
    return !EqualsIgnoringCase(TrimBlanks(head.Field("Connection")), "close") &&
           !EqualsIgnoringCase(TrimBlanks(head.Field("Proxy-Connection")), "close");
}

}  // namespace dravenor::net
