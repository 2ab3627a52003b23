#pragma once
// What a session uses of the accessibility task: its handle, its requests
// and its restarter. The task speaks the device's remote accessibility
// service, which comes with the accessibility work; until then it answers
// every request it gets with the reason it can't serve it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include "protocols/quellink/Async.h"
#include "TaskHandle.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::ax {

// A request handed to the accessibility task.
struct Request {
    std::uint64_t id = 0;
    std::string op;  // "ax_tree" or "ax_press"
    std::optional<std::uint64_t> newerThan;
    std::uint64_t waitMs = 0;  // at most 60000
    bool refresh = false;
    std::optional<std::int64_t> pid;
    std::optional<std::string> object;
};

// Makes a new connection to the service on every call; throws StepFailure.
using ConnectFunction = std::shared_ptr<std::function<quellink::Awaitable<quellink::OwnedStream>()>>;
// Restarts the device's accessibility daemon: the success text, or throws
// StepFailure with the failure text.
using RestartFunction = std::shared_ptr<std::function<quellink::Awaitable<std::string>()>>;
using LogFunction = std::shared_ptr<std::function<void(const std::string&)>>;
using ReplyFunction =
    std::shared_ptr<std::function<void(std::uint64_t, bool, const std::string&, const std::vector<std::uint8_t>&)>>;
using Pending = std::shared_ptr<std::vector<std::uint64_t>>;

struct Restarter {
    RestartFunction restart;
    std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> lastRestart =
        std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    // None yet, or 300 seconds or more since the last.
    bool due(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
};

// The request channel of the task: handing a request never waits.
class RequestChannel;
std::shared_ptr<RequestChannel> makeRequestChannel(asio::any_io_executor executor);

struct AxHandle {
    std::shared_ptr<RequestChannel> requests;
    // Tells whether the task has finished, and ends it.
    TaskHandle task;
    Pending pending;
    LogFunction log;

    bool finished() const { return task.finished(); }
    // Hands a request to the task (or answers a malformed "ax_press" at once).
    void request(std::uint64_t id, const nlohmann::json& request, const ReplyFunction& reply);
    // Closes the request channel: the task ends once it has seen that.
    void close();
};

// The accessibility task body; ends when its channel is closed.
quellink::Awaitable<void> run(ConnectFunction connect, std::shared_ptr<RequestChannel> requests, LogFunction log,
                              ReplyFunction reply, Pending pending, Restarter restarter);

}  // namespace tolvane::bridge::ax
