#include "RequestHandlers.h"

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "RequestFrame.h"

namespace tolvane::bridge {

namespace requests {

quellink::Awaitable<void> handleWith(std::shared_ptr<const session::Tunnel> connection, Callbacks callbacks,
                                     std::uint64_t id, std::string request) {
    std::optional<Served> answer;
    std::string failure;
    try {
        if (!connection) throw StepFailure("not connected yet (no link): try again once the mirror is live");
        answer = co_await serve(request, *connection);
    } catch (...) {
        // Exactly one answer, whatever a handler lets through; a
        // cancellation (the session ending) goes on up and answers nothing.
        failure = asStepFailure(std::current_exception()).text();
    }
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
