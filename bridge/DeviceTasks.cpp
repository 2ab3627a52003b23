#include "DeviceTasks.h"

#include <pthread.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "FileTasks.h"
#include "WebViewHolder.h"
#include "foundation/DeviceIdentifier.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge {

using Json = nlohmann::json;

void TaskReporter::report(const files::TaskEvent& event) const {
    if (!callback) return;
    std::string text = event.kind == files::TaskEvent::Kind::failed
                           ? Json{{"error", event.text}}.dump(-1, ' ', false, Json::error_handler_t::replace)
                           : event.text;
    for (char& c : text)
        if (c == '\0') c = ' ';
    bool withBytes = event.kind == files::TaskEvent::Kind::finished && !event.bytes.empty();
    callback(userData, taskId, static_cast<int>(event.kind), text.c_str(), withBytes ? event.bytes.data() : nullptr,
             withBytes ? event.bytes.size() : 0);
}

void RunningTasks::insert(std::uint64_t id, CancelFlag flag) {
    std::lock_guard lock(mutex);
    tasks[id] = std::move(flag);
}

void RunningTasks::remove(std::uint64_t id, const CancelFlag& flag) {
    std::lock_guard lock(mutex);
    auto entry = tasks.find(id);
    if (entry != tasks.end() && entry->second == flag) tasks.erase(entry);
}

RunningTasks& running() {
    static RunningTasks* table = new RunningTasks;  // outlives every task thread
    return *table;
}

namespace {

// Starts a detached thread named `name` (the system keeps 15 bytes of it)
// with a stack of 2 MiB; false when the system refuses one.
template <class Body>
bool startNamedThread(const std::string& name, Body body) {
    return startDetachedThread(
        [name, body = std::move(body)]() mutable {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            body();
        },
        std::size_t(2) << 20);
}

// The task's "transport": 1 USB only, 2 Wi-Fi only, anything else (or
// none) either.
std::int32_t transportOf(const Json& request) {
    auto member = request.find("transport");
    if (member == request.end() || !member->is_number_integer() || member->is_number_unsigned()) {
        if (member != request.end() && member->is_number_unsigned() && member->get<std::uint64_t>() <= 2)
            return static_cast<std::int32_t>(member->get<std::uint64_t>());
        return 0;
    }
    auto value = member->get<std::int64_t>();
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<std::int32_t>(value);
}

std::int32_t startWebViewTask(const DeviceIdentifier& udid, std::uint64_t taskId, Json request,
                              TaskReporter reporter) {
    webinspector::Endpoint endpoint;
    if (auto socket = request.find("socket"); socket != request.end() && socket->is_string())
        endpoint.where = webinspector::Endpoint::Socket{socket->get<std::string>()};
    else
        endpoint.where = webinspector::Endpoint::Device{udid, transportOf(request)};

    webinspector::Done done = [reporter](webinspector::Result result) {
        if (auto* json = std::get_if<Json>(&result))
            reporter.report(files::TaskEvent::finished(*json));
        else
            reporter.report(files::TaskEvent::failed(std::get<std::string>(result)));
    };
    if (request["op"] == "webview_inspect_send") {
        auto session = request.find("session");
        if (session != request.end() && session->is_number_integer() &&
            (session->is_number_unsigned() || session->get<std::int64_t>() >= 0)) {
            const auto window = session->get<std::uint64_t>();
            webinspector::sendToWindow(window, taskId, std::move(request), std::move(done));
            return 0;
        }
    }
    webinspector::Sink sink = [reporter](const Json& event) { reporter.report(files::TaskEvent::progress(event)); };
    webinspector::submit(std::move(endpoint), taskId, std::move(request), std::move(done), std::move(sink));
    return 0;
}

}  // namespace

std::int32_t startDeviceTask(const char* udid, std::uint64_t taskId, const char* request, void* userData,
                             tb_device_task_callback callback) {
    if (!udid || !request || !callback || !text::isValidUTF8(udid) || !text::isValidUTF8(request)) return -1;
    TaskReporter reporter{callback, userData, taskId};
    DeviceIdentifier device(udid);

    Json parsed = Json::parse(request, nullptr, false);
    if (parsed.is_object()) {
        auto op = parsed.find("op");
        if (op != parsed.end() && op->is_string() && op->get_ref<const std::string&>().starts_with("webview_"))
            return startWebViewTask(device, taskId, std::move(parsed), reporter);
    }

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    running().insert(taskId, cancel);
    bool started = startNamedThread(
        "tolvane-files-" + std::to_string(taskId),
        [udid = std::move(device), text = std::string(request), taskId, cancel, reporter]() mutable {
            files::spawn(std::move(udid), std::move(text), taskId, cancel, reporter);
        });
    if (started) return 0;
    running().remove(taskId, cancel);
    return -2;
}

std::int32_t cancelDeviceTask(std::uint64_t taskId) {
    auto& table = running();
    std::lock_guard runningLock(table.mutex);
    if (auto task = table.tasks.find(taskId); task != table.tasks.end()) {
        task->second->store(true);
        return 1;
    }
    return webinspector::closeWindow(taskId) ? 1 : 0;
}

}  // namespace tolvane::bridge

int tb_device_task(const char* udid, uint64_t task_id, const char* request, void* user_data,
                   tb_device_task_callback callback) {
    try {
        return tolvane::bridge::startDeviceTask(udid, task_id, request, user_data, callback);
    } catch (...) {
        return -2;
    }
}

int32_t tb_device_task_cancel(uint64_t task_id) {
    try {
        return tolvane::bridge::cancelDeviceTask(task_id);
    } catch (...) {
        return 0;
    }
}
