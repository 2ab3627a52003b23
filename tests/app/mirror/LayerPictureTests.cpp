// A layer's buffer as the image the mirror paints: the buffer's own bytes,
// read in its format, and the buffer held for as long as the image lives.
#include <gtest/gtest.h>

#include <QtGui/QColor>

#include <memory>
#include <string>
#include <vector>

#include "media/PixelBuffer.h"
#include "mirror/LayerPicture.h"

using namespace tolvane;

namespace {

std::shared_ptr<PixelBuffer> layerTestBuffer(int width, int height, std::uint32_t format, std::size_t bytesPerRow) {
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = width;
    buffer->height = height;
    buffer->pixelFormat = format;
    buffer->bytesPerRow = bytesPerRow;
    buffer->bytes.assign(bytesPerRow * height, 0);
    return buffer;
}

}  // namespace

TEST(LayerPicture, TheImageReadsTheBuffersOwnBytesInItsFormat) {
    // Blue-first, rows padded past their pixels: the second pixel of the
    // second row is a distinct colour in blue, green, red, alpha order.
    auto bgra = layerTestBuffer(3, 2, pixelFormatBGRA, 16);
    std::uint8_t* pixel = bgra->row(1) + 4;
    pixel[0] = 30, pixel[1] = 120, pixel[2] = 210, pixel[3] = 255;
    const QImage colour = layerPicture(bgra);
    ASSERT_FALSE(colour.isNull());
    EXPECT_EQ(colour.constBits(), bgra->bytes.data());
    EXPECT_EQ(colour.bytesPerLine(), 16);
    EXPECT_EQ(colour.size(), QSize(3, 2));
    EXPECT_EQ(colour.pixelColor(1, 1), QColor(210, 120, 30));

    // The luma plane of a bi-planar buffer as grey.
    auto planar = layerTestBuffer(4, 2, pixelFormat420BiPlanarFullRange, 4);
    planar->row(1)[2] = 200;
    const QImage grey = layerPicture(planar);
    ASSERT_FALSE(grey.isNull());
    EXPECT_EQ(grey.constBits(), planar->bytes.data());
    EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.pixelColor(2, 1), QColor(200, 200, 200));
}

TEST(LayerPicture, BuffersThatCantBeReadGiveNoImage) {
    struct Case {
        std::string name;
        std::shared_ptr<PixelBuffer> buffer;
    };
    auto shortBytes = layerTestBuffer(4, 4, pixelFormatBGRA, 16);
    shortBytes->bytes.resize(16 * 3);
    std::vector<Case> cases{
        {"none", nullptr},
        {"an unknown format", layerTestBuffer(4, 4, 0x79343230, 16)},
        {"rows narrower than their pixels", layerTestBuffer(4, 4, pixelFormatBGRA, 12)},
        {"fewer bytes than rows", shortBytes},
        {"no pixels", layerTestBuffer(0, 4, pixelFormatBGRA, 16)},
    };
    for (auto& c : cases) EXPECT_TRUE(layerPicture(c.buffer).isNull()) << c.name;
}

// A pooled buffer goes back to its pool (to be written over by the next
// frame) only once the last image over it is gone, copies included.
TEST(LayerPicture, TheImageHoldsItsBufferOutOfThePoolUntilTheLastCopyIsGone) {
    auto pool = PixelBufferPool::make(8, 8, pixelFormatBGRA);
    std::shared_ptr<const PixelBuffer> buffer = pool->take();
    std::weak_ptr<const PixelBuffer> watched = buffer;
    auto image = std::make_unique<QImage>(layerPicture(std::move(buffer)));
    ASSERT_FALSE(image->isNull());
    auto copy = std::make_unique<QImage>(*image);
    image.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(pool->idle(), 0u);
    copy.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(pool->idle(), 1u);
}
