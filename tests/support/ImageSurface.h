#pragma once
// A mirror surface the tests and benchmarks show still images on, where a
// view or a tool needs a device's picture and no video runs: each image is
// turned by the quarter turns asked for, kept as the surface's picture,
// counted, handed to the frame sinks and shown on the layer. (The engines
// show video on the video surface, SampleBufferSurface; no device delivers
// still images.)
//
//   auto surface = std::make_shared<testing::ImageSurface>();
//   surface->setQuarterTurns(1);
//   surface->display(picture);  // any thread
//
// display() may be called from any thread; the callbacks and frame sinks
// run on that thread, and only the layer's update moves to the main queue.
#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/Clock.h"
#include "foundation/Lock.h"
#include "foundation/MainQueue.h"
#include "foundation/QuarterTurns.h"
#include "media/FrameCounter.h"
#include "media/FrameRotator.h"
#include "media/MirrorSurface.h"
#include "media/PixelBuffer.h"

namespace tolvane::testing {

class ImageSurface : public MirrorSurface {
public:
    ImageSurface() : layer_(std::make_shared<DisplayLayer>()) {
        layer_->videoGravity = VideoGravity::resizeAspect;
        layer_->backgroundColor = 0x000000ff;
    }
    ImageSurface(const ImageSurface&) = delete;
    ImageSurface& operator=(const ImageSurface&) = delete;

    // Shows an image; nothing happens when it can't be turned.
    void display(std::shared_ptr<const RGBAImage> image) {
        const int turns = lock_.around([&] { return turns_; });
        const auto turned = image ? rotatedImage(image, turns) : nullptr;
        if (!turned || !turned->isValid()) return;

        const Size size{double(turned->width), double(turned->height)};
        std::shared_ptr<PixelBufferPool> pool;
        const bool sameSize = lock_.around([&] {
            latest_ = turned;
            const bool same = size_ == size;
            size_ = size;
            if (!pool_ || pool_->width() != turned->width || pool_->height() != turned->height)
                pool_ = PixelBufferPool::make(turned->width, turned->height, pixelFormatBGRA);
            pool = pool_;
            return same;
        });
        counter_.record(1);
        sendFrame(MirrorFrame{turned});

        if (auto buffer = pool ? pool->take() : nullptr) {
            fill(*buffer, *turned);
            MainQueue::post([layer = layer_, shown = std::shared_ptr<const PixelBuffer>(std::move(buffer))] {
                layer->enqueue(DisplaySample{shown, hostMediaTime(), true});
            });
        }

        if (!sameSize) {
            if (auto sizeChanged = onFrameSizeChange()) sizeChanged(size);
            if (auto pictureChanged = onPictureChange()) pictureChanged();
        }
    }

    // Clockwise quarter turns for incoming images, kept modulo 4.
    int quarterTurns() const {
        return lock_.around([&] { return turns_; });
    }
    void setQuarterTurns(int turns) {
        lock_.around([&] { turns_ = static_cast<int>(quarterTurnsModulo4(turns)); });
    }

    // MirrorSurface
    std::shared_ptr<DisplayLayer> layer() const override { return layer_; }
    Size frameSize() const override {
        return lock_.around([&] { return size_; });
    }
    Rect contentRect() const override { return unitRect; }
    int framesPerSecond() const override { return static_cast<int>(counter_.lastSecondTotal()); }
    SizeCallback onFrameSizeChange() const override {
        return callbacks_.read([](const Callbacks& c) { return c.size; });
    }
    void setOnFrameSizeChange(SizeCallback callback) override {
        callbacks_.write([&](Callbacks& c) { c.size = std::move(callback); });
    }
    PictureCallback onPictureChange() const override {
        return callbacks_.read([](const Callbacks& c) { return c.picture; });
    }
    void setOnPictureChange(PictureCallback callback) override {
        callbacks_.write([&](Callbacks& c) { c.picture = std::move(callback); });
    }
    // The last shown image, after turning.
    std::shared_ptr<const RGBAImage> snapshot() override {
        return lock_.around([&] { return latest_; });
    }

private:
    struct Callbacks {
        SizeCallback size;
        PictureCallback picture;
    };

    // The image's pixels in a layer buffer: red-first to blue-first.
    static void fill(PixelBuffer& buffer, const RGBAImage& image) {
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

    std::shared_ptr<DisplayLayer> layer_;
    Protected<Callbacks> callbacks_;
    mutable UnfairLock lock_;  // guards the fields below
    std::shared_ptr<const RGBAImage> latest_;
    Size size_{0, 0};
    int turns_ = 0;
    std::shared_ptr<PixelBufferPool> pool_;  // buffers of the layer, of the last image's size
    FrameCounter counter_;
};

}  // namespace tolvane::testing
