#pragma once
// The chunked transfer coding as a state machine over caller-owned bytes.
// Each call looks at the bytes not yet consumed and says what it found:
//   kNeedMore   - the framing needs more bytes than given, or the current
//                 chunk's data is still to be taken,
//   kChunkStart - a chunk of `chunkSize` data bytes begins right after `consumed`,
//   kDone       - the last chunk and the trailer have ended,
//   kError      - a line too long or a size that is no hex number.
// The caller moves each chunk's data itself (the HTTP client receives it
// straight into the body sink) and reports it with SkipData; the decoder
// reads only the framing.
#include <cstdint>
#include <string_view>

#include "http/http_parser.h"

namespace dravenor::net {

class ChunkedDecoder {
public:
    enum class Kind { kNeedMore, kChunkStart, kDone, kError };
    struct Step {
        Kind kind = Kind::kNeedMore;
        std::size_t consumed = 0;
        std::uint64_t chunkSize = 0;
        ParseError error = ParseError::kNone;
    };

    Step Next(std::string_view bytes);
    // Data bytes of the current chunk still to be taken.
    std::uint64_t DataRemaining() const noexcept { return remaining_; }
    // The caller took `count` (at most DataRemaining()) data bytes.
    void SkipData(std::uint64_t count) noexcept;

private:
    enum class State { kSizeLine, kChunkData, kDataEnd, kTrailer, kFinished, kFailed };
    State state_ = State::kSizeLine;
    std::uint64_t remaining_ = 0;
    ParseError error_ = ParseError::kNone;
};

}  // namespace dravenor::net
