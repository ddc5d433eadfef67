// Linux: large blocks (a whole download) come straight from the system,
// aligned to 2 MiB and marked for large pages: the body is written once into
// fresh memory, and one fault per 2 MiB instead of one per 4 KiB is a good
// part of the receiving time. Growing moves the pages (mremap) instead of
// copying them.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "net/page_allocator.h"

namespace dravenor::net {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kLargeFrom = std::size_t{8} << 20;

// A fresh read-write mapping of `bytes` (a multiple of kLargePage) that starts
// on a kLargePage boundary; nullptr when the system has no room.
char* MapAligned(std::size_t bytes) noexcept {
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
char* GrowMapping(char* old, std::size_t oldBytes, std::size_t bytes) noexcept {
    char* target = MapAligned(bytes);
    if (target == nullptr) return nullptr;
    void* moved = ::mremap(old, oldBytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
        ::munmap(target, bytes);
        return nullptr;
    }
    return static_cast<char*>(moved);
}

}  // namespace

bool GrowBlock(PageBlock& block, std::size_t keep, std::size_t capacity) noexcept {
    if (capacity < kLargeFrom) return GrowOnHeap(block, capacity);
    if (capacity > PTRDIFF_MAX - kLargePage) return false;
    const std::size_t bytes = (capacity + kLargePage - 1) / kLargePage * kLargePage;
    char* grown = block.large ? GrowMapping(block.data, block.capacity, bytes) : MapAligned(bytes);
    if (grown == nullptr) return false;
    if (!block.large) {
        if (keep > 0) std::memcpy(grown, block.data, keep);
        std::free(block.data);
    }
    block.data = grown;
    block.capacity = bytes;
    block.large = true;
    return true;
}

void FreeBlock(PageBlock& block) noexcept {
    if (!block.large) return FreeOnHeap(block);
    ::munmap(block.data, block.capacity);
    block = PageBlock{};
}

bool GrowsInPlace(const PageBlock& /*block*/, std::size_t /*capacity*/) noexcept { return false; }

}  // namespace dravenor::net
