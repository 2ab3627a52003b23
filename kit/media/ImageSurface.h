#pragma once
// The mirror surface of sources that deliver still images instead of
// video: each image is turned by the quarter turns asked for, kept as the
// surface's picture, counted, handed on as a frame to the frame sinks and
// shown on the layer.
//
//   auto surface = std::make_shared<ImageSurface>();
//   surface->setQuarterTurns(1);
//   surface->display(picture);  // any thread
//
// display() may be called from any thread; the callbacks and frame sinks
// run on that thread, and only the layer's update moves to the main queue.
#include <memory>

#include "foundation/Lock.h"
#include "media/FrameCounter.h"
#include "media/MirrorSurface.h"

namespace tolvane {

class PixelBufferPool;

class ImageSurface : public MirrorSurface {
public:
    ImageSurface();
    ImageSurface(const ImageSurface&) = delete;
    ImageSurface& operator=(const ImageSurface&) = delete;

    // Shows an image; nothing happens when it can't be turned.
    void display(std::shared_ptr<const RGBAImage> image);

    // Clockwise quarter turns for incoming images, kept modulo 4.
    int quarterTurns() const;
    void setQuarterTurns(int turns);

    // MirrorSurface
    std::shared_ptr<DisplayLayer> layer() const override { return layer_; }
    Size frameSize() const override;
    Rect contentRect() const override { return unitRect; }
    int framesPerSecond() const override;
    SizeCallback onFrameSizeChange() const override;
    void setOnFrameSizeChange(SizeCallback callback) override;
    PictureCallback onPictureChange() const override;
    void setOnPictureChange(PictureCallback callback) override;
    // The last shown image, after turning.
    std::shared_ptr<const RGBAImage> snapshot() override;

private:
    struct Callbacks {
        SizeCallback size;
        PictureCallback picture;
    };

    std::shared_ptr<DisplayLayer> layer_;
    Protected<Callbacks> callbacks_;
    mutable UnfairLock lock_;  // guards the fields below
    std::shared_ptr<const RGBAImage> latest_;
    Size size_{0, 0};
    int turns_ = 0;
    std::shared_ptr<PixelBufferPool> pool_;  // buffers of the layer, of the last image's size
    FrameCounter counter_;
};

}  // namespace tolvane
