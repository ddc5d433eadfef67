#pragma once
// The download buffer: one growable block of bytes that the HTTP client fills
// in place (it receives straight into the free room at the end) and that is
// then written to disk in one piece. A length announced before the data is
// reserved once, so a body of known size is never copied while it arrives.
// Failing to get memory throws OutOfMemory instead of ending the process.
#include <cstddef>
#include <cstdint>

#include "net/page_allocator.h"

namespace dravenor::net {

class MemoryBuffer {
public:
    // The largest capacity this buffer will ever ask for; requests above it
    // fail like a failed allocation.
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(PTRDIFF_MAX);

    explicit MemoryBuffer(std::size_t capacityLimit = kNoLimit) noexcept : limit_(capacityLimit) {}
    ~MemoryBuffer();
    MemoryBuffer(MemoryBuffer&& other) noexcept;
    MemoryBuffer& operator=(MemoryBuffer&& other) noexcept;
    MemoryBuffer(const MemoryBuffer&) = delete;
    MemoryBuffer& operator=(const MemoryBuffer&) = delete;

    const char* Data() const noexcept { return block_.data; }
    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return block_.capacity; }
    bool Empty() const noexcept { return size_ == 0; }

    // Room for `capacity` bytes in all, when there is less: exactly that much,
    // or up to the next 2 MiB for a large block (Linux, Windows). Throws OutOfMemory.
    void Reserve(std::size_t capacity);
    // Room for `count` more bytes at the end; grows by half again when it must,
    // so data of unknown length is copied a bounded number of times. Returns
    // where those bytes go; CommitAppend then makes them part of the content.
    char* PrepareAppend(std::size_t count);
    void CommitAppend(std::size_t count) noexcept { size_ += count; }
    void Append(const void* bytes, std::size_t count);
    // Empties and frees the memory.
    void Release() noexcept;

private:
    void Reallocate(std::size_t capacity);

    PageBlock block_;
    std::size_t size_ = 0;
    std::size_t limit_;
};

}  // namespace dravenor::net
