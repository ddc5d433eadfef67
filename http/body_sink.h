#pragma once
// Where an answer's body goes, and the progress it reports. A body sink
// streams the body of a success into the caller's download sink through two
// blocks of its own (at most 1.25 MiB each), in turn: a block goes to the sink
// in writes of at least 256 KiB and at the end, and the next receives land in
// the other block while the sink may still be writing the first; the body of
// a failure, read only to be dropped, goes through one scratch block. Either
// way it holds the body to its limit: a length announced beyond it fails
// before the download sink is opened, and a body that grows beyond it fails
// before a byte past the limit reaches the sink (at most one receive block
// past it is received). The chunked coding's framing (size lines, trailer)
// has a limit of the same size of its own, so an endless trailer ends too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/download_sink.h"

namespace dravenor::net {

class BodySink {
public:
    // The least the download sink is given at once (but for the body's
    // last bytes), and the most one receive takes. A write's worth goes to
    // the sink before the next receive, which so lands at the block's start
    // as a plain receive-write loop's does; the block holds less than a
    // write's worth and one receive, so that receives never shrink to fit
    // what is left of it (under Wine every receive is a round trip to the
    // Wine server).
    static constexpr std::size_t kWriteBlock = std::size_t{1} << 18;
    static constexpr std::size_t kLargestReceive = std::size_t{1} << 20;

    // Streams the body into `file`.
    BodySink(core::DownloadSink& file, std::uint64_t limit) noexcept;
    // Drops the body.
    explicit BodySink(std::uint64_t limit) noexcept;
    // The download sink reads no more of the blocks once this returns.
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    // The body begins, of `announcedLength` bytes when the answer said so:
    // fails when that passes the limit, else opens the download sink.
    void Start(std::optional<std::uint64_t> announcedLength);
    // A body or chunk of `count` bytes follows: fails when it would pass the limit.
    void Announce(std::uint64_t count);
    // Room for `count` (at most LargestRoom()) bytes; Received then takes
    // those that arrived.
    char* Room(std::size_t count);
    // What the block has beside the bytes it holds, or all of it once a
    // write's worth is in (Room then hands that to the download sink
    // first): never less than one receive for a block of full size.
    std::size_t LargestRoom() const noexcept;
    void Received(std::size_t count);
    // Takes `count` body bytes that a receive into Room put at `bytes`,
    // behind framing that is no body (the chunked coding's): the bytes
    // before the gap and those after it are joined by moving the smaller
    // side, so that a receive across a chunk's end moves at most half of it.
    // Nothing is written in the middle of a receive: the sink may still be
    // reading the other block, so the rest of the receive stays in this one.
    void ReceivedInPlace(const char* bytes, std::size_t count);
    void Append(const char* bytes, std::size_t count);
    // Framing bytes of a chunked body, counted against their own limit.
    void CountFraming(std::size_t count);
    // The body has ended: what the block still holds goes to the download sink.
    void Finish();

private:
    void Take(std::uint64_t count);
    void Flush();

    core::DownloadSink* file_ = nullptr;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    std::uint64_t framing_ = 0;
    std::size_t capacity_;
    std::size_t start_ = 0;  // where the bytes not yet written begin in the block
    std::size_t filled_ = 0;
    std::unique_ptr<char[]> block_;   // receives land here
    std::unique_ptr<char[]> handed_;  // the last block given to the sink, which may still read it
};

// The client's progress events for one body: a transfer is a body of
// announced length, one chunk, or a body read until the close.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // A transfer begins; `announced` is its length (0 for a body read until the close).
    virtual void TransferStarted(std::uint64_t announced) = 0;
    // The transfer has brought `countInTransfer` bytes so far.
    virtual void TransferProgressed(std::uint64_t countInTransfer) = 0;
    virtual void TransferEnded() = 0;
};

}  // namespace dravenor::net
