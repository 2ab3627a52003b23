/*
 * Turns four-byte pixels by quarter turns, for pooled video buffers and for still images, through
 * one shared copying loop. FrameRotator keeps its pool and the current turn count between calls,
 * and holds its lock for a whole rotation, so the getters wait for one in progress. rotatedImage()
 * keeps no state and allocates a new picture when it has to turn.
 */
#include "media/FrameRotator.h"

#include <cstring>

namespace tolvane {

namespace {

// Where the pixel at (x, y) of a w x h picture lands after `turns`
// clockwise quarter turns.
inline void turnedPosition(int x, int y, int w, int h, int turns, int& tx, int& ty) {
    switch (turns) {
        // For w = 3, h = 2 and one turn, (0, 0) lands at (1, 0), the top right of the 2 x 3
        // result, and (2, 1) lands at (0, 2), its bottom left.
        case 1: tx = h - 1 - y; ty = x; break;
        case 2: tx = w - 1 - x; ty = h - 1 - y; break;
        case 3: tx = y; ty = w - 1 - x; break;
        default: tx = x; ty = y; break;
    }
}

// Copies whole pixels without looking at their channels, so BGRA and RGBA both work. The target
// must already have width and height swapped for an odd turn count; the row strides may include
// padding.
void turnPixels(const std::uint8_t* from, std::size_t fromRowBytes, int w, int h, std::uint8_t* to,
                std::size_t toRowBytes, int turns) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = from + static_cast<std::size_t>(y) * fromRowBytes;
        for (int x = 0; x < w; ++x) {
            int tx = 0, ty = 0;
            turnedPosition(x, y, w, h, turns, tx, ty);
            std::memcpy(to + static_cast<std::size_t>(ty) * toRowBytes + static_cast<std::size_t>(tx) * 4, row + x * 4,
                        4);
        }
    }
}

}  // namespace

std::shared_ptr<const PixelBuffer> FrameRotator::rotate(const std::shared_ptr<const PixelBuffer>& buffer, int turns) {
    if (!buffer) return nullptr;
    std::lock_guard guard(lock_);
    if (turns != turns_) {
        // Only quarter turns and BGRA pixels can be set up.
        if (turns < 1 || turns > 3) return nullptr;
        turns_ = turns;
        ++rotationChanges_;
    }
    if (buffer->pixelFormat != pixelFormatBGRA) return nullptr;
    const bool odd = turns % 2 == 1;
    const int width = odd ? buffer->height : buffer->width;
    const int height = odd ? buffer->width : buffer->height;
    const auto key = std::make_tuple(width, height, buffer->pixelFormat);
    // The key holds the output size, so changing from one turn to three keeps the pool, while
    // changing from one to two replaces it unless the picture is square.
    if (!poolKey_ || *poolKey_ != key) {
        pool_ = PixelBufferPool::make(width, height, buffer->pixelFormat);
        poolKey_ = key;
    }
    if (!pool_) return nullptr;
    auto out = pool_->take();
    if (!out) return nullptr;
    out->colorPrimaries = buffer->colorPrimaries;
    out->transferFunction = buffer->transferFunction;
    turnPixels(buffer->bytes.data(), buffer->bytesPerRow, buffer->width, buffer->height, out->bytes.data(),
               out->bytesPerRow, turns);
    return out;
}

int FrameRotator::turns() const {
    std::lock_guard guard(lock_);
    return turns_;
}

int FrameRotator::rotationChanges() const {
    std::lock_guard guard(lock_);
    return rotationChanges_;
}

std::shared_ptr<const RGBAImage> rotatedImage(const std::shared_ptr<const RGBAImage>& image, int quarterTurns) {
    // The mask also handles negative counts: -1 & 3 is 3, as one turn anticlockwise equals three
    // clockwise.
    const int turns = quarterTurns & 3;
    if (turns == 0 || !image) return image;
    if (!image->isValid()) return nullptr;
    auto out = std::make_shared<RGBAImage>();
    out->width = turns % 2 == 1 ? image->height : image->width;
    out->height = turns % 2 == 1 ? image->width : image->height;
    out->pixels.resize(out->bytesPerRow() * static_cast<std::size_t>(out->height));
    turnPixels(image->pixels.data(), image->bytesPerRow(), image->width, image->height, out->pixels.data(),
               out->bytesPerRow(), turns);
    return out;
}

}  // namespace tolvane
