/*
 * Keeps a list of sinks per device and passes changes on to whichever surface the caller names; it
 * holds no surface itself. attach and detach change the list, while feed and release only move its
 * sinks on and off a surface, so a release leaves them listed for the next feed.
 */
#include "mirror/DeviceFrameSinks.h"

#include <algorithm>

#include "media/MirrorSurface.h"

namespace tolvane {

void DeviceFrameSinks::attach(const std::string& udid, std::shared_ptr<FrameSink> sink, MirrorSurface* surface) {
    if (!sink) return;
    auto& held = sinks_[udid];
    if (std::find(held.begin(), held.end(), sink) != held.end()) return;
    held.push_back(sink);
    if (surface) surface->addFrameSink(std::move(sink));
}

void DeviceFrameSinks::detach(const std::string& udid, const std::shared_ptr<FrameSink>& sink,
                              MirrorSurface* surface) {
    if (surface) surface->removeFrameSink(sink);
    const auto found = sinks_.find(udid);
    if (found == sinks_.end()) return;
    std::erase(found->second, sink);
    // An empty list is never left behind, so feed can take the mere presence of an entry to mean
    // that the device has sinks.
    if (found->second.empty()) sinks_.erase(found);
}

bool DeviceFrameSinks::feed(const std::string& udid, MirrorSurface* surface) const {
    const auto found = sinks_.find(udid);
    if (found == sinks_.end()) return false;
    if (surface)
        for (const auto& sink : found->second) surface->addFrameSink(sink);
    return true;
}

void DeviceFrameSinks::release(const std::string& udid, MirrorSurface& surface) const {
    const auto found = sinks_.find(udid);
    if (found == sinks_.end()) return;
    for (const auto& sink : found->second) surface.removeFrameSink(sink);
}

}  // namespace tolvane
