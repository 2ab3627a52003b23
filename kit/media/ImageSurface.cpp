/*
 * Takes still images and passes those that can be turned along one path: stored as the snapshot,
 * sent to the frame sinks, then copied into a pooled buffer that the main queue enqueues on the
 * layer. One lock guards the picture, size, turns and pool, and the callbacks have their own
 * guard. Turning, copying and calling out happen outside both, so a callback can use the surface's
 * getters and setters.
 */
#include "media/ImageSurface.h"

#include <utility>

#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/QuarterTurns.h"
#include "media/FrameRotator.h"
#include "media/PixelBuffer.h"

namespace tolvane {

namespace {

// The image's pixels in a layer buffer: red-first to blue-first.
void imageSurfaceFill(PixelBuffer& buffer, const RGBAImage& image) {
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from = image.pixels.data() + y * image.bytesPerRow();
        std::uint8_t* to = buffer.row(y);
        for (int x = 0; x < image.width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
}

}  // namespace

ImageSurface::ImageSurface() : layer_(std::make_shared<DisplayLayer>()) {
    layer_->videoGravity = VideoGravity::resizeAspect;
    layer_->backgroundColor = 0x000000ff;
}

void ImageSurface::display(std::shared_ptr<const RGBAImage> image) {
    // Copied out so that the lock isn't held during the rotation; turns set meanwhile count from
    // the next image.
    const int turns = lock_.around([&] { return turns_; });
    const auto turned = image ? rotatedImage(image, turns) : nullptr;
    if (!turned || !turned->isValid()) return;

    const Size size{double(turned->width), double(turned->height)};
    std::shared_ptr<PixelBufferPool> pool;
    const bool sameSize = lock_.around([&] {
        latest_ = turned;
        // The stored size starts at 0 by 0, so the first image counts as a change, as does 100 by
        // 200 followed by 200 by 100.
        const bool same = size_ == size;
        size_ = size;
        if (!pool_ || pool_->width() != turned->width || pool_->height() != turned->height)
            pool_ = PixelBufferPool::make(turned->width, turned->height, pixelFormatBGRA);
        // The local pointer keeps this pool alive if another thread replaces it before take()
        // runs.
        pool = pool_;
        return same;
    });
    counter_.record(1);
    sendFrame(MirrorFrame{turned});

    // Without a buffer nothing is enqueued, though the snapshot and the sinks already have the
    // image.
    if (auto buffer = pool ? pool->take() : nullptr) {
        imageSurfaceFill(*buffer, *turned);
        // The task holds the layer and the buffer, not the surface, so it can still run once the
        // surface is gone.
        MainQueue::post([layer = layer_, shown = std::shared_ptr<const PixelBuffer>(std::move(buffer))] {
            layer->enqueue(DisplaySample{shown, hostMediaTime(), true});
        });
    }

    if (!sameSize) {
        if (auto sizeChanged = onFrameSizeChange()) sizeChanged(size);
        if (auto pictureChanged = onPictureChange()) pictureChanged();
    }
}

int ImageSurface::quarterTurns() const {
    return lock_.around([&] { return turns_; });
}

void ImageSurface::setQuarterTurns(int turns) {
    // Setting 5 stores 1; the picture already kept isn't turned again.
    lock_.around([&] { turns_ = static_cast<int>(quarterTurnsModulo4(turns)); });
}

Size ImageSurface::frameSize() const {
    return lock_.around([&] { return size_; });
}

int ImageSurface::framesPerSecond() const { return static_cast<int>(counter_.lastSecondTotal()); }

MirrorSurface::SizeCallback ImageSurface::onFrameSizeChange() const {
    return callbacks_.read([](const Callbacks& c) { return c.size; });
}

void ImageSurface::setOnFrameSizeChange(SizeCallback callback) {
    callbacks_.write([&](Callbacks& c) { c.size = std::move(callback); });
}

MirrorSurface::PictureCallback ImageSurface::onPictureChange() const {
    return callbacks_.read([](const Callbacks& c) { return c.picture; });
}

void ImageSurface::setOnPictureChange(PictureCallback callback) {
    callbacks_.write([&](Callbacks& c) { c.picture = std::move(callback); });
}

std::shared_ptr<const RGBAImage> ImageSurface::snapshot() {
    return lock_.around([&] { return latest_; });
}

}  // namespace tolvane
