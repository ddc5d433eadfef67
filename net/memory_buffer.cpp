#include "net/memory_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include "core/exception.h"
#include "core/messages.h"

namespace dravenor::net {
namespace {

[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory(messages::kOutOfMemory); }

#ifdef __linux__
// Large buffers (a whole download) come straight from the system, aligned to
// 2 MiB and marked for large pages: the body is written once into fresh
// memory, and one fault per 2 MiB instead of one per 4 KiB is a good part of
// the receiving time. Growing moves the pages (mremap) instead of copying.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = std::size_t{8} << 20;

// A fresh read-write mapping of `bytes` (a multiple of kLargePage) that starts
// on a kLargePage boundary; nullptr when the system has no room.
char* MapAligned(std::size_t bytes) {
    void* raw = ::mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto rawStart = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (rawStart + kLargePage - 1) / kLargePage * kLargePage;
    const std::size_t head = start - rawStart;
    if (head > 0) ::munmap(raw, head);
    if (kLargePage - head > 0) ::munmap(reinterpret_cast<void*>(start + bytes), kLargePage - head);
    ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(start);
}

// Moves the pages of a mapping from MapAligned into a larger aligned one.
char* GrowMapping(char* old, std::size_t oldBytes, std::size_t bytes) {
    char* target = MapAligned(bytes);
    if (target == nullptr) return nullptr;
    void* moved = ::mremap(old, oldBytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
        ::munmap(target, bytes);
        return nullptr;
    }
    return static_cast<char*>(moved);
}
#elif defined(_WIN32)
// Large buffers (a whole download) are one range of address space reserved
// at once, with memory committed into it as the body grows: the bytes never
// move and are never copied, however often a chunked body grows, and the
// peak is the body itself. (The C heap's realloc copies a large block into a
// fresh one at every growth: for a 256 MiB chunked body under Wine that cost
// more than receiving it.) Address space is plentiful in a 64-bit process;
// only committed memory counts.
constexpr std::size_t kMappedFrom = std::size_t{8} << 20;
constexpr std::size_t kCommitStep = std::size_t{2} << 20;
constexpr std::size_t kLeastReservation = std::size_t{1} << 30;

std::size_t RoundUp(std::size_t bytes, std::size_t step) { return (bytes + step - 1) / step * step; }

// Reserves address room for at least `room` bytes (more for a growing body)
// and commits the first `bytes`; nullptr when the system has no room.
char* ReserveRange(std::size_t room, std::size_t bytes, std::size_t& reserved) {
    reserved = room < kLeastReservation ? kLeastReservation : room;
    void* base = ::VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
    if (base == nullptr && reserved > room) {
        reserved = room;
        base = ::VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS);
    }
    if (base == nullptr) return nullptr;
    if (::VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        ::VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return static_cast<char*>(base);
}
#endif

}  // namespace

MemoryBuffer::~MemoryBuffer() { Release(); }

MemoryBuffer::MemoryBuffer(MemoryBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      limit_(other.limit_),
      mapped_(std::exchange(other.mapped_, false)),
      reserved_(std::exchange(other.reserved_, 0)) {}

MemoryBuffer& MemoryBuffer::operator=(MemoryBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        limit_ = other.limit_;
        mapped_ = std::exchange(other.mapped_, false);
        reserved_ = std::exchange(other.reserved_, 0);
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
#ifdef _WIN32
        // Committing more of the reserved range moves nothing: no need to
        // grow ahead of the data.
        if (mapped_ && needed <= reserved_) {
            Reallocate(needed);
            return data_ + size_;
        }
#endif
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
#ifdef __linux__
    if (mapped_) {
        ::munmap(data_, capacity_);
    } else {
        std::free(data_);
    }
#elif defined(_WIN32)
    if (mapped_) {
        ::VirtualFree(data_, 0, MEM_RELEASE);
    } else {
        std::free(data_);
    }
#else
    std::free(data_);
#endif
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = false;
    reserved_ = 0;
}

void MemoryBuffer::Reallocate(std::size_t capacity) {
    if (capacity > limit_) RaiseOutOfMemory();
#ifdef __linux__
    if (capacity >= kMappedFrom) {
        if (capacity > PTRDIFF_MAX - kLargePage) RaiseOutOfMemory();
        const std::size_t bytes = (capacity + kLargePage - 1) / kLargePage * kLargePage;
        char* grown = mapped_ ? GrowMapping(data_, capacity_, bytes) : MapAligned(bytes);
        if (grown == nullptr) RaiseOutOfMemory();
        if (!mapped_) {
            if (size_ > 0) std::memcpy(grown, data_, size_);
            std::free(data_);
        }
        data_ = grown;
        capacity_ = bytes;
        mapped_ = true;
        return;
    }
#elif defined(_WIN32)
    if (capacity >= kMappedFrom) {
        if (capacity > PTRDIFF_MAX - kCommitStep) RaiseOutOfMemory();
        const std::size_t bytes = RoundUp(capacity, kCommitStep);
        if (mapped_ && bytes <= reserved_) {
            if (::VirtualAlloc(data_ + capacity_, bytes - capacity_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
                RaiseOutOfMemory();
            }
            capacity_ = bytes;
            return;
        }
        // A first large block, or one past its reservation (bodies of more
        // than a GiB): a new range with room to double, the content copied
        // once.
        std::size_t reserved = 0;
        const std::size_t room = bytes > PTRDIFF_MAX / 2 ? bytes : 2 * bytes;
        char* grown = ReserveRange(mapped_ ? room : bytes, bytes, reserved);
        if (grown == nullptr) RaiseOutOfMemory();
        const std::size_t size = size_;
        if (size > 0) std::memcpy(grown, data_, size);
        Release();
        data_ = grown;
        size_ = size;
        capacity_ = bytes;
        reserved_ = reserved;
        mapped_ = true;
        return;
    }
#endif
    // realloc rather than new[] + copy: the C library may extend the block in
    // place.
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) RaiseOutOfMemory();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

}  // namespace dravenor::net
