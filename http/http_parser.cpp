#include "http/http_parser.h"

#include <algorithm>
#include <climits>

#include "core/text_rules.h"

namespace dravenor::net {
namespace {

constexpr std::size_t kNoLine = std::string_view::npos;

HeaderField FieldOf(std::string_view line) noexcept {
    const std::size_t colon = line.find(':');
    if (colon == kNoLine) return {line, {}};
    return {line.substr(0, colon), core::TrimBlanks(line.substr(colon + 1))};
}

int Refuse(AnswerHead& head, ParseError error) noexcept {
    head.error = error;
    return kHeadRefused;
}

// The line starting at `start` against the limits: kHeadIncomplete while it
// is within them and still arriving, kHeadRefused when it broke one, 0 when
// it is complete. The limit whose deciding byte comes first is told, so the
// verdict does not depend on how the bytes arrived: a line breaks its limit
// with its byte at `start + lineBytes`, the head with its byte at `bytes`.
int CheckLine(const Line& line, std::size_t start, std::size_t size, const HeadLimits& limits,
              AnswerHead& head) noexcept {
    if (line.kind == Line::Kind::kTooLong) {
        return Refuse(head,
                      limits.bytes < start + limits.lineBytes ? ParseError::kHeadTooLarge : ParseError::kLineTooLong);
    }
    if ((line.kind == Line::Kind::kComplete ? line.next : size) > limits.bytes) {
        return Refuse(head, ParseError::kHeadTooLarge);
    }
    return line.kind == Line::Kind::kUnfinished ? kHeadIncomplete : 0;
}

// Where the line that is still arriving at `searched` starts: after the last
// line feed before it. A line is at most `maxLength` bytes, so only that far
// back is looked at; a line that started before is too long anyway.
std::size_t LineStartBefore(std::string_view bytes, std::size_t searched, std::size_t maxLength) noexcept {
    const std::size_t from = searched > maxLength + 1 ? searched - maxLength - 1 : 0;
    std::size_t start = from;
    for (std::size_t feed = bytes.find('\n', from); feed < searched; feed = bytes.find('\n', feed + 1)) {
        start = feed + 1;
    }
    return start;
}

void Clear(AnswerHead& head) noexcept {
    head.statusLineComplete = false;
    head.statusLine = {};
    head.status = -1;
    head.fields.clear();  // keeps its room for the next head
    head.error = ParseError::kNone;
}

}  // namespace

std::string_view AnswerHead::Field(std::string_view name) const noexcept {
    for (const HeaderField& field : fields) {
        if (core::EqualsIgnoringCase(field.name, name)) return field.value;
    }
    return {};
}

int ParseAnswerHead(std::string_view bytes, std::size_t searched, AnswerHead& head, const HeadLimits& limits) {
    Clear(head);
    // The head's length is answered as an int.
    const HeadLimits bounded{std::min<std::size_t>(limits.bytes, INT_MAX), limits.headerLines, limits.lineBytes};
    if (searched > 0 && searched <= bytes.size()) {
        // The bytes before `searched` ended no head and broke no limit, so
        // unless a line ends in the new bytes only the line still arriving
        // can have changed.
        const std::size_t start = LineStartBefore(bytes, searched, bounded.lineBytes);
        const Line line = LineAt(bytes, start, searched, bounded.lineBytes);
        if (line.kind != Line::Kind::kComplete) return CheckLine(line, start, bytes.size(), bounded, head);
    }
    std::size_t headerLines = 0;
    for (std::size_t start = 0;;) {
        const Line line = LineAt(bytes, start, start, bounded.lineBytes);
        if (const int verdict = CheckLine(line, start, bytes.size(), bounded, head); verdict != 0) return verdict;
        start = line.next;
        if (!head.statusLineComplete) {
            head.statusLineComplete = true;
            head.statusLine = line.text;
            head.status = StatusCodeOf(line.text);
        } else if (line.text.empty()) {
            return static_cast<int>(line.next);
        } else if (++headerLines > bounded.headerLines) {
            return Refuse(head, ParseError::kHeadTooLarge);
        } else {
            head.fields.push_back(FieldOf(line.text));
        }
    }
}

HeadLimits LimitsLeftAfter(const HeadLimits& limits, std::size_t length, const AnswerHead& head) noexcept {
    const std::size_t lines = head.fields.size();
    return {length < limits.bytes ? limits.bytes - length : 0,
            lines < limits.headerLines ? limits.headerLines - lines : 0, limits.lineBytes};
}

int StatusCodeOf(std::string_view statusLine) noexcept {
    std::size_t start = statusLine.find_first_not_of(' ');
    if (start == kNoLine) return -1;
    start = statusLine.find(' ', start);
    if (start == kNoLine) return -1;
    start = statusLine.find_first_not_of(' ', start);
    if (start == kNoLine) return -1;
    const std::size_t end = statusLine.find(' ', start);
    return core::ParseSignedDecimal(statusLine.substr(start, end == kNoLine ? kNoLine : end - start)).value_or(-1);
}

std::int32_t ContentLengthOf(const AnswerHead& head) noexcept {
    return core::ParseSignedDecimal(core::TrimBlanksAndControls(head.Field("Content-Length"))).value_or(-1);
}

bool IsSuccess(const AnswerHead& head) noexcept {
    if (!head.Field("Location").empty()) return false;
    if (head.status >= 300 && head.status <= 399 && head.status != 304) return false;
    return head.status >= 200 && head.status <= 299;
}

bool IsChunked(const AnswerHead& head) noexcept { return head.Field("Transfer-Encoding").find("chunked") != kNoLine; }

bool KeepsConnection(const AnswerHead& head) noexcept {
    return !core::EqualsIgnoringCase(core::TrimBlanks(head.Field("Connection")), "close") &&
           !core::EqualsIgnoringCase(core::TrimBlanks(head.Field("Proxy-Connection")), "close");
}

}  // namespace dravenor::net
