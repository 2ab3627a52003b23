#include "platform/LargeBlocks.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace tolvane {
namespace {

// The bytes the allocator holds in mappings of their own.
std::size_t mappedBytes() {
    return ::mallinfo2().hblkhd;
}

// Every large block keeps a mapping of its own, which goes back to the
// system when it is freed, also after one like it has been freed (which
// would otherwise have glibc serve the next from an arena it never trims),
// and also for blocks that grow past the size while they are filled.
TEST(LargeBlocks, EveryBlockFromTheSizeUpIsMappedApartAndGoesBackWhenFreed) {
    keepLargeBlocksApart();
    // As at the start of a program: nothing the tests before this one
    // freed lies on top of the arena to serve a large block from.
    giveBackFreeMemory();
    for (const std::size_t size :
         {largeBlockSize, 3 * largeBlockSize, 3 * largeBlockSize, 2 * largeBlockSize}) {
        const auto before = mappedBytes();
        auto* block = static_cast<char*>(std::malloc(size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        EXPECT_GE(mappedBytes(), before + size) << size;
        std::free(block);
        EXPECT_EQ(mappedBytes(), before) << size;
    }
    const auto before = mappedBytes();
    void* grown = std::malloc(64 << 10);
    for (std::size_t size = 128 << 10; size <= 4 * largeBlockSize; size *= 2)
        grown = std::realloc(grown, size);
    EXPECT_GE(mappedBytes(), before + 4 * largeBlockSize);
    std::free(grown);
    EXPECT_EQ(mappedBytes(), before);
}

// A block freed at the top of an arena gives that top back whole, a large
// one and one of a few pages: glibc would keep up to 128 KiB of the pages
// they wrote, and a pad of 128 KiB more, on top of every arena (one a
// thread, up to eight a core), for good. The main thread's arena is the one
// whose top glibc tells.
TEST(LargeBlocks, AnArenaThatShrinksKeepsNoFreePagesOnTop) {
    keepLargeBlocksApart();
    for (const std::size_t size : {largeBlockSize / 4, std::size_t(96 << 10)}) {
        auto* block = static_cast<char*>(std::malloc(size));  // from the arena
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size);
        std::free(block);
        EXPECT_LT(::mallinfo2().keepcost, std::size_t(32 << 10)) << size;
    }
}

}  // namespace
}  // namespace tolvane
