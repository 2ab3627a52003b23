#pragma once
// The web-inspector holders: one thread "tolvane-webinspector" per endpoint
// (a simulator's daemon socket, or one device with one transport choice),
// each with a runtime of its own and one connection to the daemon, running
// its queued "webview_" jobs one at a time, keeping the connection for a
// while after the last job and as long as a Web Inspector window is open,
// and handing unfinished jobs to a fresh holder when it ends. Also the
// table of open windows, which window requests and cancellation consult.
#include <cstdint>
#include <map>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

#include "WebDebugJob.h"

namespace tolvane::bridge::webinspector {

// Every "webview_" task except a send to a window: "webview_inspect" is
// entered in the window table (its completion takes it out again).
void submit(Endpoint endpoint, std::uint64_t id, nlohmann::json request, Done done, Sink sink);
// Hands a job to its endpoint's holder, starting one when needed; never
// waits for device work.
void enqueue(Job job);
// A "webview_inspect_send" naming an open window: queued for the holder
// that owns the window, or failed at once when the window is gone.
void sendToWindow(std::uint64_t window, std::uint64_t taskId, nlohmann::json request, Done done);
// Queues the closing of an open window; false when no such window.
bool closeWindow(std::uint64_t window);

namespace windowSessions {
// The open windows: window id → the endpoint whose holder owns it.
struct Windows {
    std::mutex mutex;
    std::map<std::uint64_t, Endpoint> entries;
};
Windows& windows();
}  // namespace windowSessions

}  // namespace tolvane::bridge::webinspector
