/*
 * Walks a chunked body's framing line by line, keeping only its state, the data bytes still owed
 * and the error between calls. Next stops at a chunk's start; the caller then takes the data and
 * reports it through SkipData, and only when none is left does Next go on to the line end behind
 * it. Finished and failed are final: later calls repeat the same result.
 */
#include "http/chunked_decoder.h"

#include <charconv>
#include <optional>

#include "core/text_rules.h"
#include "http/line_reader.h"

namespace dravenor::net {
namespace {

// "<hex>[;extensions]" with blanks allowed around the number: hex digits of
// either case and nothing else (no sign, no "0x"), within 64 bits.
std::optional<std::uint64_t> ChunkSizeOf(std::string_view line) noexcept {
    line = core::TrimBlanks(line.substr(0, line.find(';')));
    std::uint64_t size = 0;
    const char* const end = line.data() + line.size();
    // Both checks are needed: an empty number or one past 64 bits sets the error, while "1Ag"
    // parses as 26 and shows only in stop falling short of end.
    const auto [stop, error] = std::from_chars(line.data(), end, size, 16);
    if (error != std::errc() || stop != end) return std::nullopt;
    return size;
}

}  // namespace

ChunkedDecoder::Step ChunkedDecoder::Next(std::string_view bytes) {
    std::size_t offset = 0;
    for (;;) {
        switch (state_) {
        case State::kChunkData:
            // The chunk's data comes before any more framing; the caller takes it.
            return {Kind::kNeedMore, 0, 0, ParseError::kNone};
        case State::kFinished:
            return {Kind::kDone, offset, 0, ParseError::kNone};
        case State::kFailed:
            return {Kind::kError, offset, 0, error_};
        default:
            break;
        }
        const Line line = LineAt(bytes, offset);
        if (line.kind == Line::Kind::kTooLong) {
            state_ = State::kFailed;
            error_ = ParseError::kLineTooLong;
            return {Kind::kError, offset, 0, error_};
        }
        // Whole lines before this one are consumed and acted on; the unfinished one is not, so it
        // must be passed again from its start with more bytes.
        if (line.kind == Line::Kind::kUnfinished) return {Kind::kNeedMore, offset, 0, ParseError::kNone};
        offset = line.next;
        switch (state_) {
        case State::kSizeLine: {
            const std::optional<std::uint64_t> size = ChunkSizeOf(line.text);
            if (!size) {
                state_ = State::kFailed;
                error_ = ParseError::kBadChunkSize;
                return {Kind::kError, offset, 0, error_};
            }
            if (*size == 0) {
                state_ = State::kTrailer;
                break;
            }
            remaining_ = *size;
            state_ = State::kChunkData;
            return {Kind::kChunkStart, offset, *size, ParseError::kNone};
        }
        case State::kDataEnd:
            // The line end after the data; anything before it is dropped.
            state_ = State::kSizeLine;
            break;
        case State::kTrailer:
            if (line.text.empty()) state_ = State::kFinished;
            break;
        default:
            break;
        }
    }
}

void ChunkedDecoder::SkipData(std::uint64_t count) noexcept {
    // Clamped because the unsigned rest would wrap: 8 taken with 5 left gives 0.
    remaining_ -= count < remaining_ ? count : remaining_;
    if (remaining_ == 0 && state_ == State::kChunkData) state_ = State::kDataEnd;
}

}  // namespace dravenor::net
