/*
 * Checks how MemoryBuffer stores bytes that arrive piece by piece, through Append or through
 * PrepareAppend, which hands out room, and CommitAppend, which counts what was written there.
 * Comparing Data() before and after filling shows whether the block moved; comparing contents
 * shows whether growth, a move or a failed request lost anything. The sizes run from a few bytes
 * to 48 MiB because small and large blocks may be allocated in different ways.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/exception.h"
#include "net/memory_buffer.h"

namespace dravenor::net {
namespace {

// Three blocks of 32768 make 98304, and the last one brings the 1696 bytes left.
TEST(MemoryBuffer, AnnouncedLengthIsAllocatedOnce) {
    MemoryBuffer buffer;
    buffer.Reserve(100000);
    const char* start = buffer.Data();
    for (std::size_t filled = 0; filled < 100000; filled += 32768) {
        // Without this cut the last block would ask for 32768 bytes with 1696 left and force the
        // buffer to grow.
        const std::size_t block = std::min<std::size_t>(32768, 100000 - filled);
        std::memset(buffer.PrepareAppend(block), 'a', block);
        buffer.CommitAppend(block);
    }
    // An unchanged address alone could also come from a block enlarged in place; the exact
    // capacity below rules that out.
    EXPECT_EQ(buffer.Data(), start);
    EXPECT_EQ(buffer.Capacity(), 100000u);
    EXPECT_EQ(buffer.Size(), 100000u);
}

TEST(MemoryBuffer, GrowsKeepingContent) {
    MemoryBuffer buffer;
    std::string expected;
    // The numbers differ in length, so the appends do not line up with the growth steps; together
    // they make 8890 bytes.
    for (int i = 0; i < 2000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        buffer.Append(piece.data(), piece.size());
        expected += piece;
    }
    EXPECT_EQ(std::string(buffer.Data(), buffer.Size()), expected);
    // Growth by half again: few reallocations, little slack.
    EXPECT_LE(buffer.Capacity(), expected.size() * 2);
}

TEST(MemoryBuffer, LargeAnnouncedLengthIsAllocatedOnceToo) {
    // 12345 bytes over 24 MiB, so the length is no multiple of the block size and the last block
    // is a partial one.
    constexpr std::size_t kLength = (std::size_t{24} << 20) + 12345;
    MemoryBuffer buffer;
    buffer.Reserve(kLength);
    const char* start = buffer.Data();
    EXPECT_GE(buffer.Capacity(), kLength);
    // A large block may be rounded up, but by less than 2 MiB.
    EXPECT_LT(buffer.Capacity(), kLength + (std::size_t{2} << 20));
    for (std::size_t filled = 0; filled < kLength; filled += 32768) {
        const std::size_t block = std::min<std::size_t>(32768, kLength - filled);
        // Each block gets its own number modulo 251 as filling. The last one is block 768, so the
        // final byte must be 15.
        std::memset(buffer.PrepareAppend(block), static_cast<int>(filled / 32768 % 251), block);
        buffer.CommitAppend(block);
    }
    EXPECT_EQ(buffer.Data(), start);
    EXPECT_EQ(buffer.Size(), kLength);
    EXPECT_EQ(buffer.Data()[kLength - 1], static_cast<char>((kLength - 1) / 32768 % 251));
}

TEST(MemoryBuffer, GrowingPastLargeSizesKeepsContent) {
    // From small blocks to large ones and several growths among those.
    MemoryBuffer buffer;
    std::string piece(1 << 20, '\0');
    for (int i = 0; i < 48; ++i) {
        // Marks one byte in each 4096 with a value made from piece and position. At the same
        // offset two pieces differ, so one copied to the wrong place is noticed.
        for (std::size_t j = 0; j < piece.size(); j += 4096) piece[j] = static_cast<char>(i * 7 + j / 4096);
        buffer.Append(piece.data(), piece.size());
    }
    // An ASSERT, since the loops below would read past the data if the size were short.
    ASSERT_EQ(buffer.Size(), std::size_t{48} << 20);
    for (int i = 0; i < 48; ++i) {
        for (std::size_t j = 0; j < piece.size(); j += 4096) {
            ASSERT_EQ(buffer.Data()[(static_cast<std::size_t>(i) << 20) + j], static_cast<char>(i * 7 + j / 4096));
        }
    }
    MemoryBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.Size(), std::size_t{48} << 20);
    // Reads the moved-from buffer on purpose: it must report itself empty.
    EXPECT_EQ(buffer.Size(), 0u);
}

#ifdef _WIN32
// A chunked body grows chunk by chunk; on Windows a large block lives in one
// reserved range, so growing only commits more of it: the bytes stay where
// they are (never copied) and little is committed ahead of the data.
TEST(MemoryBuffer, ChunkByChunkGrowthNeverMovesALargeBlock) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    MemoryBuffer buffer;
    const char* start = nullptr;
    for (std::size_t i = 0; i < 40; ++i) {
        char* room = buffer.PrepareAppend(kChunk);
        std::memset(room, static_cast<int>(i), kChunk);
        buffer.CommitAppend(kChunk);
        // The address is taken once, when nine chunks are in; moves before that are allowed, and
        // the remaining 31 chunks must leave it alone.
        if (buffer.Size() == std::size_t{9} << 20) start = buffer.Data();
        if (start != nullptr) {
            EXPECT_EQ(buffer.Data(), start) << "after chunk " << i;
        }
        // (The step from the C heap to the range grows by half, as below it.)
        if (buffer.Size() >= std::size_t{16} << 20) {
            EXPECT_LE(buffer.Capacity(), buffer.Size() + (std::size_t{2} << 20));
        }
    }
    for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(buffer.Data()[i * kChunk + kChunk - 1], static_cast<char>(i));
}
#endif

TEST(MemoryBuffer, BeyondItsLimitFailsWithOutOfMemoryAndKeepsContent) {
    MemoryBuffer buffer(1024);
    buffer.Append("abc", 3);
    // The unary plus turns both lambdas into the same function pointer type, which the braced list
    // needs. Each attempt asks for 1025 bytes in all, one over the limit: directly, or as 3 held
    // plus 1022 more.
    for (const auto attempt :
         {+[](MemoryBuffer& b) { b.Reserve(1025); }, +[](MemoryBuffer& b) { b.PrepareAppend(1022); }}) {
        try {
            attempt(buffer);
            ADD_FAILURE() << "no failure";
        } catch (const core::OutOfMemory& error) {
            EXPECT_EQ(error.Message(), "Out of memory while expanding memory stream");
        }
        // Checked after each attempt, as the second one runs on the buffer the first has left.
        EXPECT_EQ(std::string(buffer.Data(), buffer.Size()), "abc");
    }
    // The limit itself is allowed, and the failures before must not have made the buffer unusable.
    buffer.Reserve(1024);
    EXPECT_EQ(buffer.Capacity(), 1024u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(DRAVENOR_SANITIZED)
// A real failed allocation (sanitizer builds abort on those by design).
TEST(MemoryBuffer, AllocationTheSystemRefusesFailsWithOutOfMemory) {
    MemoryBuffer buffer;
    EXPECT_THROW(buffer.Reserve(std::size_t{1} << 62), core::OutOfMemory);
    // The capacity may change only once the memory is there, or later appends would write into a
    // block that does not exist.
    EXPECT_EQ(buffer.Capacity(), 0u);
}
#endif

TEST(MemoryBuffer, MoveTakesTheBytes) {
    MemoryBuffer first;
    first.Append("xyz", 3);
    MemoryBuffer second(std::move(first));
    EXPECT_EQ(std::string(second.Data(), second.Size()), "xyz");
    // Release gives up the block as well as the content, so the pointer must be null and not
    // merely the size zero.
    second.Release();
    EXPECT_EQ(second.Size(), 0u);
    EXPECT_EQ(second.Data(), nullptr);
}

}  // namespace
}  // namespace dravenor::net
