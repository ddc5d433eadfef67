#include "net/memory_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/exception.h"

namespace dravenor::net {
namespace {

[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory("Out of memory while expanding memory stream"); }

// A large announced body is written once into fresh memory: with 2 MiB
// pages the system takes one fault per 2 MiB instead of one per 4 KiB, which
// is a good part of the receiving time. Only a hint.
void PreferLargePages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t capacity) {
#ifdef __linux__
    constexpr std::size_t kWorthIt = std::size_t{8} << 20;
    if (capacity < kWorthIt) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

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
    if (capacity <= capacity_) return;
    const bool fresh = capacity_ == 0;
    Reallocate(capacity);
    // Not for blocks that grow later: moving large pages costs more than
    // they save.
    if (fresh) PreferLargePages(data_, capacity_);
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
