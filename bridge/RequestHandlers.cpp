#include "RequestHandlers.h"

#include <cmath>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "RequestFrame.h"

namespace tolvane::bridge {

namespace {

std::optional<double> requestNumber(const nlohmann::json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

}  // namespace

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

// The pose and foreground-app readings come with the request handling work;
// until then the feeds report nothing.
FeedTasks PoseFeed::start(const session::Tunnel&, const Callbacks&) { return FeedTasks(); }

namespace crown {

bool isRequest(const nlohmann::json& request) { return requests::opOf(request) == "crown"; }

std::vector<Command> events(const nlohmann::json& request) {
    std::optional<double> delta = request.is_object() ? requestNumber(request, "delta") : std::nullopt;
    if (!delta || !std::isfinite(*delta) || *delta == 0 || std::fabs(*delta) > 10000)
        throw StepFailure("crown needs a delta: a non-zero number up to 10000");
    char axis = 'y';
    if (auto found = request.find("axis"); found != request.end()) {
        if (!found->is_string() || found->get<std::string>().size() != 1) throw StepFailure("axis is x, y or z");
        axis = found->get<std::string>()[0];
        if (axis != 'x' && axis != 'y' && axis != 'z') throw StepFailure("axis is x, y or z");
    }
    auto step = static_cast<std::int32_t>(std::lround(*delta));
    command::Scroll turn{0, 0, 0, 2};
    (axis == 'x' ? turn.x : axis == 'y' ? turn.y : turn.z) = step;
    return {command::Scroll{0, 0, 0, 1}, turn, command::Scroll{0, 0, 0, 4}};
}

}  // namespace crown

namespace pose {

bool isRequest(const nlohmann::json& request) { return requests::opOf(request) == "set_pose"; }

std::vector<std::vector<std::uint8_t>> events(const nlohmann::json&) {
    // The pose controls' reports come with the request handling work.
    throw StepFailure("set_pose isn't served by this bridge yet");
}

}  // namespace pose

}  // namespace tolvane::bridge
