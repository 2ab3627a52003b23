#pragma once
// The web-inspector holder: one thread, "tolvane-webinspector", that serves
// the "webview_" device tasks queued for it, and the table of open inspect
// windows that a cancel closes. This build serves none of the web-view
// operations yet: every job is answered with a failure that says so.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "DeviceTasks.h"

namespace tolvane::bridge::webinspector {

// How a job reaches the inspector: a socket path, or the device.
struct Endpoint {
    struct Device {
        std::string udid;
        std::uint32_t transport = 0;
        bool operator==(const Device&) const = default;
    };
    std::variant<std::string, Device> where;
    bool operator==(const Endpoint&) const = default;
};

struct Job {
    Endpoint endpoint;
    std::uint64_t taskId = 0;
    std::shared_ptr<const nlohmann::json> request;
    // Who gets the answer (kind 2) or the failure (kind 3); nobody for a
    // window's closing.
    std::optional<TaskReporter> reporter;
    // Whether the job opens an inspect window ("webview_inspect").
    bool opensWindow = false;
};

// Queues the job for the holder thread, starting it when needed; returns
// at once.
void enqueue(Job job);

// Hands a "webview_inspect_send" request to the open inspect window whose
// task id is `session`; the answer reaches the reporter.
void sendToWindow(std::uint64_t session, std::uint64_t taskId, std::shared_ptr<const nlohmann::json> request,
                  TaskReporter reporter);

namespace windowSessions {
// The open inspect windows: task id of a "webview_inspect" task → its
// endpoint, process-wide, behind its own mutex.
struct Windows {
    std::mutex mutex;
    std::map<std::uint64_t, Endpoint> entries;
};
Windows& windows();
}  // namespace windowSessions

}  // namespace tolvane::bridge::webinspector
