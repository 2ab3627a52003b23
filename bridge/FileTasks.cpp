#include "FileTasks.h"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "FileLinks.h"
#include "FileOperations.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::files {

using Json = nlohmann::json;

namespace {

std::string compactJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// "transport": 1 or 2 as given; anything else (missing, negative, a
// fraction, another type) counts as 0, any link.
std::uint32_t transportMember(const Json& request) {
    if (!request.is_object()) return 0;
    auto member = request.find("transport");
    if (member == request.end() || !member->is_number_integer()) return 0;
    if (member->is_number_unsigned()) {
        auto value = member->get<std::uint64_t>();
        return value == 1 || value == 2 ? static_cast<std::uint32_t>(value) : 0;
    }
    auto value = member->get<std::int64_t>();
    return value == 1 || value == 2 ? static_cast<std::uint32_t>(value) : 0;
}

std::string opMember(const Json& request) {
    if (request.is_object())
        if (auto member = request.find("op"); member != request.end() && member->is_string()) return *member;
    return {};
}

}  // namespace

quellink::Awaitable<Reply> run(const DeviceIdentifier& udid, const std::string& request, Task& task) {
    Json parsed;
    try {
        parsed = Json::parse(request);
    } catch (const Json::exception& e) {
        throw TaskFailure(std::string("bad request: ") + e.what());
    }
    const std::string op = opMember(parsed);
    const std::uint32_t transport = transportMember(parsed);
    // Even an unknown op needs the device first: an unreachable device
    // fails with the way's text.
    Way way = co_await wayAndTunnel(udid, transport);
    const Links links = way.links();
    co_return co_await dispatch(op, task, links, parsed);
}

TaskEvent TaskEvent::progress(const Json& value) { return {Kind::progress, compactJson(value), {}}; }

TaskEvent TaskEvent::finished(const Json& value, std::vector<std::uint8_t> bytes) {
    return {Kind::finished, compactJson(value), std::move(bytes)};
}

TaskEvent TaskEvent::failed(std::string text) { return {Kind::failed, std::move(text), {}}; }

Task::Task(CancelFlag cancel, std::shared_ptr<std::mutex> reporting, TaskReporter reporter)
    : cancel_(std::move(cancel)), reporting_(std::move(reporting)), reporter_(reporter) {}

void Task::progress(const Json& counters, bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && lastProgress_ && now - *lastProgress_ < std::chrono::milliseconds(200)) return;
    lastProgress_ = now;
    report(counters);
}

void Task::progress(std::uint64_t files, std::uint64_t bytes, std::string_view path, bool force) {
    progress(Json{{"bytes", bytes}, {"files", files}, {"path", path}}, force);
}

void Task::report(const Json& value) {
    std::lock_guard lock(*reporting_);
    reporter_.report(TaskEvent::progress(value));
}

void Task::check() const {
    if (cancel_->load()) throw TaskFailure("cancelled");
}

void spawn(DeviceIdentifier udid, std::string request, std::uint64_t taskId, CancelFlag cancel,
           TaskReporter reporter) {
    runTask([&](Task& task) { return run(udid, request, task); }, taskId, std::move(cancel), reporter);
}

void runTask(const TaskBody& body, std::uint64_t taskId, CancelFlag cancel, TaskReporter reporter) {
    auto reporting = std::make_shared<std::mutex>();
    // An internal fault anywhere in the run leaves this failure standing.
    TaskEvent final = TaskEvent::failed("the bridge failed while serving the request");
    std::optional<asio::io_context> runtime;
    try {
        runtime.emplace(1);
    } catch (const std::exception& e) {
        final = TaskEvent::failed(std::string("runtime: ") + e.what());
    }
    if (runtime) {
        try {
            Task task(cancel, reporting, reporter);
            asio::co_spawn(
                *runtime,
                [&]() -> quellink::Awaitable<void> {
                    try {
                        Reply reply = co_await body(task);
                        final = TaskEvent::finished(reply.value, std::move(reply.bytes));
                    } catch (const TaskFailure& failure) {
                        final = TaskEvent::failed(failure.what());
                    }
                },
                asio::detached);
            runtime->run();
        } catch (...) {
            final = TaskEvent::failed("the bridge failed while serving the request");
        }
        runtime.reset();
    }
    running().remove(taskId, cancel);
    std::lock_guard lock(*reporting);
    reporter.report(final);
}

}  // namespace tolvane::bridge::files
