#pragma once
// Where an answer's body goes, and the progress it reports. A body sink keeps
// the body in the caller's download buffer (a success) or drops it into a
// scratch block (the body of a failure, read only to be dropped); either way
// it holds the body to its limit: a length announced beyond it fails before
// anything is reserved, and a body that grows beyond it fails before more
// than the limit and one receive block is held. The chunked coding's framing
// (size lines, trailer) has a limit of the same size of its own, so an
// endless trailer ends too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/memory_buffer.h"

namespace dravenor::net {

class BodySink {
public:
    // Keeps the body in `buffer`.
    BodySink(MemoryBuffer& buffer, std::uint64_t limit) noexcept : keep_(&buffer), limit_(limit) {}
    // Drops the body.
    explicit BodySink(std::uint64_t limit) noexcept : limit_(limit) {}

    // A body or chunk of `count` bytes follows: fails when it would pass the
    // limit, else makes room for it before its first byte, exactly that
    // much for a whole body, by the buffer's growth rule for a further chunk.
    void Announce(std::uint64_t count);
    // Room for `count` (at most LargestRoom()) bytes; Commit then takes
    // those that arrived.
    char* Room(std::size_t count);
    // A kept body takes what its reservation holds; a dropped one goes
    // through one scratch block.
    std::size_t LargestRoom() const noexcept;
    void Commit(std::size_t count);
    void Append(const char* bytes, std::size_t count);
    // Framing bytes of a chunked body, counted against their own limit.
    void CountFraming(std::size_t count);

private:
    void Take(std::uint64_t count);
    void GrowTo(std::uint64_t capacity);

    MemoryBuffer* keep_ = nullptr;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    std::uint64_t framing_ = 0;
    std::vector<char> scratch_;
};

// The client's progress events for one body: a transfer is a body of
// announced length, one chunk, or a body read until the close.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void Begin(std::uint64_t announced) = 0;
    virtual void Work(std::uint64_t countInTransfer) = 0;
    virtual void End() = 0;
};

}  // namespace dravenor::net
