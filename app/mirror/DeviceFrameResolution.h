#pragma once
// Which device frame a mirror view draws, and how large the drawn device
// is. The frame comes from the catalogue by the device's record and the
// picture: the picture's pixels in the frame's own upright order, the
// orientation being drawn, and what an Android phone says of itself. The
// view keeps the frame it resolved until the picture's size, the
// orientation or the device changes (or a rotation settles). No widget
// here.
//
//   DeviceFrameResolution frames;
//   const DeviceFrame& frame = frames.cachedFrame(DeviceFrameResolution::State::of(*session), turns);
#include <cstdint>
#include <optional>

#include "devices/DeviceRecord.h"
#include "foundation/Geometry.h"
#include "frames/DeviceFrame.h"

namespace tolvane {

class DeviceSession;

class DeviceFrameResolution {
  public:
    // What the frame depends on.
    struct State {
        DeviceRecord record;  // the view's device, else the session's
        Size frameSize;       // the picture's pixels; 0 × 0 before the first
        std::optional<std::int64_t> orientationTurns;
        std::optional<std::int64_t> deviceTurns;
        std::optional<std::int64_t> chassisTurns;  // a foldable simulator's chassis
        // A foldable simulator's two panels shown through its sample-buffer
        // surface: whether a picture of frameSize is the inner panel, and the
        // quarter turns of the surface's pictures.
        struct Panels {
            bool frameIsInner = false;
            std::int64_t surfaceFrameTurns = 0;
            bool operator==(const Panels&) const = default;
        };
        std::optional<Panels> panels;

        // The session's device and picture as they are now.
        static State of(const DeviceSession& session);
        bool operator==(const State&) const = default;
    };

    // The turns a foldable simulator's panel picture stands at: the
    // surface's, a quarter less for the inner panel; none for other devices.
    static std::optional<std::int64_t> pictureBaseTurns(const State& state);
    // The quarter turns of the picture against the drawn turns, 0…3.
    static std::int64_t pictureTurns(const State& state, std::optional<std::int64_t> turns);
    // The frame to draw at these turns, asked of the catalogue each time.
    static DeviceFrame resolveDeviceFrame(const State& state, std::optional<std::int64_t> turns);

    // The frame for the view's effective turns: the kept one while the
    // state it came from holds, else resolved and kept.
    const DeviceFrame& cachedFrame(const State& state, std::optional<std::int64_t> effectiveTurns);
    const std::optional<DeviceFrame>& deviceFrame() const { return frame_; }
    // Forgets the kept frame (a rotation settled).
    void drop();

    // What the size of the drawn device body depends on.
    struct BodyInputs {
        Rect screenRect;  // where the picture is drawn
        // Frame art shown: the setting is on, the renderer can run and the
        // overlay is showing; then `frame` is the cached frame.
        bool showsFrameArt = false;
        std::optional<DeviceFrame> frame;
        Size viewSize;  // the view's bounds
        bool fitting = true;  // no fixed zoom
        std::optional<double> watchZoomLimit;
        Size screenPointSize;  // the device screen in points at the effective turns
    };
    // In points: the frame's outer bounds at the picture's scale with frame
    // art, else the screen with the plain bezel's margin; 0 × 0 without a
    // screen.
    static Size drawnBodySize(const BodyInputs& inputs);
    // The plain bezel's margin around the screen for a view whose shorter
    // side is `base` points.
    static double bezelPadding(double base);

  private:
    std::optional<State> state_;
    std::optional<DeviceFrame> frame_;
};

}  // namespace tolvane
