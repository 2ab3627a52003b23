#pragma once
// A mirror surface that only answers pictures: no layer, no frames, no
// callbacks are ever called. Fakes derive from it and answer snapshot();
// one that shows frames hands them to its sinks (sendFrame).
#include <memory>

#include "media/MirrorSurface.h"
#include "media/RGBAImage.h"

namespace tolvane::testing {

class PictureOnlySurface : public MirrorSurface {
public:
    std::shared_ptr<DisplayLayer> layer() const override { return layer_; }
    Size frameSize() const override { return Size{0, 0}; }
    Rect contentRect() const override { return unitRect; }
    int framesPerSecond() const override { return 0; }
    SizeCallback onFrameSizeChange() const override { return size_; }
    void setOnFrameSizeChange(SizeCallback callback) override { size_ = std::move(callback); }
    PictureCallback onPictureChange() const override { return picture_; }
    void setOnPictureChange(PictureCallback callback) override { picture_ = std::move(callback); }

private:
    std::shared_ptr<DisplayLayer> layer_ = std::make_shared<DisplayLayer>();
    SizeCallback size_;
    PictureCallback picture_;
};

// One whose picture is whatever the test last gave it, none at first.
class StillPictureSurface : public PictureOnlySurface {
public:
    std::shared_ptr<const RGBAImage> picture;
    std::shared_ptr<const RGBAImage> snapshot() override { return picture; }
};

}  // namespace tolvane::testing
