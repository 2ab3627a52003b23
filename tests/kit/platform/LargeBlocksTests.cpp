#include "platform/LargeBlocks.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvane {
namespace {

// The bytes the allocator holds in mappings of their own.
std::size_t mappedBytes() {
    return ::mallinfo2().hblkhd;
}

// Ends the process with what failed, if anything did.
void expectMapped(bool holds, const char* what, std::size_t size) {
    if (holds) return;
    std::fprintf(stderr, "%s (%zu bytes)\n", what, size);
    std::_Exit(1);
}

// Every large block keeps a mapping of its own, which goes back to the
// system when it is freed, also after one like it has been freed (which
// would otherwise have glibc serve the next from an arena it never trims),
// and also for blocks that grow past the size while they are filled. In a
// process of its own: an arena serves a block from a free chunk that large
// before it maps one, so what the tests before freed would decide.
TEST(LargeBlocks, EveryBlockFromTheSizeUpIsMappedApartAndGoesBackWhenFreed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto mapEach = [] {
        keepLargeBlocksApart();
        for (const std::size_t size :
             {largeBlockSize, 3 * largeBlockSize, 3 * largeBlockSize, 2 * largeBlockSize}) {
            const auto before = mappedBytes();
            auto* block = static_cast<char*>(std::malloc(size));
            expectMapped(block != nullptr, "not allocated", size);
            std::memset(block, 1, size);
            expectMapped(mappedBytes() >= before + size, "not mapped apart", size);
            std::free(block);
            expectMapped(mappedBytes() == before, "not given back", size);
        }
        const auto before = mappedBytes();
        void* grown = std::malloc(64 << 10);
        for (std::size_t size = 128 << 10; size <= 4 * largeBlockSize; size *= 2)
            grown = std::realloc(grown, size);
        expectMapped(mappedBytes() >= before + 4 * largeBlockSize, "grown, not mapped apart", 4 * largeBlockSize);
        std::free(grown);
        expectMapped(mappedBytes() == before, "grown, not given back", 4 * largeBlockSize);
        std::_Exit(0);
    };
    EXPECT_EXIT(mapEach(), ::testing::ExitedWithCode(0), "");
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
