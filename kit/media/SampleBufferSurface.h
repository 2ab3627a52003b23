#pragma once
// The video surface every streaming engine draws a device's screen into:
// decoded frames are turned by the quarter turns the engine asks for,
// paced, shown, counted and kept as the latest picture, with a coarse
// picture history for picture checks.
//
// What engines rely on is declared here; the rest of the surface grows
// around it.
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/Geometry.h"
#include "media/MirrorSurface.h"
#include "media/PixelBuffer.h"

namespace tolvane {

class SampleBufferSurface : public MirrorSurface {
public:
    SampleBufferSurface();
    ~SampleBufferSurface() override;

    // A decoded frame, with its time on the video stream's own clock in
    // seconds (any origin); without one it is shown at once.
    void enqueue(std::shared_ptr<const PixelBuffer> buffer, std::optional<double> timestamp);
    // The user's input went to the device now: pacing reacts faster for a while.
    void noteInput();

    // Pixel size of the shown picture (of its crop when it has one); zero
    // before the first frame.
    Size frameSize() const;
    // Clockwise quarter turns for incoming frames, kept modulo 4.
    int quarterTurns() const;
    void setQuarterTurns(int turns);
    // The quarter turns applied to the frame shown now.
    int frameTurns() const;
    // Frames shown so far.
    std::uint64_t frameSerial() const;
    // Seconds since the last frame was shown; infinity before the first.
    double secondsSinceLastFrame() const;
    // Media time the last frame was shown; 0 before the first.
    double lastFrame() const;
    // The last shown buffer (after turning); null before the first frame.
    std::shared_ptr<const PixelBuffer> latest() const;

    std::shared_ptr<const RGBAImage> snapshot() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
