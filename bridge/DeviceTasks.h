#pragma once
// One-off device tasks (tb_device_task, tb_device_task_cancel): file tasks
// each on a thread of their own, web-view jobs handed to the web-inspector
// holder, the reporter that carries a task's events to the caller's
// callback, and the table of running file tasks that a cancel looks in.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tolvane_bridge.h"

namespace tolvane::bridge {

namespace files {
struct TaskEvent;
}

// The caller's callback, its user data and the task's id, kept together
// and handed to whatever runs the task.
struct TaskReporter {
    tb_device_task_callback callback = nullptr;
    void* userData = nullptr;
    std::uint64_t taskId = 0;

    // Writes the event's JSON compactly (a failure as {"error": text}), with
    // every NUL byte made a blank, and calls the callback; the texts and
    // bytes live only during the call.
    void report(const files::TaskEvent& event) const;
};

// Set by a cancel, read by the task between its steps.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The running file tasks by id, process-wide, behind its own mutex.
struct RunningTasks {
    std::mutex mutex;
    std::map<std::uint64_t, CancelFlag> tasks;

    // Puts the task in, in place of any entry with the same id.
    void insert(std::uint64_t id, CancelFlag flag);
    // Takes the task out, but only while the entry is still this task's:
    // a newer task started under the same id keeps its own entry.
    void remove(std::uint64_t id, const CancelFlag& flag);
};
RunningTasks& running();

// tb_device_task and tb_device_task_cancel with the results the caller's
// interface leaves out: -1 refused, -2 no thread, 0 started; 1 when a task
// or an inspect window of that id was found, else 0.
std::int32_t startDeviceTask(const char* udid, std::uint64_t taskId, const char* request, void* userData,
                             tb_device_task_callback callback);
std::int32_t cancelDeviceTask(std::uint64_t taskId);

}  // namespace tolvane::bridge
