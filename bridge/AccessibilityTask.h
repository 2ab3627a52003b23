#pragma once
// The accessibility task of a device session: it keeps the conversation
// with the device's remote accessibility service, asks for the screen's
// element tree, presses elements, and answers the session's "ax_tree" and
// "ax_press" requests, each exactly once. It runs on the session's thread;
// only tree dumps are read on a worker thread. When the service stops
// answering it restarts the device's accessibility daemon once (never
// twice within five minutes for one connection of the session).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include "AccessibilityAnswers.h"
#include "TaskHandle.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::ax {

// A request handed to the accessibility task.
struct Request {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> newerThan;
    // How long a tree request may wait: at most 60 s.
    std::chrono::milliseconds wait{0};
    bool refresh = false;
    // (pid, object ID) of the element an "ax_press" presses.
    std::optional<std::pair<std::int64_t, std::uint64_t>> press;
};

// Makes a new connection to the service on every call; throws StepFailure.
using ConnectFunction = std::shared_ptr<std::function<quellink::Awaitable<quellink::OwnedStream>()>>;
// Restarts the device's accessibility daemon: the success text, or throws
// StepFailure with the failure text.
using RestartFunction = std::shared_ptr<std::function<quellink::Awaitable<std::string>()>>;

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

// "ax_tree" or "ax_press".
bool isRequest(const nlohmann::json& request);

inline constexpr const char* notAnswering = "the device's accessibility service isn't answering";
inline constexpr const char* notAnsweringRestarted =
    "the device's accessibility service isn't answering, even restarted: restart the device to bring it back";

// How long the conversation waits for each thing; tests shorten them.
struct Timings {
    Clock::duration silence = std::chrono::seconds(8);   // for the device's first message
    Clock::duration pressWait = std::chrono::seconds(3);
    Clock::duration goodbye = std::chrono::seconds(15);
    Clock::duration linger = std::chrono::seconds(30);   // answering after giving up
    Clock::duration tick = std::chrono::milliseconds(50);
    Clock::duration firstTree = std::chrono::seconds(10);  // least wait while no tree came
    Clock::duration building = std::chrono::seconds(4);
    Clock::duration asked = std::chrono::seconds(30);
};

struct AxHandle {
    std::shared_ptr<RequestChannel> requests;
    TaskHandle task;
    Pending pending;
    ReplyFunction reply;

    AxHandle() = default;
    AxHandle(AxHandle&&) noexcept = default;
    AxHandle& operator=(AxHandle&&) noexcept = default;
    // Ends the task and answers what is still pending: the connection to
    // the device ended.
    ~AxHandle();

    bool finished() const { return task.finished(); }
    bool isRunning() const { return !task.finished(); }
    // Hands a request to the task (or answers a malformed "ax_press", or
    // one that finds the task gone, at once, through `replyNow`).
    void request(std::uint64_t id, const nlohmann::json& request, const ReplyFunction& replyNow);
    // Closes the request channel: the task ends once it has seen that.
    void close();
};

// The task body: connections to the service (one restart at most) until
// the request channel closes or a connection ends for good.
quellink::Awaitable<void> run(std::chrono::milliseconds idle, ConnectFunction connect,
                              std::shared_ptr<RequestChannel> requests, ReplyFunction reply, LogFunction log,
                              Pending pending, std::optional<Restarter> restarter, Timings timings = {});

// One connection; why it ended (empty when the request channel closed).
quellink::Awaitable<std::string> serve(ConnectFunction connect, Service& service,
                                       std::shared_ptr<RequestChannel> requests, LogFunction log,
                                       const Timings& timings = {});

}  // namespace tolvane::bridge::ax
