#pragma once
// Finds the end of an answer head as its bytes arrive, looking at each byte
// once: a server that sends header lines without end costs time and memory
// in proportion to what it sent, and is stopped at the head's limits. Only
// where the head ends is found here; ParseResponseHead then reads the
// complete head once.
#include <cstddef>
#include <string_view>

namespace dravenor::net {

// Status line and header lines of one request's answer heads together (the
// final head and any interim "100" heads before it), line ends included.
inline constexpr std::size_t kMaxHeadBytes = 65536;
// Header lines (not counting status lines) of those heads together.
inline constexpr std::size_t kMaxHeaderLines = 100;

struct HeadBudget {
    std::size_t bytes = kMaxHeadBytes;
    std::size_t headerLines = kMaxHeaderLines;
};

class HeadParser {
public:
    enum class Outcome { NeedMore, Done, LineTooLong, TooLarge };

    explicit HeadParser(HeadBudget budget = {}) noexcept : budget_(budget) {}

    // `bytes` starts at the head's first byte and holds at least the bytes of
    // the previous call (the caller appends what arrived). Only the bytes not
    // seen before are scanned. Once it says anything but NeedMore it keeps
    // saying so.
    Outcome Feed(std::string_view bytes) noexcept;
    // After Done: the head's length, its empty line included.
    std::size_t HeadLength() const noexcept { return headLength_; }
    // What the head used of the budget; the rest is left for the next head
    // of the same answer (after an interim "100").
    HeadBudget Remaining() const noexcept;

private:
    HeadBudget budget_;
    std::size_t scanned_ = 0;    // no line feed before this offset is still unseen
    std::size_t lineStart_ = 0;  // first byte of the line being read
    std::size_t headerLines_ = 0;
    bool statusLineSeen_ = false;
    std::size_t headLength_ = 0;
    Outcome outcome_ = Outcome::NeedMore;
};

}  // namespace dravenor::net
