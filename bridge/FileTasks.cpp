#include "FileTasks.h"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::bridge::files {

using Json = nlohmann::json;

namespace {

std::string compactJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct FileReply {
    Json value;
    std::vector<std::uint8_t> bytes;
};

// The common start of every file task: the request read, then the
// operation it names. No operation is served by this build yet.
quellink::Awaitable<FileReply> runFileTask(const std::string& udid, const std::string& request, Task& task) {
    (void)udid;
    Json parsed;
    try {
        parsed = Json::parse(request);
    } catch (const Json::parse_error& e) {
        throw TaskFailure(std::string("bad request: ") + e.what());
    }
    task.check();
    std::string op;
    if (parsed.is_object())
        if (auto member = parsed.find("op"); member != parsed.end() && member->is_string()) op = *member;
    throw TaskFailure("the bridge doesn't serve \"" + op + "\" yet");
    co_return FileReply{};
}

}  // namespace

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
    std::lock_guard lock(*reporting_);
    reporter_.report(TaskEvent::progress(counters));
}

void Task::check() const {
    if (cancel_->load()) throw TaskFailure("cancelled");
}

void spawn(std::string udid, std::string request, std::uint64_t taskId, CancelFlag cancel, TaskReporter reporter) {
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
                        FileReply reply = co_await runFileTask(udid, request, task);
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
