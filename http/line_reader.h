#pragma once
// The line rule of the answer side of HTTP, shared by the head parser and the
// chunked decoder: a line ends at LF and a CR right before it is dropped; a
// line is at most kMaxLineLength bytes, counted up to its LF (a CR before it
// included), and one still arriving is refused as soon as it is longer.
#include <cstddef>
#include <string_view>

namespace dravenor::net {

inline constexpr std::size_t kMaxLineLength = 16384;

struct Line {
    enum class Kind { kComplete, kUnfinished, kTooLong };
    Kind kind = Kind::kUnfinished;
    std::string_view text;  // kComplete: the line less its LF and a CR before it
    std::size_t next = 0;   // kComplete: the offset after the LF
};

// The line that starts at `start` in `bytes`, at most `maxLength` bytes long
// (the fuzzer tries small limits). The LF is searched for from `searchFrom`
// on (a caller that already knows there is none before it); the result
// points into `bytes`.
Line LineAt(std::string_view bytes, std::size_t start, std::size_t searchFrom,
            std::size_t maxLength = kMaxLineLength) noexcept;
inline Line LineAt(std::string_view bytes, std::size_t start) noexcept { return LineAt(bytes, start, start); }

}  // namespace dravenor::net
