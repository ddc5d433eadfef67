// Windows: a large block (a whole download) is one range of address space
// reserved at once, with memory committed into it as the body grows: the
// bytes never move and are never copied, however often a chunked body grows,
// and the peak is the body itself. (The C heap's realloc copies a large block
// into a fresh one at every growth: for a 256 MiB chunked body under Wine
// that costs more than receiving it.) Address space is plentiful in a 64-bit
// process; only committed memory counts.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "net/page_allocator.h"

namespace dravenor::net {
namespace {

constexpr std::size_t kLargeFrom = std::size_t{8} << 20;
constexpr std::size_t kCommitStep = std::size_t{2} << 20;
constexpr std::size_t kLeastReservation = std::size_t{1} << 30;

std::size_t RoundUp(std::size_t bytes, std::size_t step) noexcept { return (bytes + step - 1) / step * step; }

// Reserves address room for at least `room` bytes (more for a growing body)
// and commits the first `bytes`; nullptr when the system has no room.
char* ReserveRange(std::size_t room, std::size_t bytes, std::size_t& reserved) noexcept {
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

}  // namespace

bool GrowBlock(PageBlock& block, std::size_t keep, std::size_t capacity) noexcept {
    if (capacity < kLargeFrom) return GrowOnHeap(block, capacity);
    if (capacity > PTRDIFF_MAX - kCommitStep) return false;
    const std::size_t bytes = RoundUp(capacity, kCommitStep);
    if (block.large && bytes <= block.reserved) {
        if (::VirtualAlloc(block.data + block.capacity, bytes - block.capacity, MEM_COMMIT, PAGE_READWRITE) ==
            nullptr) {
            return false;
        }
        block.capacity = bytes;
        return true;
    }
    // A first large block, or one past its reservation (bodies of more than
    // a GiB): a new range with room to double, the content copied once.
    std::size_t reserved = 0;
    const std::size_t room = bytes > PTRDIFF_MAX / 2 ? bytes : 2 * bytes;
    char* grown = ReserveRange(block.large ? room : bytes, bytes, reserved);
    if (grown == nullptr) return false;
    if (keep > 0) std::memcpy(grown, block.data, keep);
    FreeBlock(block);
    block = {grown, bytes, true, reserved};
    return true;
}

void FreeBlock(PageBlock& block) noexcept {
    if (!block.large) return FreeOnHeap(block);
    ::VirtualFree(block.data, 0, MEM_RELEASE);
    block = PageBlock{};
}

// Committing more of the reserved range moves nothing.
bool GrowsInPlace(const PageBlock& block, std::size_t capacity) noexcept {
    return block.large && capacity <= block.reserved;
}

}  // namespace dravenor::net
