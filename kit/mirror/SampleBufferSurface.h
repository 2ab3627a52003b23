#pragma once
// The video surface every streaming engine draws a device's screen into:
// decoded frames are turned by the quarter turns the engine asks for,
// paced, shown on a display layer and its replicas, cropped to the device
// screen, counted, handed on to its frame sinks (recordings, live streams),
// and kept as the latest picture with a coarse picture history (a frame sink
// of its own) for picture checks.
//
// Every operation may be called from any thread. Frames are shown one at a
// time, in order, under the pace lock; the callbacks and the frame sinks
// run there, so they must return quickly and must not call enqueue, flush,
// noteInput or setPacesFrames of the same surface.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/Geometry.h"
#include "media/DisplayLayer.h"
#include "media/MirrorSurface.h"
#include "media/PictureGrid.h"
#include "media/PixelBuffer.h"

namespace tolvane {

class SampleBufferSurface : public MirrorSurface {
public:
    SampleBufferSurface();
    ~SampleBufferSurface() override;
    SampleBufferSurface(const SampleBufferSurface&) = delete;
    SampleBufferSurface& operator=(const SampleBufferSurface&) = delete;

    // A ready sample for `buffer`, stamped now and shown at once; none for
    // a buffer without pixels.
    static std::optional<DisplaySample> displaySample(const std::shared_ptr<const PixelBuffer>& buffer);

    // A decoded frame, with its time on the video stream's own clock in
    // seconds (any origin); without one it is shown at once. `key`: it was
    // a key frame, one the stream sent with no frame before it.
    void enqueue(std::shared_ptr<const PixelBuffer> buffer, std::optional<double> timestamp, bool key = false);
    // A ready sample, shown at once: not turned, not paced, not ordered
    // against paced frames.
    void enqueue(DisplaySample sample);
    // Drops held frames, forgets the pacing statistics and blanks the main
    // layer; the latest picture stays.
    void flush();
    // Whether timestamped frames are paced; switching it off shows every
    // held frame at once.
    bool pacesFrames() const;
    void setPacesFrames(bool paces);
    // The user's input went to the device now: pacing reacts faster for a while.
    void noteInput();

    std::shared_ptr<DisplayLayer> displayLayer() const { return displayLayer_; }

    // Clockwise quarter turns for incoming frames, kept modulo 4.
    int quarterTurns() const;
    void setQuarterTurns(int turns);
    // The quarter turns applied to the frame shown now (0 when turning it failed).
    int frameTurns() const;
    // While held, incoming frames are dropped and the picture shown stays:
    // for a moment in which the engine can't tell which way a frame's
    // picture is turned. Letting go answers whether any frame was dropped
    // (or `untilKeyFrame`): with `untilKeyFrame` (the picture's turns just
    // changed), frames sent before may still be on their way, so they are
    // dropped too until a key frame comes (the caller asks for one), for at
    // most a second.
    void holdFrames();
    bool letGoOfFrames(bool untilKeyFrame = false);
    // The device screen's size in pixels, when the engine knows it.
    std::optional<Size> displayPixels() const;
    void setDisplayPixels(std::optional<Size> pixels);
    // Frames shown so far.
    std::uint64_t frameSerial() const;
    // Frames that came so far, those a hold or a wait for a key frame
    // dropped too, and the seconds since the newest came (infinity before
    // the first).
    std::uint64_t framesArrived() const;
    double secondsSinceLastArrival() const;
    // Seconds since the last frame was shown; infinity before the first.
    double secondsSinceLastFrame() const;
    // Media time the last frame was shown; 0 before the first.
    double lastFrame() const;
    // Media time the frame before the last was shown; 0 before the second.
    double frameBeforeLast() const;
    // The last shown buffer (after turning); null before the first frame.
    std::shared_ptr<const PixelBuffer> latest() const;

    // A grid of the latest frame.
    std::optional<PictureGrid> pictureGrid() const;
    // Whether the picture changed since media time `since`: waits 100 ms
    // to tell a lasting change from one still in progress.
    PictureCheck checkPicture(double since) const;
    // For each rectangle (screen points of a screen of size `screen`),
    // whether the latest picture draws something there; none without a
    // usable frame or when the screen's orientation is not the frame's.
    std::optional<std::vector<bool>> drawsInk(const std::vector<Rect>& places, Size screen) const;
    // Whether something is drawn over the screen the tree describes: of its
    // ink probes (at most 40; `place` maps a frame into the picture), at
    // least two were read and at most a quarter show ink. Logged when so.
    bool hides(const AccessibilityTree& tree, Size screen, const std::string& logTag,
               const std::function<Rect(const Rect&)>& place = {}) const;

    // MirrorSurface
    std::shared_ptr<DisplayLayer> layer() const override { return displayLayer_; }
    Size frameSize() const override;
    Rect contentRect() const override;
    int framesPerSecond() const override;
    SizeCallback onFrameSizeChange() const override;
    void setOnFrameSizeChange(SizeCallback callback) override;
    PictureCallback onPictureChange() const override;
    void setOnPictureChange(PictureCallback callback) override;
    // The same image again for a frame whose snapshot is still held.
    std::shared_ptr<const RGBAImage> snapshot() override;
    std::shared_ptr<DisplayLayer> makeReplica() override;
    void removeReplica(const std::shared_ptr<DisplayLayer>& replica) override;

private:
    struct Turned;
    struct State;

    // A frame let through: turned `turns` quarter turns, then paced by its
    // timestamp (or shown at once without one).
    void turnAndShow(std::shared_ptr<const PixelBuffer> buffer, int turns, std::optional<double> timestamp);
    void showNow(const Turned& frame);
    void present(DisplaySample sample);
    void drainPending();
    void schedulePace(double due);
    void paceTick();
    // Ends the wait for a key frame numbered `wait`, if none ended it and no
    // newer one began, showing the newest frame it dropped.
    void endKeyFrameWait(std::uint64_t wait);
    std::optional<Rect> noteShown(const std::shared_ptr<const PixelBuffer>& buffer);
    std::optional<Rect> contentCrop(const std::shared_ptr<const PixelBuffer>& buffer, double width, double height);

    std::shared_ptr<DisplayLayer> displayLayer_;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
