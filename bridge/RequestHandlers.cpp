#include "RequestHandlers.h"

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "RequestFrame.h"

namespace tolvane::bridge {

namespace requests {

namespace {

// What the request's handler served; none when it failed, and then
// `failure` has the failure's text.
quellink::Awaitable<std::optional<Served>> served(const std::string& request, const session::Tunnel* connection,
                                                  std::string& failure) {
    try {
        if (!connection) throw StepFailure("not connected yet (no link): try again once the mirror is live");
        co_return co_await serve(request, *connection);
    } catch (...) {
        // Exactly one answer, whatever a handler lets through; a
        // cancellation (the session ending) goes on up and answers nothing.
        failure = asStepFailure(std::current_exception()).text();
        co_return std::nullopt;
    }
}

}  // namespace

quellink::Awaitable<void> handleWith(std::shared_ptr<const session::Tunnel> connection, Callbacks callbacks,
                                     std::uint64_t id, std::string request) {
    std::string failure;
    const std::optional<Served> answer = co_await served(request, connection.get(), failure);
    if (answer) {
        callbacks.reply(id, true, answer->json, answer->bytes);
        co_return;
    }
    callbacks.reply(id, false, failureJson(failure));
}

}  // namespace requests

FeedTasks& FeedTasks::operator=(FeedTasks&& other) noexcept {
    if (this != &other) {
        end();
        enders_ = std::move(other.enders_);
    }
    return *this;
}

FeedTasks::~FeedTasks() { end(); }

void FeedTasks::end() {
    auto enders = std::move(enders_);
    enders_.clear();
    for (auto& ender : enders)
        if (ender) ender();
}

}  // namespace tolvane::bridge
