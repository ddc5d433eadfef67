#pragma once
// Where the download buffer's memory comes from: one allocator per system,
// chosen by the build as the socket backends are (page_allocator_linux.cpp,
// page_allocator_win32.cpp, and page_allocator_heap.cpp elsewhere). Small
// blocks come from the C heap everywhere; a large block (a whole download)
// comes from the system's pages where that saves copies and page faults.
#include <cstddef>
#include <cstdlib>

namespace dravenor::net {

struct PageBlock {
    char* data = nullptr;
    std::size_t capacity = 0;  // bytes that can be written
    bool large = false;        // from the system's pages rather than the C heap
    std::size_t reserved = 0;  // address room of a large block that grows where it is (Windows)
};

// Makes `block` hold at least `capacity` bytes (more than it holds), keeping
// its first `keep` bytes. False, with the block as it was, when the system
// has no room.
bool GrowBlock(PageBlock& block, std::size_t keep, std::size_t capacity) noexcept;
// Gives the memory back and empties the block.
void FreeBlock(PageBlock& block) noexcept;
// Whether growing `block` to `capacity` moves no byte, so that a buffer need
// not grow ahead of its data.
bool GrowsInPlace(const PageBlock& block, std::size_t capacity) noexcept;

// The C heap's part, which every allocator uses for small blocks: realloc
// rather than new[] and a copy, as the C library may extend a block in place.
inline bool GrowOnHeap(PageBlock& block, std::size_t capacity) noexcept {
    void* grown = std::realloc(block.data, capacity);
    if (grown == nullptr) return false;
    block.data = static_cast<char*>(grown);
    block.capacity = capacity;
    return true;
}

inline void FreeOnHeap(PageBlock& block) noexcept {
    std::free(block.data);
    block = PageBlock{};
}

}  // namespace dravenor::net
