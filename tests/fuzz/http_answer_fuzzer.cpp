// libFuzzer target for the answer side of HTTP: the head parser and the
// chunked decoder must never read outside the caller's bytes, and must give
// the same answer whether the bytes come at once or in pieces.
//
// Input: the first byte chooses the piece size for the piecewise runs, the
// rest is what a server would send.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_rules.h"
#include "http/chunked_decoder.h"
#include "http/http_parser.h"

namespace {

using dravenor::net::AnswerHead;
using dravenor::net::ChunkedDecoder;
using dravenor::net::HeadLimits;
using dravenor::net::kHeadIncomplete;
using dravenor::net::kHeadRefused;
using dravenor::net::ParseAnswerHead;
using dravenor::net::ParseError;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

struct Decoded {
    ChunkedDecoder::Kind end = ChunkedDecoder::Kind::kNeedMore;
    ParseError error = ParseError::kNone;
    std::string data;
    std::vector<std::uint64_t> chunkSizes;
    std::size_t leftover = 0;
    bool operator==(const Decoded&) const = default;
};

// Feeds `piece` bytes whenever the decoder needs more; the caller moves
// chunk data itself, as the HTTP client does.
Decoded Decode(std::string_view bytes, std::size_t piece) {
    ChunkedDecoder decoder;
    Decoded out;
    std::string pending;
    std::size_t fed = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const ChunkedDecoder::Step step = decoder.Next(pending);
        Check(step.consumed <= pending.size());
        pending.erase(0, step.consumed);
        if (step.kind == ChunkedDecoder::Kind::kChunkStart) {
            Check(step.chunkSize > 0);
            out.chunkSizes.push_back(step.chunkSize);
            Check(decoder.DataRemaining() == step.chunkSize);
        }
        if (decoder.DataRemaining() > 0 && !pending.empty()) {
            const std::size_t take = decoder.DataRemaining() < pending.size()
                                         ? static_cast<std::size_t>(decoder.DataRemaining())
                                         : pending.size();
            out.data.append(pending, 0, take);
            pending.erase(0, take);
            decoder.SkipData(take);
            continue;
        }
        if (step.kind == ChunkedDecoder::Kind::kDone || step.kind == ChunkedDecoder::Kind::kError) {
            out.end = step.kind;
            out.error = step.error;
            out.leftover = pending.size() + bytes.size() - fed;
            return out;
        }
        if (step.kind == ChunkedDecoder::Kind::kNeedMore) {
            if (fed == bytes.size()) {
                out.leftover = pending.size();
                return out;
            }
            const std::size_t more = piece < bytes.size() - fed ? piece : bytes.size() - fed;
            pending.append(bytes.substr(fed, more));
            fed += more;
        }
    }
    std::abort();  // no progress: the decoder loops
}

bool SameHead(const AnswerHead& a, const AnswerHead& b) {
    if (a.statusLineComplete != b.statusLineComplete || a.statusLine != b.statusLine || a.status != b.status ||
        a.error != b.error || a.fields.size() != b.fields.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        if (a.fields[i].name != b.fields[i].name || a.fields[i].value != b.fields[i].value) return false;
    }
    return true;
}

void CheckInside(const AnswerHead& head, std::string_view bytes) {
    Check(Inside(head.statusLine, bytes));
    for (const auto& field : head.fields) Check(Inside(field.name, bytes) && Inside(field.value, bytes));
}

// The head alone parses the same; one byte less is not a head yet.
void CheckHeadAgainstPrefix(std::string_view bytes, int length, const AnswerHead& head) {
    const std::string_view exact = bytes.substr(0, static_cast<std::size_t>(length));
    AnswerHead again;
    Check(ParseAnswerHead(exact, 0, again) == length && SameHead(again, head));
    AnswerHead shorter;
    Check(ParseAnswerHead(exact.substr(0, exact.size() - 1), 0, shorter) == kHeadIncomplete);
}

// The bytes arriving `piece` at a time into a buffer of the caller's that
// moves as it grows, each call told how far the last one searched: the
// verdict, where the head ends and the head itself are those of one call on
// all the bytes, and the head points into the caller's buffer.
void CheckPieces(std::string_view bytes, std::size_t piece, const HeadLimits& limits) {
    AnswerHead once;
    const int atOnce = ParseAnswerHead(bytes, 0, once, limits);
    std::string arrived;
    AnswerHead head;
    int verdict = ParseAnswerHead(arrived, 0, head, limits);
    while (verdict == kHeadIncomplete && arrived.size() < bytes.size()) {
        const std::size_t searched = arrived.size();
        arrived.append(bytes.substr(searched, piece));
        verdict = ParseAnswerHead(arrived, searched, head, limits);
    }
    Check(verdict == atOnce);
    if (verdict >= 0) {
        Check(SameHead(head, once));
        CheckInside(head, arrived);
        // It ends the head with the piece that brought its last byte.
        Check(arrived.size() - static_cast<std::size_t>(verdict) < piece);
    } else if (verdict == kHeadRefused) {
        Check(head.error == once.error);
    }
}

// The longest line (up to its LF) among the first `length` bytes.
std::size_t LongestLine(std::string_view bytes, std::size_t length) {
    std::size_t longest = 0;
    for (std::size_t start = 0; start < length;) {
        const std::size_t feed = bytes.find('\n', start);
        longest = std::max(longest, feed - start);
        start = feed + 1;
    }
    return longest;
}

// The same bytes under smaller limits: a head within them is the same, one
// beyond them is refused, and what the program's limits refuse or wait for
// is never read as a head.
void CheckSmallerLimits(std::string_view bytes, int whole, const AnswerHead& head, const HeadLimits& limits) {
    AnswerHead small;
    const int verdict = ParseAnswerHead(bytes, 0, small, limits);
    if (whole >= 0) {
        const auto length = static_cast<std::size_t>(whole);
        const bool within = length <= limits.bytes && head.fields.size() <= limits.headerLines &&
                            LongestLine(bytes, length) <= limits.lineBytes;
        Check(within ? verdict == whole && SameHead(small, head) : verdict == kHeadRefused);
    } else if (whole == kHeadRefused) {
        Check(verdict == kHeadRefused);
    } else {
        Check(verdict == kHeadRefused || (verdict == kHeadIncomplete && bytes.size() <= limits.bytes));
    }
    Check((verdict == kHeadRefused) == (small.error != ParseError::kNone));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    AnswerHead head;
    const int result = ParseAnswerHead(bytes, 0, head);
    std::string_view body = bytes;
    if (result >= 0) {
        Check(result > 0 && static_cast<std::size_t>(result) <= bytes.size());
        Check(head.error == ParseError::kNone && head.statusLineComplete);
        CheckInside(head, bytes);
        Check(head.status == dravenor::net::StatusCodeOf(head.statusLine));
        const std::int32_t length = dravenor::net::ContentLengthOf(head);
        Check(length >= -1 || std::any_of(head.fields.begin(), head.fields.end(), [](const auto& field) {
                  return dravenor::core::EqualsIgnoringCase(field.name, "Content-Length");
              }));
        (void)dravenor::net::IsSuccess(head);
        (void)dravenor::net::IsChunked(head);
        (void)dravenor::net::KeepsConnection(head);
        CheckHeadAgainstPrefix(bytes, result, head);
        body = bytes.substr(static_cast<std::size_t>(result));
    } else if (result == kHeadRefused) {
        Check(head.error == ParseError::kLineTooLong || head.error == ParseError::kHeadTooLarge);
    } else {
        Check(result == kHeadIncomplete && head.error == ParseError::kNone);
        CheckInside(head, bytes);
    }

    // The program's limits, and small ones that inputs of fuzzing size reach.
    const HeadLimits small{1 + data[0] * 16u, data[0] % 8u, 1 + (data[0] >> 2) * 8u};
    CheckPieces(bytes, piece, {});
    CheckPieces(bytes, piece, small);
    CheckSmallerLimits(bytes, result, head, small);

    const Decoded whole = Decode(body, body.size() + 1);
    Check(Decode(body, piece) == whole);
    return 0;
}
