#pragma once
// File tasks: the operations on a device's files, reports, logs and vitals
// that tb_device_task runs, each on its own thread "tolvane-files-<id>"
// with a runtime of its own, reporting progress and exactly one final
// event. How a task reaches the device is FileLinks.h; the operations by
// name are FileOperations.h.
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <string_view>

#include <nlohmann/json.hpp>

#include "DeviceTasks.h"
#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::files {

// What a device task reports; the callback's kinds 1, 2 and 3.
struct TaskEvent {
    enum class Kind : int { progress = 1, finished = 2, failed = 3 };
    Kind kind = Kind::failed;
    // progress and finished: the compact JSON text; failed: the failure text.
    std::string text;
    // finished: the result's data, possibly none.
    std::vector<std::uint8_t> bytes;

    static TaskEvent progress(const nlohmann::json& value);
    static TaskEvent finished(const nlohmann::json& value, std::vector<std::uint8_t> bytes = {});
    static TaskEvent failed(std::string text);
};

// The failure of an operation, with its text.
class TaskFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One running file task as its operation sees it.
class Task {
public:
    Task(CancelFlag cancel, std::shared_ptr<std::mutex> reporting, TaskReporter reporter);

    // Reports the operation's counters (an object with "files", "bytes" and
    // the operation's own keys), at most one every 200 ms unless forced.
    void progress(const nlohmann::json& counters, bool force = false);
    // Transfer progress: {"bytes": bytes, "files": files, "path": path},
    // under the same limit.
    void progress(std::uint64_t files, std::uint64_t bytes, std::string_view path, bool force);
    // Sends a progress event straight away, for operations that report
    // something other than transfer counters (batches of log lines).
    void report(const nlohmann::json& value);
    bool cancelled() const { return cancel_->load(); }
    // Throws TaskFailure("cancelled") once the task was cancelled.
    void check() const;

private:
    CancelFlag cancel_;
    std::shared_ptr<std::mutex> reporting_;
    TaskReporter reporter_;
    std::optional<std::chrono::steady_clock::time_point> lastProgress_;
};

// What a successful operation answers: the final event's JSON and bytes.
struct Reply {
    nlohmann::json value;
    std::vector<std::uint8_t> bytes;
};

// The common start of every file task: the request read ("bad request:
// …"), its "op" and "transport", the way to the device and its links, then
// the operation the op names. Throws TaskFailure with the task's failure.
quellink::Awaitable<Reply> run(const DeviceIdentifier& udid, const std::string& request, Task& task);

// The thread body of one file task: runs the request on a runtime of its
// own, takes its entry out of the running-task table, then reports exactly
// one final event.
void spawn(DeviceIdentifier udid, std::string request, std::uint64_t taskId, CancelFlag cancel,
           TaskReporter reporter);

// The same for any body, on the calling thread: a TaskFailure is the
// failed event; any other fault escaping the body is the failure "the
// bridge failed while serving the request".
using TaskBody = std::function<quellink::Awaitable<Reply>(Task& task)>;
void runTask(const TaskBody& body, std::uint64_t taskId, CancelFlag cancel, TaskReporter reporter);

}  // namespace tolvane::bridge::files
