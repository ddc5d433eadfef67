/*
 * Keeps the content at the front of one PageBlock and the free room behind it. A writer calls
 * PrepareAppend, fills the returned room and then commits, as Append does in one step. Growth
 * passes through Reallocate, where a request over the limit and a failed allocation end in the
 * same exception.
 */
#include "net/memory_buffer.h"

#include <cstring>
#include <utility>

#include "core/exception.h"
#include "core/messages.h"

namespace dravenor::net {
namespace {

[[noreturn]] void RaiseOutOfMemory() { throw core::OutOfMemory(core::messages::kOutOfMemory); }

}  // namespace

MemoryBuffer::~MemoryBuffer() { Release(); }

MemoryBuffer::MemoryBuffer(MemoryBuffer&& other) noexcept
    : block_(std::exchange(other.block_, PageBlock{})), size_(std::exchange(other.size_, 0)), limit_(other.limit_) {}

MemoryBuffer& MemoryBuffer::operator=(MemoryBuffer&& other) noexcept {
    // Without this test a self-move would free the block it is about to take.
    if (this != &other) {
        Release();
        block_ = std::exchange(other.block_, PageBlock{});
        size_ = std::exchange(other.size_, 0);
        limit_ = other.limit_;
    }
    return *this;
}

void MemoryBuffer::Reserve(std::size_t capacity) {
    if (capacity > block_.capacity) Reallocate(capacity);
}

char* MemoryBuffer::PrepareAppend(std::size_t count) {
    // Comparing with the room left, not with a sum, keeps a huge count from wrapping around.
    if (count > limit_ - size_) RaiseOutOfMemory();
    const std::size_t needed = size_ + count;
    if (needed > block_.capacity) {
        if (GrowsInPlace(block_, needed)) {
            Reallocate(needed);
        } else {
            std::size_t grown = block_.capacity + block_.capacity / 2;
            // Capacity 1000 grows to 1500, or to 1300 under a limit of 1300; unclamped, Reallocate
            // would refuse it.
            if (grown > limit_ || grown < block_.capacity) grown = limit_;
            Reallocate(needed > grown ? needed : grown);
        }
    }
    return block_.data + size_;
}

void MemoryBuffer::Append(const void* bytes, std::size_t count) {
    // An empty buffer has a null block, which memcpy must not get even for zero bytes.
    if (count == 0) return;
    std::memcpy(PrepareAppend(count), bytes, count);
    CommitAppend(count);
}

void MemoryBuffer::Release() noexcept {
    FreeBlock(block_);
    size_ = 0;
}

void MemoryBuffer::Reallocate(std::size_t capacity) {
    if (capacity > limit_ || !GrowBlock(block_, size_, capacity)) RaiseOutOfMemory();
}

}  // namespace dravenor::net
