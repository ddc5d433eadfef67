#include "net/memory_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/exception.h"

namespace dravenor::net {
namespace {

[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory("Out of memory while expanding memory stream"); }

}  // namespace

MemoryBuffer::~MemoryBuffer() { Release(); }

MemoryBuffer::MemoryBuffer(MemoryBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      limit_(other.limit_) {}

MemoryBuffer& MemoryBuffer::operator=(MemoryBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        limit_ = other.limit_;
    }
    return *this;
}

void MemoryBuffer::Reserve(std::size_t capacity) {
    if (capacity > capacity_) Reallocate(capacity);
}

char* MemoryBuffer::PrepareAppend(std::size_t count) {
    if (count > limit_ - size_) RaiseOutOfMemory();
    const std::size_t needed = size_ + count;
    if (needed > capacity_) {
        std::size_t grown = capacity_ + capacity_ / 2;
        if (grown > limit_ || grown < capacity_) grown = limit_;
        Reallocate(needed > grown ? needed : grown);
    }
    return data_ + size_;
}

void MemoryBuffer::Append(const void* bytes, std::size_t count) {
    if (count == 0) return;
    std::memcpy(PrepareAppend(count), bytes, count);
    CommitAppend(count);
}

void MemoryBuffer::Release() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// realloc rather than new[] + copy: for large blocks the C library can move
// the pages instead of copying them, and untouched room costs no memory.
void MemoryBuffer::Reallocate(std::size_t capacity) {
    if (capacity > limit_) RaiseOutOfMemory();
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) RaiseOutOfMemory();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

}  // namespace dravenor::net
