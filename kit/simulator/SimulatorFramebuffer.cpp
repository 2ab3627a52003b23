/*
 * Copies a live surface into pooled buffers and hands each copy to a callback. Callers change the
 * surface and the draw time under the lock and queue at most one copy at a time; copyFrame then
 * takes that state on the queue, copies without holding the lock and delivers.
 */
#include "simulator/SimulatorFramebuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/Clock.h"
#include "private/SimPlatform.h"

namespace tolvane {

// The constructor is private, which rules out make_shared, and weak_from_this needs a shared_ptr
// owner to give anything.
std::shared_ptr<SimulatorFramebuffer> SimulatorFramebuffer::make(Deliver deliver) {
    return std::shared_ptr<SimulatorFramebuffer>(new SimulatorFramebuffer(std::move(deliver)));
}

SimulatorFramebuffer::SimulatorFramebuffer(Deliver deliver) : deliver_(std::move(deliver)) {}

void SimulatorFramebuffer::replaceSurface(std::shared_ptr<priv::Surface> surface) {
    lock_.around([&] {
        surface_ = std::move(surface);
        // copyFrame fills source_ only when it is empty, so without this reset it would go on
        // copying the old surface.
        source_.reset();
    });
    frameArrived(false);
}

void SimulatorFramebuffer::frameArrived(bool stamped) {
    const std::optional<double> now = stamped ? std::optional<double>(hostMediaTime()) : std::nullopt;
    const bool schedule = lock_.around([&] {
        if (!surface_) return false;
        // Stored before the pending check so that merged frames count: draws at 1.00 and 1.01
        // before the copy runs give one copy stamped 1.01. An unstamped request leaves a waiting
        // time alone.
        if (now) drawnAt_ = now;
        if (pending_) return false;
        pending_ = true;
        return true;
    });
    if (!schedule) return;
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->copyFrame();
    });
}

namespace {
// The transfer: the source's rows into the buffer's. False when the source
// can't be read or no longer has the buffer's size and format.
bool transferRows(priv::Surface& source, PixelBuffer& buffer) {
    const std::uint8_t* base = source.lockReadOnly();
    struct Unlock {
        priv::Surface& surface;
        ~Unlock() { surface.unlockReadOnly(); }
    } unlock{source};
    if (!base || source.width() != buffer.width || source.height() != buffer.height ||
        source.pixelFormat() != buffer.pixelFormat)
        return false;
    // Padding is left out because the two strides may differ: 100 pixels of 4 bytes copy 400 bytes
    // a row, whatever each side's bytesPerRow.
    const std::size_t rowBytes =
        static_cast<std::size_t>(buffer.width) * static_cast<std::size_t>(std::max(source.bytesPerElement(), 1));
    if (rowBytes > buffer.bytesPerRow || rowBytes > source.bytesPerRow()) return false;
    for (int y = 0; y < buffer.height; ++y)
        std::memcpy(buffer.row(y), base + static_cast<std::size_t>(y) * source.bytesPerRow(), rowBytes);
    return true;
}
}  // namespace

void SimulatorFramebuffer::copyFrame() {
    std::optional<double> drawnAt;
    auto source = lock_.around([&] {
        // Cleared before the copy starts, so a frame that arrives during it queues another one.
        pending_ = false;
        // Taking the time out keeps a later unstamped copy from reusing it.
        drawnAt = std::exchange(drawnAt_, std::nullopt);
        if (!source_ && surface_) source_ = surface_;
        return source_;
    });
    if (!source) return;
    const PoolKey key{source->width(), source->height(), source->pixelFormat()};
    if (!poolKey_ || *poolKey_ != key) {
        pool_ = PixelBufferPool::make(key.width, key.height, key.format, source->bytesPerElement());
        poolKey_ = key;
        ++poolsMade_;
    }
    if (!pool_) return;
    auto buffer = pool_->take();
    if (!transferRows(*source, *buffer)) return;
    buffer->colorPrimaries = ColorPrimaries::p3D65;
    buffer->transferFunction = TransferFunction::sRGB;
    deliver_(std::move(buffer), drawnAt);
}

}  // namespace tolvane
