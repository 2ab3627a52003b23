#pragma once
// One-off tasks on real Apple devices, run by the native bridge: how a task
// is started and cancelled, what it reports, and the progress of a
// transfer. The runner is a seam: the service takes any runner, and the
// live one goes through the bridge's flat device-task interface.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolvane_bridge.h"

namespace tolvane {

struct DeviceTaskEvent {
    enum class Kind { progress, done, failed };
    Kind kind = Kind::failed;
    // progress and done: the event's JSON object (empty when the bridge's
    // text wasn't one).
    nlohmann::json object = nlohmann::json::object();
    // done: the bytes of a fetched file, else empty.
    std::vector<std::uint8_t> data;
    // failed: why.
    std::string message;

    // A failure that says the task was cancelled: the caller hears it as a
    // cancellation (CancellationError), in the words the app gives it.
    bool saysCancelled() const { return kind == Kind::failed && message == "cancelled"; }
    static std::exception_ptr cancellation();
};

// Called on the task's thread, possibly after the caller stopped waiting:
// it may capture nothing the caller owns by reference.
using DeviceTaskHandler = std::function<void(const DeviceTaskEvent&)>;

struct DeviceTaskRunner {
    // True when the task was started: the handler then gets its events,
    // ending with exactly one done or failed. False when nothing started;
    // the handler is then never called.
    std::function<bool(const std::string& udid, std::uint64_t id, const std::string& request,
                       DeviceTaskHandler handler)>
        start;
    // Asks a running task to stop; a task that isn't running is left alone.
    std::function<void(std::uint64_t id)> cancel;

    using StartFunction = int (*)(const char* udid, std::uint64_t id, const char* request, void* userData,
                                  tb_device_task_callback callback);
    using CancelFunction = std::int32_t (*)(std::uint64_t id);

    // The runner over the bridge's tb_device_task and tb_device_task_cancel.
    static DeviceTaskRunner live();
    // A runner over functions of the bridge's interface: the live runner's
    // machinery (handlers kept by task id, events read off the bridge's
    // callback) with another implementation of the interface behind it.
    // Each such runner keeps its own handlers, passed as the user data.
    static DeviceTaskRunner overBridge(StartFunction startTask, CancelFunction cancelTask);
};

// What a transfer's progress events say: files and bytes moved so far and
// the path being moved. Missing or mistyped members read as 0 and "".
struct TransferProgress {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::string path;

    static TransferProgress fromJSON(const nlohmann::json& object);
    bool operator==(const TransferProgress&) const = default;
};

// A JSON number of seconds since 1970-01-01 UTC as a date (fractions
// kept); none for anything else, or beyond what the clock holds.
std::optional<std::chrono::system_clock::time_point> dateMember(const nlohmann::json& object, const char* key);

// A finished task's JSON answer, and the bytes of a fetched file.
struct DeviceTaskResult {
    nlohmann::json json = nlohmann::json::object();
    std::vector<std::uint8_t> data;
};

}  // namespace tolvane
