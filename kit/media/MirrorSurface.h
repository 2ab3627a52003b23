#pragma once
// The picture surface an engine draws a device's screen into and the mirror
// view shows; it also hands every shown picture to its frame sinks
// (recordings, live streams).
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/Geometry.h"
#include "media/DisplayLayer.h"
#include "media/FrameSink.h"
#include "media/FrameSinks.h"
#include "media/PixelBuffer.h"
#include "media/RGBAImage.h"

namespace tolvane {

// The content rectangle of a picture that is all screen.
inline const Rect unitRect{0, 0, 1, 1};

// One shown picture: a buffer with an optional crop (buffer pixels, origin
// at the top left; none means the whole buffer), or an image.
struct MirrorFrame {
    struct Buffer {
        std::shared_ptr<const PixelBuffer> buffer;
        std::optional<Rect> crop;
    };
    std::variant<Buffer, std::shared_ptr<const RGBAImage>> picture;

    // The picture as an image with its origin at zero, cropped; null when
    // the buffer's format cannot be shown as one.
    std::shared_ptr<const RGBAImage> croppedImage() const;
};

// The picture of a buffer, cropped (see MirrorFrame::croppedImage).
std::shared_ptr<const RGBAImage> croppedImage(const PixelBuffer& buffer, const std::optional<Rect>& crop);

class MirrorSurface {
public:
    using SizeCallback = std::function<void(Size)>;
    using PictureCallback = std::function<void()>;

    virtual ~MirrorSurface() = default;

    // The layer that shows the picture.
    virtual std::shared_ptr<DisplayLayer> layer() const = 0;
    // Pixel size of the shown picture (of its crop when it has one); zero
    // before the first frame.
    virtual Size frameSize() const = 0;
    // The part of the picture that is the device screen, in unit
    // coordinates of the frame with the origin at the top left.
    virtual Rect contentRect() const = 0;
    // Frames shown during the last second.
    virtual int framesPerSecond() const = 0;

    // Called when frameSize changes, with the new size.
    virtual SizeCallback onFrameSizeChange() const = 0;
    virtual void setOnFrameSizeChange(SizeCallback callback) = 0;
    // Called when the frame's pixel size or its crop changes.
    virtual PictureCallback onPictureChange() const = 0;
    virtual void setOnPictureChange(PictureCallback callback) = 0;

    // The sinks every shown frame is handed to, in the order they were
    // added. Any thread, also while frames are shown; a removed sink gets
    // no frame once removeFrameSink returns (see FrameSinks).
    void addFrameSink(std::shared_ptr<FrameSink> sink) { frameSinks_.add(std::move(sink)); }
    void removeFrameSink(const std::shared_ptr<FrameSink>& sink) { frameSinks_.remove(sink); }
    std::vector<std::shared_ptr<FrameSink>> frameSinks() const { return frameSinks_.sinks(); }

    // The surface's current picture, cropped; null when there is none yet.
    virtual std::shared_ptr<const RGBAImage> snapshot() = 0;

    // A second layer that shows the same frames; none when the surface
    // cannot feed one.
    virtual std::shared_ptr<DisplayLayer> makeReplica() { return nullptr; }
    // Stops feeding a replica.
    virtual void removeReplica(const std::shared_ptr<DisplayLayer>&) {}

protected:
    // Hands a shown frame to every sink in turn, on the calling thread.
    void sendFrame(const MirrorFrame& frame) const { frameSinks_.send(frame); }

private:
    FrameSinks frameSinks_;
};

}  // namespace tolvane
