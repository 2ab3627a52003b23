/*
 * Checks that a pool hands released pixel buffers out again, memory included, and makes no pool
 * for a size or element width it can't serve.
 */
#include <gtest/gtest.h>

#include "media/PixelBuffer.h"

namespace tolvane {
namespace {

TEST(PixelBufferPool, BuffersComeBackAndAreTakenAgain) {
    auto pool = PixelBufferPool::make(30, 4, 0x42475241);
    ASSERT_NE(pool, nullptr);
    auto first = pool->take();
    EXPECT_EQ(first->width, 30);
    EXPECT_EQ(first->height, 4);
    // 30 pixels of 4 bytes take 120 bytes, rounded up to 128; four such rows make the 512 below.
    EXPECT_EQ(first->bytesPerRow, 128u) << "rows start on 64-byte boundaries";
    EXPECT_EQ(first->bytes.size(), 512u);
    const auto* memory = first->bytes.data();
    auto second = pool->take();
    EXPECT_NE(second->bytes.data(), memory) << "a buffer in use is never handed out twice";
    first.reset();
    EXPECT_EQ(pool->idle(), 1u);
    EXPECT_EQ(pool->take()->bytes.data(), memory);

    // A buffer that outlives its pool is simply freed.
    auto kept = pool->take();
    pool.reset();
    kept.reset();
}

TEST(PixelBufferPool, RefusesSizesWithoutPixels) {
    struct Case {
        // Each case spoils one value only, so a null pool points to that value's check; 17 bytes
        // an element is too many.
        int width, height, bytesPerElement;
    } cases[] = {{0, 4, 4}, {4, 0, 4}, {-1, 4, 4}, {4, 4, 0}, {4, 4, 17}};
    for (const auto& c : cases)
        EXPECT_EQ(PixelBufferPool::make(c.width, c.height, 0x42475241, c.bytesPerElement), nullptr)
            << c.width << "x" << c.height << "x" << c.bytesPerElement;
}

}  // namespace
}  // namespace tolvane
