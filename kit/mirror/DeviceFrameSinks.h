#pragma once
// The frame sinks of each device's mirror, kept across the device's
// sessions: a sink attached to a device is fed by the surface of the session
// it has now and by that of each later one, until it is detached. A screen
// recording and a live stream are attached this way, and so is any other
// consumer of a device's frames, with nothing else to change.
//
//   sinks.attach(udid, recorder, surface);   // surface: the session's, or null
//   sinks.feed(udid, next->surface().get()); // a session that takes over
//   sinks.release(udid, *ended->surface());  // a session that ends
//   sinks.detach(udid, recorder, surface);
//
// One thread uses it (the app model's main thread); the surfaces it feeds
// hand frames on from theirs.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class FrameSink;
class MirrorSurface;

class DeviceFrameSinks {
public:
    // Adds the sink to the device's, and to `surface` (its session's; none
    // without a session). A sink attached already changes nothing.
    void attach(const std::string& udid, std::shared_ptr<FrameSink> sink, MirrorSurface* surface);
    // Takes the sink from the device's and from `surface`: once it returns,
    // the sink gets no more frames.
    void detach(const std::string& udid, const std::shared_ptr<FrameSink>& sink, MirrorSurface* surface);
    // A new session's surface takes every sink of the device (none: the
    // session has no surface); true when the device has any.
    bool feed(const std::string& udid, MirrorSurface* surface) const;
    // An ending session's surface lets go of every sink of the device.
    void release(const std::string& udid, MirrorSurface& surface) const;

private:
    std::map<std::string, std::vector<std::shared_ptr<FrameSink>>> sinks_;
};

}  // namespace tolvane
