#include "net/chunked_decoder.h"

#include <optional>

#include "core/text_rules.h"

namespace dravenor::net {
namespace {

// "<hex>[;extensions]" with blanks allowed around the number.
std::optional<std::uint64_t> ChunkSizeOf(std::string_view line) noexcept {
    line = TrimBlanks(line.substr(0, line.find(';')));
    if (line.empty()) return std::nullopt;
    std::uint64_t size = 0;
    for (const char c : line) {
        const int digit = HexDigitValue(c);
        if (digit < 0 || (size >> 60) != 0) return std::nullopt;
        size = size << 4 | static_cast<std::uint64_t>(digit);
    }
    return size;
}

struct Line {
    bool complete = false;
    bool tooLong = false;
    std::string_view text;
    std::size_t next = 0;
};

Line LineAt(std::string_view bytes, std::size_t offset) noexcept {
    const std::size_t feed = bytes.find('\n', offset);
    if (feed == std::string_view::npos) return {false, bytes.size() - offset > kMaxLineLength, {}, 0};
    if (feed - offset > kMaxLineLength) return {false, true, {}, 0};
    std::string_view text = bytes.substr(offset, feed - offset);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return {true, false, text, feed + 1};
}

}  // namespace

ChunkedDecoder::Step ChunkedDecoder::Next(std::string_view bytes) {
    std::size_t offset = 0;
    for (;;) {
        switch (state_) {
        case State::ChunkData: {
            // Only reached at the start of a call: ChunkStart returns first.
            if (bytes.empty()) return {Kind::NeedMore, 0, 0, ParseError::None};
            const std::size_t take = remaining_ < bytes.size() ? static_cast<std::size_t>(remaining_) : bytes.size();
            SkipData(take);
            return {Kind::Data, take, 0, ParseError::None};
        }
        case State::Finished:
            return {Kind::Done, offset, 0, ParseError::None};
        case State::Failed:
            return {Kind::Error, offset, 0, error_};
        default:
            break;
        }
        const Line line = LineAt(bytes, offset);
        if (line.tooLong) {
            state_ = State::Failed;
            error_ = ParseError::LineTooLong;
            return {Kind::Error, offset, 0, error_};
        }
        if (!line.complete) return {Kind::NeedMore, offset, 0, ParseError::None};
        offset = line.next;
        switch (state_) {
        case State::SizeLine: {
            const std::optional<std::uint64_t> size = ChunkSizeOf(line.text);
            if (!size) {
                state_ = State::Failed;
                error_ = ParseError::BadChunkSize;
                return {Kind::Error, offset, 0, error_};
            }
            if (*size == 0) {
                state_ = State::Trailer;
                break;
            }
            remaining_ = *size;
            state_ = State::ChunkData;
            return {Kind::ChunkStart, offset, *size, ParseError::None};
        }
        case State::DataEnd:
            // The line end after the data; anything before it is dropped.
            state_ = State::SizeLine;
            break;
        case State::Trailer:
            if (line.text.empty()) state_ = State::Finished;
            break;
        default:
            break;
        }
    }
}

void ChunkedDecoder::SkipData(std::uint64_t count) noexcept {
    remaining_ -= count < remaining_ ? count : remaining_;
    if (remaining_ == 0 && state_ == State::ChunkData) state_ = State::DataEnd;
}

}  // namespace dravenor::net
