#pragma once
// What a session uses of the request handlers: the task that answers one
// request, the daemon restart, and the handle of a feed's tasks (the feeds
// and the session's own requests are in PoseFeed.h, AppFeed.h,
// CrownAndPose.h and LocationTask.h).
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

}  // namespace tolvane::bridge
