// libFuzzer target for the answer side of HTTP: the head parser, the
// resumable search for the head's end and the chunked decoder must never read
// outside the caller's bytes, and must give the same answer whether the bytes
// come at once or in pieces.
//
// Input: the first byte chooses the piece size for the piecewise runs, the
// rest is what a server would send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/chunked_decoder.h"
#include "net/head_parser.h"
#include "net/http_parser.h"

namespace {

using dravenor::net::ChunkedDecoder;
using dravenor::net::HeadParser;
using dravenor::net::ParseResult;
using dravenor::net::ParseStatus;
using dravenor::net::ResponseHead;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

struct Decoded {
    ChunkedDecoder::Kind end = ChunkedDecoder::Kind::NeedMore;
    dravenor::net::ParseError error = dravenor::net::ParseError::None;
    std::string data;
    std::vector<std::uint64_t> chunkSizes;
    std::size_t leftover = 0;
    bool operator==(const Decoded&) const = default;
};

// Feeds `piece` bytes whenever the decoder needs more. With `takeData` the
// caller moves chunk data itself (as the HTTP client does) instead of taking
// the decoder's Data steps.
Decoded Decode(std::string_view bytes, std::size_t piece, bool takeData) {
    ChunkedDecoder decoder;
    Decoded out;
    std::string pending;
    std::size_t fed = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const ChunkedDecoder::Step step = decoder.Next(pending);
        Check(step.consumed <= pending.size());
        if (step.kind == ChunkedDecoder::Kind::Data) {
            Check(step.consumed > 0);
            out.data.append(pending, 0, step.consumed);
        }
        pending.erase(0, step.consumed);
        if (step.kind == ChunkedDecoder::Kind::ChunkStart) {
            Check(step.chunkSize > 0);
            out.chunkSizes.push_back(step.chunkSize);
            Check(decoder.DataRemaining() == step.chunkSize);
        }
        if (takeData && decoder.DataRemaining() > 0 && !pending.empty()) {
            const std::size_t take = decoder.DataRemaining() < pending.size()
                                         ? static_cast<std::size_t>(decoder.DataRemaining())
                                         : pending.size();
            out.data.append(pending, 0, take);
            pending.erase(0, take);
            decoder.SkipData(take);
            continue;
        }
        if (step.kind == ChunkedDecoder::Kind::Done || step.kind == ChunkedDecoder::Kind::Error) {
            out.end = step.kind;
            out.error = step.error;
            out.leftover = pending.size() + bytes.size() - fed;
            return out;
        }
        if (step.kind == ChunkedDecoder::Kind::NeedMore) {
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

void CheckHeadAgainstPrefix(std::string_view bytes, const ParseResult& whole, const ResponseHead& head) {
    // The head alone parses the same; one byte less needs more.
    ResponseHead again;
    const ParseResult exact = dravenor::net::ParseResponseHead(bytes.substr(0, whole.consumed), again);
    Check(exact.status == ParseStatus::Done && exact.consumed == whole.consumed);
    Check(again.statusLine == head.statusLine && again.status == head.status);
    Check(again.fields.size() == head.fields.size());
    for (std::size_t i = 0; i < head.fields.size(); ++i) {
        Check(again.fields[i].name == head.fields[i].name && again.fields[i].value == head.fields[i].value);
    }
    ResponseHead shorter;
    Check(dravenor::net::ParseResponseHead(bytes.substr(0, whole.consumed - 1), shorter).status ==
          ParseStatus::NeedMore);
}

// The resumable search, fed `piece` bytes at a time, must end where the whole
// input ends it, and agree with the one-pass parser on where a head ends and
// on which limit it ran into.
void CheckResumableSearch(std::string_view bytes, std::size_t piece, dravenor::net::HeadBudget budget,
                          const ParseResult& whole, const ResponseHead& head) {
    HeadParser atOnce(budget);
    const HeadParser::Outcome once = atOnce.Feed(bytes);
    HeadParser inPieces(budget);
    HeadParser::Outcome outcome = inPieces.Feed(bytes.substr(0, 0));
    for (std::size_t fed = 0; fed < bytes.size() && outcome == HeadParser::Outcome::NeedMore;) {
        fed += piece < bytes.size() - fed ? piece : bytes.size() - fed;
        outcome = inPieces.Feed(bytes.substr(0, fed));
    }
    Check(outcome == once);
    const bool withinBudget =
        whole.status == ParseStatus::Done && whole.consumed <= budget.bytes && head.fields.size() <= budget.headerLines;
    switch (once) {
    case HeadParser::Outcome::Done:
        Check(withinBudget && whole.consumed == atOnce.HeadLength());
        Check(inPieces.HeadLength() == atOnce.HeadLength());
        Check(atOnce.Remaining().bytes == budget.bytes - atOnce.HeadLength());
        Check(atOnce.Remaining().headerLines == budget.headerLines - head.fields.size());
        break;
    case HeadParser::Outcome::LineTooLong:
        Check(whole.status == ParseStatus::Error);
        break;
    case HeadParser::Outcome::TooLarge:
        Check(!withinBudget);
        break;
    case HeadParser::Outcome::NeedMore:
        Check(whole.status == ParseStatus::NeedMore && bytes.size() <= budget.bytes);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ResponseHead head;
    const ParseResult result = dravenor::net::ParseResponseHead(bytes, head);
    std::string_view body = bytes;
    if (result.status == ParseStatus::Done) {
        Check(result.consumed > 0 && result.consumed <= bytes.size());
        Check(Inside(head.statusLine, bytes));
        for (const auto& field : head.fields) Check(Inside(field.name, bytes) && Inside(field.value, bytes));
        Check(head.status == dravenor::net::StatusCodeOf(head.statusLine));
        const std::int32_t length = dravenor::net::ContentLengthOf(head);
        Check(length >= -1 || head.HasField("Content-Length"));
        (void)dravenor::net::IsSuccess(head);
        (void)dravenor::net::IsChunked(head);
        (void)dravenor::net::KeepsConnection(head);
        CheckHeadAgainstPrefix(bytes, result, head);
        body = bytes.substr(result.consumed);
    } else {
        Check(result.consumed == 0);
        Check((result.status == ParseStatus::Error) == (result.error != dravenor::net::ParseError::None));
    }

    // The program's limits, and small ones that inputs of fuzzing size reach.
    CheckResumableSearch(bytes, piece, {}, result, head);
    CheckResumableSearch(bytes, piece, {1 + data[0] * 16u, data[0] % 8u}, result, head);

    const Decoded whole = Decode(body, body.size() + 1, false);
    Check(Decode(body, piece, false) == whole);
    Check(Decode(body, piece, true) == whole);
    return 0;
}
