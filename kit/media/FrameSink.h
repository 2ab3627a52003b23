#pragma once
// What takes the pictures a mirror surface shows: a screen recording, a live
// stream, the surface's own picture history. A surface hands every frame it
// shows to each sink it holds (MirrorSurface::addFrameSink); a new consumer
// of the mirror is a new sink, and the surface needs no change for it.
namespace tolvane {

struct MirrorFrame;

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One shown frame, on the thread that shows it: return quickly, and
    // keep what outlives the call (the frame's picture is shared, so
    // copying the frame is cheap).
    virtual void append(const MirrorFrame& frame) = 0;
};

}  // namespace tolvane
