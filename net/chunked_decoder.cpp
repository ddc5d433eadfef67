/*
 * Decodes a chunked body as a state machine over bytes the caller holds. Next runs through
 * complete lines until it has something to report, and the caller drops the consumed bytes before
 * calling again. After a ChunkStart the caller either reads the data itself and reports it through
 * SkipData, or lets Next hand it out as Data steps.
 */
#include "net/chunked_decoder.h"

#include <charconv>
#include <optional>

#include "core/text_rules.h"
#include "net/line_reader.h"

namespace dravenor::net {
namespace {

// "<hex>[;extensions]" with blanks allowed around the number: hex digits of
// either case and nothing else (no sign, no "0x"), within 64 bits.
std::optional<std::uint64_t> ChunkSizeOf(std::string_view line) noexcept {
    line = core::TrimBlanks(line.substr(0, line.find(';')));
    std::uint64_t size = 0;
    const char* const end = line.data() + line.size();
    const auto [stop, error] = std::from_chars(line.data(), end, size, 16);
    // Rejects an empty number, an overflow and leftovers: "1A" gives 26, "1G" stops before the
    // end.
    if (error != std::errc() || stop != end) return std::nullopt;
    return size;
}

}  // namespace

ChunkedDecoder::Step ChunkedDecoder::Next(std::string_view bytes) {
    std::size_t offset = 0;
    for (;;) {
        switch (state_) {
        case State::ChunkData: {
            // Only reached at the start of a call: ChunkStart returns first.
            if (bytes.empty()) return {Kind::NeedMore, 0, 0, ParseError::None};
            // Compared before narrowing, so a chunk larger than size_t is not truncated.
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
        if (line.kind == Line::Kind::TooLong) {
            state_ = State::Failed;
            error_ = ParseError::LineTooLong;
            return {Kind::Error, offset, 0, error_};
        }
        // Complete lines before this one count as consumed; the partial line stays with the caller
        // and is scanned again from its start.
        if (line.kind == Line::Kind::Unfinished) return {Kind::NeedMore, offset, 0, ParseError::None};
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
                // A zero size is the last chunk: no ChunkStart is reported, and lines are dropped
                // up to an empty one.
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
    // Clamped so that the unsigned remainder cannot wrap.
    remaining_ -= count < remaining_ ? count : remaining_;
    if (remaining_ == 0 && state_ == State::ChunkData) state_ = State::DataEnd;
}

}  // namespace dravenor::net
