#include "http/body_readers.h"

#include <algorithm>
#include <string>

#include "core/exception.h"
#include "core/messages.h"
#include "http/chunked_decoder.h"

namespace dravenor::net {
namespace {

// The most one receive of a kept body takes at once.
constexpr std::uint64_t kBulkReceive = BodySink::kLargestReceive;

[[noreturn]] void RaiseClosedGracefully() { throw core::ConnectionClosed(core::messages::kConnectionClosedGracefully); }

// The bytes of the body that already came with the head, as one progress event.
std::uint64_t TakeEarlyBytes(Connection& connection, std::uint64_t most, BodySink& body, ProgressSink& progress) {
    const std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(connection.Pending().size(), most));
    if (early > 0) {
        body.Append(connection.Pending().data(), early);
        connection.Consume(early);
        progress.TransferProgressed(early);
    }
    return early;
}

}  // namespace

void ReadAnnouncedLength(Connection& connection, std::uint64_t length, BodySink& body, ProgressSink& progress,
                         bool closeEndsBody) {
    body.Announce(length);
    progress.TransferStarted(length);
    std::uint64_t count = TakeEarlyBytes(connection, length, body, progress);
    // One event per receive block after the early bytes, and one at the end,
    // however the bytes arrive: each receive takes all that is there (up to
    // kBulkReceive), because under Wine every call into the socket layer
    // costs a round trip to the Wine server.
    std::uint64_t nextEvent = std::min<std::uint64_t>(count + Connection::kReceiveBlock, length);
    while (count < length) {
        const std::size_t most =
            static_cast<std::size_t>(std::min<std::uint64_t>({kBulkReceive, body.LargestRoom(), length - count}));
        const std::size_t got = connection.ReceiveInto(body.Room(most), most);
        if (got == 0) {
            // Fewer bytes than announced is a broken transfer, never a shorter file.
            connection.Close();
            if (!closeEndsBody) RaiseClosedGracefully();
            progress.TransferEnded();
            return;
        }
        body.Received(got);
        count += got;
        while (nextEvent <= count && nextEvent > 0) {
            progress.TransferProgressed(nextEvent);
            nextEvent =
                nextEvent == length ? 0 : std::min<std::uint64_t>(nextEvent + Connection::kReceiveBlock, length);
        }
    }
    progress.TransferEnded();
}

void ReadUntilClose(Connection& connection, BodySink& body, ProgressSink& progress) {
    progress.TransferStarted(0);
    std::uint64_t count = TakeEarlyBytes(connection, connection.Pending().size(), body, progress);
    for (bool closed = false; !closed;) {
        const std::size_t got = connection.ReceiveFull(body.Room(Connection::kReceiveBlock), Connection::kReceiveBlock);
        closed = got < Connection::kReceiveBlock;
        body.Received(got);
        count += got;
        if (got > 0) progress.TransferProgressed(count);
    }
    connection.Close();
    progress.TransferEnded();
}

namespace {

// One chunk's progress, as a body of announced length reports it:
// TransferStarted; the data that arrived before the chunk began (with its
// framing, at most one receive block) as one event; then one event at each
// further receive block (32768 bytes) and at its end, however its bytes
// arrived; TransferEnded.
class ChunkProgress {
public:
    explicit ChunkProgress(ProgressSink& progress) noexcept : progress_(progress) {}
    void Start(std::uint64_t length) {
        length_ = length;
        count_ = 0;
        nextEvent_ = std::min<std::uint64_t>(Connection::kReceiveBlock, length);
        progress_.TransferStarted(length);
    }
    // `early`: the bytes came before any receive of this chunk.
    void Add(std::uint64_t count, bool early) {
        if (early && count_ == 0 && count <= Connection::kReceiveBlock) {
            count_ = count;
            progress_.TransferProgressed(count_);
            nextEvent_ = count_ == length_ ? 0 : std::min<std::uint64_t>(count_ + Connection::kReceiveBlock, length_);
        } else {
            count_ += count;
            while (nextEvent_ <= count_ && nextEvent_ > 0) {
                progress_.TransferProgressed(nextEvent_);
                nextEvent_ = nextEvent_ == length_
                                 ? 0
                                 : std::min<std::uint64_t>(nextEvent_ + Connection::kReceiveBlock, length_);
            }
        }
        if (count_ == length_) progress_.TransferEnded();
    }

private:
    ProgressSink& progress_;
    std::uint64_t length_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t nextEvent_ = 0;
};

// The chunked body as it is read: its framing goes through the decoder, its
// data into the body sink. Data is received straight into the sink's block
// in receives of up to 1 MiB, whatever the chunks' sizes, as a body of
// announced length is; the framing and the next chunks' data that a
// receive brings along are read where they landed, the sink closing each
// gap the framing leaves by moving the smaller side (BodySink::ReceivedInPlace),
// and only an unfinished framing line is kept apart.
class ChunkedReader {
public:
    ChunkedReader(Connection& connection, BodySink& body, ProgressSink& progress)
        : connection_(connection), body_(body), chunk_(progress), framing_(connection.Pending()) {
        connection.Consume(framing_.size());
    }

    // True when bytes followed the body.
    bool Read() {
        for (;;) {
            if (decoder_.DataRemaining() > 0) {
                if (!framing_.empty()) {
                    // Data that came with framing already kept apart.
                    const std::size_t take = TakeData(framing_.data(), framing_.size());
                    framing_.erase(0, take);
                    continue;
                }
                ReceiveData();
                if (done_) return trailing_;
                continue;
            }
            const std::size_t used = Parse(framing_.data(), framing_.size());
            framing_.erase(0, used);
            if (done_) return trailing_ || !framing_.empty();
            if (decoder_.DataRemaining() == 0) ReceiveFraming();
        }
    }

private:
    // Chunk data at `bytes` (at most what the chunk still lacks goes to the
    // sink); how much was taken.
    std::size_t TakeData(const char* bytes, std::size_t size) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(decoder_.DataRemaining(), size));
        body_.Append(bytes, take);
        decoder_.SkipData(take);
        chunk_.Add(take, true);
        return take;
    }

    // Framing at `bytes`: size lines, line ends and the trailer, up to the
    // next chunk's data or the body's end; how many bytes it took.
    std::size_t Parse(const char* bytes, std::size_t size) {
        const ChunkedDecoder::Step step = decoder_.Next(std::string_view(bytes, size));
        body_.CountFraming(step.consumed);
        switch (step.kind) {
        case ChunkedDecoder::Kind::kNeedMore:
            break;
        case ChunkedDecoder::Kind::kChunkStart:
            body_.Announce(step.chunkSize);
            chunk_.Start(step.chunkSize);
            break;
        case ChunkedDecoder::Kind::kDone:
            done_ = true;
            break;
        case ChunkedDecoder::Kind::kError:
            if (step.error == ParseError::kLineTooLong) throw core::LineTooLong(core::messages::kMaxLineLengthExceeded);
            throw core::NetworkError(core::messages::kInvalidChunkSize);
        }
        return step.consumed;
    }

    void ReceiveFraming() {
        if (connection_.ReceiveIntoInbox() == 0) Closed();
        framing_.append(connection_.Pending());
        connection_.Consume(connection_.Pending().size());
    }

    // One receive into the sink's block; what it brought past the chunk's
    // data is read in place.
    void ReceiveData() {
        const std::size_t most = std::min(kBulkReceive, body_.LargestRoom());
        char* const room = body_.Room(most);
        const std::size_t got = connection_.ReceiveInto(room, most);
        if (got == 0) Closed();
        const std::size_t data = static_cast<std::size_t>(std::min<std::uint64_t>(decoder_.DataRemaining(), got));
        body_.Received(data);
        decoder_.SkipData(data);
        chunk_.Add(data, false);
        const char* next = room + data;
        std::size_t left = got - data;
        while (left > 0 && !done_) {
            if (decoder_.DataRemaining() > 0) {
                // The next chunk's data, joined to the data before the framing.
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(decoder_.DataRemaining(), left));
                body_.ReceivedInPlace(next, take);
                decoder_.SkipData(take);
                chunk_.Add(take, true);
                next += take;
                left -= take;
                continue;
            }
            const std::size_t used = Parse(next, left);
            next += used;
            left -= used;
            if (!done_ && decoder_.DataRemaining() == 0) {
                // An unfinished framing line: kept apart until the rest arrives.
                framing_.assign(next, left);
                return;
            }
        }
        trailing_ = done_ && left > 0;
    }

    [[noreturn]] void Closed() {
        connection_.Close();
        RaiseClosedGracefully();
    }

    Connection& connection_;
    BodySink& body_;
    ChunkProgress chunk_;
    ChunkedDecoder decoder_;
    std::string framing_;  // framing bytes not yet parsed, and data that came with them
    bool done_ = false;
    bool trailing_ = false;
};

}  // namespace

bool ReadChunked(Connection& connection, BodySink& body, ProgressSink& progress) {
    return ChunkedReader(connection, body, progress).Read();
}

}  // namespace dravenor::net
