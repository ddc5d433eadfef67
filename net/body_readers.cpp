#include "net/body_readers.h"

#include <algorithm>

#include "core/exception.h"
#include "core/messages.h"
#include "net/chunked_decoder.h"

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
        body.Commit(got);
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
        body.Commit(got);
        count += got;
        if (got > 0) progress.TransferProgressed(count);
    }
    connection.Close();
    progress.TransferEnded();
}

void ReadChunked(Connection& connection, BodySink& body, ProgressSink& progress) {
    ChunkedDecoder decoder;
    for (;;) {
        const ChunkedDecoder::Step step = decoder.Next(connection.Pending());
        body.CountFraming(step.consumed);
        connection.Consume(step.consumed);
        switch (step.kind) {
        case ChunkedDecoder::Kind::kNeedMore:
            if (connection.ReceiveIntoInbox() == 0) {
                connection.Close();
                RaiseClosedGracefully();
            }
            break;
        case ChunkedDecoder::Kind::kChunkStart:
            ReadAnnouncedLength(connection, step.chunkSize, body, progress, false);
            decoder.SkipData(step.chunkSize);
            break;
        case ChunkedDecoder::Kind::kDone:
            return;
        case ChunkedDecoder::Kind::kError:
            if (step.error == ParseError::kLineTooLong) throw core::LineTooLong(core::messages::kMaxLineLengthExceeded);
            throw core::NetworkError(core::messages::kInvalidChunkSize);
        }
    }
}

}  // namespace dravenor::net
