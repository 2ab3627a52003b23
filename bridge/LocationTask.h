#pragma once
// The simulated location of a session's device. One long-lived task per
// connection holds the device's location-simulation channel of the
// instruments server: a set opens the connection and keeps it, re-sending
// the position every few seconds (the device drops a simulated location
// whose connection closes); a clear stops the simulation and closes it.
// The last position that the device took is kept in the session's
// remembered-location cell, which outlives the connection, and a new
// connection's task puts it back at once.
//
// The session routes "set_location" and "clear_location" here: it checks a
// request with `target` and answers a refusal itself, and hands the rest to
// the connection's task, which answers each in order through the reply
// callback ({} or {"error": text}) and reports what goes wrong with nobody
// waiting as log events ("location simulation: …").
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include "AttemptContext.h"
#include "Callbacks.h"
#include "TaskHandle.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::session {
struct Tunnel;
}

namespace tolvane::bridge::location {

// What a location request asks: a position (latitude, longitude), or
// clearing (nothing).
struct Target {
    std::optional<std::pair<double, double>> position;
    bool operator==(const Target&) const = default;
};

// "set_location" or "clear_location", exactly.
bool isRequest(const nlohmann::json& request);
// The target of a location request. Throws StepFailure: "missing
// 'latitude'", "missing 'longitude'" (members that aren't JSON numbers),
// "(<latitude>, <longitude>) isn't a latitude and longitude" beyond ±90 and
// ±180 (the numbers in their shortest plain decimal form), "not a location
// request".
Target target(const nlohmann::json& request);

// How long the task waits: the device's pace by default.
struct Timings {
    // Between re-sends of a held position.
    std::chrono::steady_clock::duration refresh = std::chrono::seconds(5);
    // For one set or clear, the device's reply included.
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(10);
    // Before putting the remembered position back after a failure.
    std::chrono::steady_clock::duration retry = std::chrono::seconds(1);
};

// The location task of one connection; dropping the handle ends the task
// at once (its connection closes, nothing is sent).
class LocationHandle {
public:
    // Starts the task on the session's runtime with its own copy of the
    // connection; it puts back a remembered position at once. Call it on the
    // session's thread.
    static LocationHandle start(asio::any_io_executor executor, const session::Tunnel& connection,
                                const Callbacks& callbacks, session::LocationMemory memory, Timings timings = {});
    // Queues a request for the task, which answers it in its turn; never waits.
    void request(std::uint64_t id, Target target);

    LocationHandle(LocationHandle&&) noexcept = default;
    LocationHandle& operator=(LocationHandle&&) noexcept = default;
    ~LocationHandle();

    struct Queue;

private:
    LocationHandle(std::shared_ptr<Queue> queue, TaskHandle task);
    std::shared_ptr<Queue> queue_;
    TaskHandle task_;
};

// Answers one location request: {} or {"error": text}.
void answer(const Callbacks& callbacks, std::uint64_t id, const std::optional<std::string>& failure);

// Runs one set or clear within `deadline`: nothing on success (the reply's
// content isn't read), else "<label>: the device didn't answer" or
// "<label>: " and the library error's diagnostic form.
quellink::Awaitable<std::optional<std::string>> timed(const char* label, quellink::Awaitable<void> operation,
                                                      std::chrono::steady_clock::duration deadline);

}  // namespace tolvane::bridge::location
