#pragma once
// The answer side of HTTP as pure functions over bytes that the caller owns:
// no sockets, no allocation of the input, so every rule can be tested whole
// and byte by byte and fuzzed. Results point into the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dravenor::net {

// Longest status, header or chunk-size line, counted up to its line feed.
inline constexpr std::size_t kMaxLineLength = 16384;

enum class ParseStatus { NeedMore, Done, Error };
enum class ParseError { None, LineTooLong, BadChunkSize };

struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;  // bytes of the input that Done used up
    ParseError error = ParseError::None;
};

struct HeaderField {
    std::string_view name;   // as sent
    std::string_view value;  // blanks and tabs around it removed
};

struct ResponseHead {
    bool statusLineComplete = false;
    std::string_view statusLine;  // less its line end
    int status = -1;              // second blank-separated word, -1 if not a number
    std::vector<HeaderField> fields;

    // The first field of that name, compared without letter case; empty if none.
    std::string_view Field(std::string_view name) const noexcept;
    bool HasField(std::string_view name) const noexcept;
};

// One answer head: the status line, header lines up to the first empty line.
// Lines end at LF; a CR right before it is dropped. On NeedMore `head` holds
// the complete lines seen so far, which tells a close before the first header
// line from one after it.
ParseResult ParseResponseHead(std::string_view bytes, ResponseHead& head);

// The status code rule: a decimal number with an optional sign in the signed
// 32-bit range, else -1 (the status) or nothing (the content length).
int StatusCodeOf(std::string_view statusLine) noexcept;

// Content-Length: blanks and control characters around it removed, then a
// signed 32-bit decimal number with an optional sign; -1 when the header is
// missing, empty, not such a number or out of range.
std::int32_t ContentLengthOf(const ResponseHead& head) noexcept;

// The judging table: a non-empty Location or a 3xx other than 304 fails;
// otherwise 200..299 succeeds and anything else fails.
bool IsSuccess(const ResponseHead& head) noexcept;

// "Transfer-Encoding" containing "chunked" in these lower-case letters.
bool IsChunked(const ResponseHead& head) noexcept;

// Whether the connection stays open after the answer: neither "Connection"
// nor "Proxy-Connection", trimmed, equals "close" in any letter case.
bool KeepsConnection(const ResponseHead& head) noexcept;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept;

}  // namespace dravenor::net
