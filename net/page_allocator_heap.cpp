// Systems without a page allocator of ours: every block from the C heap.
#include "net/page_allocator.h"

namespace dravenor::net {

bool GrowBlock(PageBlock& block, std::size_t /*keep*/, std::size_t capacity) noexcept {
    return GrowOnHeap(block, capacity);
}

void FreeBlock(PageBlock& block) noexcept { FreeOnHeap(block); }

bool GrowsInPlace(const PageBlock& /*block*/, std::size_t /*capacity*/) noexcept { return false; }

}  // namespace dravenor::net
