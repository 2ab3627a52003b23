/*
 * Lends out equally sized pixel buffers and collects them again through the deleter of the shared
 * pointer it hands out. Idle buffers belong to the pool, lent ones to their holders, and the mutex
 * guards the idle list, so buffers may come back on any thread.
 */
#include "media/PixelBuffer.h"

namespace tolvane {

namespace {
// Rows start on 64-byte boundaries, as the platform's buffers do.
constexpr std::size_t poolRowAlignment = 64;
}  // namespace

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, std::uint32_t pixelFormat,
                                                       int bytesPerElement) {
    if (width < 1 || height < 1 || bytesPerElement < 1 || bytesPerElement > 16) return nullptr;
    const std::size_t tight = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerElement);
    // Rounds up to whole 64-byte steps: 1179 pixels of 4 bytes are 4716 bytes and get rows of
    // 4736.
    const std::size_t bytesPerRow = (tight + poolRowAlignment - 1) / poolRowAlignment * poolRowAlignment;
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, pixelFormat, bytesPerRow));
}

PixelBufferPool::PixelBufferPool(int width, int height, std::uint32_t pixelFormat, std::size_t bytesPerRow)
    : width_(width), height_(height), pixelFormat_(pixelFormat), bytesPerRow_(bytesPerRow) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard guard(mutex_);
        if (!idle_.empty()) {
            buffer = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // Allocated outside the lock, so other threads needn't wait for it.
    if (!buffer) {
        buffer = std::make_unique<PixelBuffer>();
        buffer->width = width_;
        buffer->height = height_;
        buffer->pixelFormat = pixelFormat_;
        buffer->bytesPerRow = bytesPerRow_;
        buffer->bytes.resize(bytesPerRow_ * static_cast<std::size_t>(height_));
    }
    // A weak reference, so that lent buffers don't keep the pool alive; one that outlives its pool
    // is deleted instead of returned.
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* used) {
        if (auto alive = pool.lock())
            alive->giveBack(used);
        else
            delete used;
    });
}

// Takes over ownership of the raw pointer the deleter passes.
void PixelBufferPool::giveBack(PixelBuffer* buffer) {
    std::lock_guard guard(mutex_);
    idle_.emplace_back(buffer);
}

std::size_t PixelBufferPool::idle() const {
    std::lock_guard guard(mutex_);
    return idle_.size();
}

}  // namespace tolvane
