#pragma once
// The native bridge's flat calls as the real-device engine reaches them: a
// table of functions, copied into each engine, that the engine calls in
// place of the flat functions themselves. The default table calls them;
// a test may wrap an entry to watch the calls or answer one itself.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tolvane_bridge.h"

namespace tolvane {

struct NativeBridge {
    // Owned by the bridge; opaque to the engine.
    using Handle = TBSession*;

    // A new session for the UDID whose callbacks get `context`; null when
    // the bridge refuses the UDID.
    std::function<Handle(const std::string& udid, void* context, tb_event_callback event, tb_video_callback video,
                         tb_reply_callback reply)>
        create;
    // 0 started, 1 started before, -1 no session, -2 no thread.
    std::function<std::int32_t(Handle)> start;
    // Tells the session to stop; returns at once. Any thread.
    std::function<void(Handle)> stop;
    // Stops and releases the session, blocking for up to about 6 seconds;
    // no callback runs after it returns. Any thread.
    std::function<void(Handle)> free;
    // The queueing calls answer 0 queued, 1 not started, 2 queue full or
    // closed, -1 refused.
    std::function<std::int32_t(Handle, std::uint32_t usage, bool pressed)> key;
    std::function<std::int32_t(Handle, std::uint32_t usagePage, std::uint32_t usage, bool pressed)> button;
    std::function<std::int32_t(Handle, const std::vector<TBContact>& contacts)> touch;
    // 0 automatic, 1 USB only, 2 Wi-Fi only, 3 Apple TV tunnel.
    std::function<void(Handle, std::int32_t code)> setTransport;
    // 0 the high-quality stream profile, 1 the standard one.
    std::function<void(Handle, std::int32_t code)> setQuality;
    // The answer comes through the reply callback with the same id.
    std::function<std::int32_t(Handle, std::uint64_t id, const std::string& json)> request;
    std::function<std::int32_t(Handle)> requestKeyframe;

    // Every entry calls the bridge's flat function of the same job.
    static NativeBridge flat();
};

}  // namespace tolvane
