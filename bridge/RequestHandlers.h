#pragma once
// What a session uses of the request handlers, the location task and the
// foreground-app feed (the pose feed and the pose and crown requests are in
// PoseFeed.h and CrownAndPose.h). The location task and the app feed are
// served by the device's services, which come with the request handling
// work; until then a location request is answered with {"error": …}, the
// feed sends nothing, and the plain rules (which requests are location
// requests and their targets) are whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "AttemptContext.h"
#include "ScreenStream.h"

namespace tolvane::bridge {

class Callbacks;

namespace requests {

// Serves one request text (RequestFrame.h) and answers it exactly once
// through the reply callback: ok with the answer's JSON and payload, or
// {"error": text}. Takes copies: it runs as a task of its own that the
// attempt's end does not end.
quellink::Awaitable<void> handleWith(std::shared_ptr<const session::Tunnel> connection, Callbacks callbacks,
                                     std::uint64_t id, std::string request);
// Ends the device's processes of that name and gives their ids (possibly
// none); throws StepFailure.
quellink::Awaitable<std::vector<std::int64_t>> restartDaemon(const session::Tunnel& connection, const std::string& name);

}  // namespace requests

// A feed's tasks; dropping the handle ends them.
class FeedTasks {
public:
    FeedTasks() = default;
    explicit FeedTasks(std::vector<std::function<void()>> enders) : enders_(std::move(enders)) {}
    FeedTasks(FeedTasks&&) noexcept = default;
    FeedTasks& operator=(FeedTasks&&) noexcept;
    ~FeedTasks();
    void end();

private:
    std::vector<std::function<void()>> enders_;
};

struct AppFeed {
    // Starts the foreground-app feed, which sends events of kind 10.
    static FeedTasks start(const session::Tunnel& connection, const Callbacks& callbacks);
};

namespace location {

// What a location request asks: a position (latitude, longitude), or
// clearing (nothing).
struct Target {
    std::optional<std::pair<double, double>> position;
    bool operator==(const Target&) const = default;
};

bool isRequest(const nlohmann::json& request);
// The target of a location request; throws StepFailure with the text.
Target target(const nlohmann::json& request);

// The location task; dropping the handle ends it.
class LocationHandle {
public:
    static LocationHandle start(const session::Tunnel& connection, const Callbacks& callbacks, session::LocationMemory memory);
    // Hands a request to the task, which answers it through the reply callback.
    void request(std::uint64_t id, Target target);

    LocationHandle(LocationHandle&&) noexcept = default;
    LocationHandle& operator=(LocationHandle&&) noexcept = default;
    ~LocationHandle();

private:
    struct State;
    explicit LocationHandle(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace location

}  // namespace tolvane::bridge
