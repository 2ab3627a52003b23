/*
 * Holds the newest decoded frame together with its arrival time and a running count, all behind
 * one mutex. enqueue replaces the three in one locked step, while a getter locks for a single
 * value, so two getter calls in a row may speak of different frames. snapshot converts the frame
 * held at that moment into an RGBA image.
 */
#include "media/SampleBufferSurface.h"

#include <limits>
#include <mutex>

#include "foundation/Clock.h"

namespace tolvane {

struct SampleBufferSurface::State {
    mutable std::mutex mutex;
    std::shared_ptr<const PixelBuffer> latest;
    int turns = 0;
    int appliedTurns = 0;
    double lastFrame = 0;
    std::uint64_t serial = 0;
    double inputAt = -std::numeric_limits<double>::infinity();
};

SampleBufferSurface::SampleBufferSurface() : state_(std::make_unique<State>()) {}
SampleBufferSurface::~SampleBufferSurface() = default;

void SampleBufferSurface::enqueue(std::shared_ptr<const PixelBuffer> buffer, std::optional<double>) {
    // A null buffer changes nothing: the last frame, its time and the count stay.
    if (!buffer) return;
    // Read before locking, so that a wait for the mutex isn't added to the frame's time.
    const double now = hostMediaTime();
    std::lock_guard guard(state_->mutex);
    state_->latest = std::move(buffer);
    state_->appliedTurns = 0;
    state_->lastFrame = now;
    ++state_->serial;
}

void SampleBufferSurface::noteInput() {
    const double now = hostMediaTime();
    std::lock_guard guard(state_->mutex);
    state_->inputAt = now;
}

Size SampleBufferSurface::frameSize() const {
    std::lock_guard guard(state_->mutex);
    if (!state_->latest) return Size{0, 0};
    return Size{double(state_->latest->width), double(state_->latest->height)};
}

int SampleBufferSurface::quarterTurns() const {
    std::lock_guard guard(state_->mutex);
    return state_->turns;
}

void SampleBufferSurface::setQuarterTurns(int turns) {
    std::lock_guard guard(state_->mutex);
    // The mask also brings negative turns into 0 to 3: -1 becomes 3 and 5 becomes 1, where % 4
    // would leave -1 negative.
    state_->turns = turns & 3;
}

int SampleBufferSurface::frameTurns() const {
    std::lock_guard guard(state_->mutex);
    return state_->appliedTurns;
}

std::uint64_t SampleBufferSurface::frameSerial() const {
    std::lock_guard guard(state_->mutex);
    return state_->serial;
}

double SampleBufferSurface::secondsSinceLastFrame() const {
    // lastFrame() takes the mutex itself, and a std::mutex can't be locked twice by one thread, so
    // no lock is held here.
    const double last = lastFrame();
    if (last == 0) return std::numeric_limits<double>::infinity();
    return hostMediaTime() - last;
}

double SampleBufferSurface::lastFrame() const {
    std::lock_guard guard(state_->mutex);
    return state_->lastFrame;
}

std::shared_ptr<const PixelBuffer> SampleBufferSurface::latest() const {
    std::lock_guard guard(state_->mutex);
    return state_->latest;
}

std::shared_ptr<const RGBAImage> SampleBufferSurface::snapshot() {
    // The shared pointer keeps this buffer alive while it is converted without the lock; an
    // enqueue meanwhile only swaps the surface's own pointer.
    auto buffer = latest();
    if (!buffer || buffer->pixelFormat != pixelFormatBGRA) return nullptr;
    auto image = std::make_shared<RGBAImage>();
    image->width = buffer->width;
    image->height = buffer->height;
    image->pixels.resize(image->bytesPerRow() * std::size_t(buffer->height));
    for (int y = 0; y < buffer->height; ++y) {
        // Both sides find their row separately, so the buffer's row stride needn't equal the
        // image's.
        const auto* from = buffer->row(y);
        auto* to = image->pixels.data() + image->bytesPerRow() * std::size_t(y);
        for (int x = 0; x < buffer->width; ++x) {
            // Blue and red change places: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
            to[4 * x + 0] = from[4 * x + 2];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x + 0];
            to[4 * x + 3] = from[4 * x + 3];
        }
    }
    return image;
}

}  // namespace tolvane
