#pragma once
// The answer head of HTTP as pure functions over bytes that the caller owns:
// no sockets, no copy of the input, so every rule can be tested whole and
// byte by byte and fuzzed. Results point into the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "http/line_reader.h"

namespace dravenor::net {

// Status lines and header lines of one request's answer heads together (the
// final head and any interim "100" heads before it), line ends included.
inline constexpr std::size_t kMaxHeadBytes = 65536;
// Header lines (not counting status lines) of those heads together.
inline constexpr std::size_t kMaxHeaderLines = 100;

struct HeadLimits {
    std::size_t bytes = kMaxHeadBytes;
    std::size_t headerLines = kMaxHeaderLines;
    std::size_t lineBytes = kMaxLineLength;  // each line, as line_reader.h counts it
};

// Why a parser refused its input.
enum class ParseError { kNone, kLineTooLong, kHeadTooLarge, kBadChunkSize };

struct HeaderField {
    std::string_view name;   // as sent
    std::string_view value;  // blanks and tabs around it removed
};

struct AnswerHead {
    bool statusLineComplete = false;
    std::string_view statusLine;  // less its line end
    int status = -1;              // second blank-separated word, -1 if not a number
    std::vector<HeaderField> fields;
    ParseError error = ParseError::kNone;  // the limit a refused head ran into

    // The first field of that name, compared without letter case; empty if none.
    std::string_view Field(std::string_view name) const noexcept;
};

// ParseAnswerHead's answers besides the head's length.
inline constexpr int kHeadIncomplete = -2;
inline constexpr int kHeadRefused = -1;

// One answer head: the status line, then header lines up to the first empty
// line, each line as line_reader.h reads it. Returns the head's length (its
// empty line included; bytes after it are left alone), kHeadIncomplete while
// its end has not arrived, or kHeadRefused with `head.error` naming the limit
// the head ran into: a line longer than `limits.lineBytes` (kLineTooLong),
// more than `limits.bytes` bytes or `limits.headerLines` header lines
// (kHeadTooLarge), each noticed with the byte that breaks it. When bytes that
// arrived together break more than one, the limit broken at the earlier byte
// is told (the line's when both break at the same byte), so the verdict does
// not depend on how the bytes arrived.
//
// `searched` is how many bytes of this head an earlier call has already seen
// (0 for none): the caller appends what arrives and calls again. When the new
// bytes end no line, only the line still arriving is looked at; otherwise the
// head is read again from its start, which is bounded by the limits. So a
// server that sends a head slowly costs time in proportion to what it sent.
//
// `head` is filled when the length is returned, and on kHeadIncomplete after
// a call that read from the start (always when `searched` is 0) with the
// complete lines so far, which tells a close before the first header line
// from one after it.
int ParseAnswerHead(std::string_view bytes, std::size_t searched, AnswerHead& head, const HeadLimits& limits = {});

// What a head of `length` bytes leaves of `limits` for the next head of the
// same answer (after an interim "100").
HeadLimits LimitsLeftAfter(const HeadLimits& limits, std::size_t length, const AnswerHead& head) noexcept;

// The status code rule: a decimal number with an optional sign in the signed
// 32-bit range, else -1.
int StatusCodeOf(std::string_view statusLine) noexcept;

// Content-Length: blanks and control characters around it removed, then a
// signed 32-bit decimal number with an optional sign; -1 when the header is
// missing, empty, not such a number or out of range.
std::int32_t ContentLengthOf(const AnswerHead& head) noexcept;

// The judging table: a non-empty Location or a 3xx other than 304 fails;
// otherwise 200..299 succeeds and anything else fails.
bool IsSuccess(const AnswerHead& head) noexcept;

// "Transfer-Encoding" containing "chunked" in these lower-case letters.
bool IsChunked(const AnswerHead& head) noexcept;

// Whether the connection stays open after the answer: neither "Connection"
// nor "Proxy-Connection", trimmed, equals "close" in any letter case.
bool KeepsConnection(const AnswerHead& head) noexcept;

}  // namespace dravenor::net
