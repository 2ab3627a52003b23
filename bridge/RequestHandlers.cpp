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

// The foreground-app readings come with the request handling work; until
// then the feed reports nothing.
FeedTasks AppFeed::start(const session::Tunnel&, const Callbacks&) { return FeedTasks(); }

namespace location {

bool isRequest(const nlohmann::json& request) {
    const std::string op = requests::opOf(request);
    return op == "set_location" || op == "clear_location";
}

Target target(const nlohmann::json& request) {
    const std::string op = requests::opOf(request);
    if (op == "clear_location") return Target{};
    if (op != "set_location") throw StepFailure("not a location request");
    std::optional<double> latitude = requestNumber(request, "latitude");
    if (!latitude) throw StepFailure("missing 'latitude'");
    std::optional<double> longitude = requestNumber(request, "longitude");
    if (!longitude) throw StepFailure("missing 'longitude'");
    if (!(std::fabs(*latitude) <= 90) || !(std::fabs(*longitude) <= 180))
        throw StepFailure(fmt::format("({}, {}) isn't a latitude and longitude", *latitude, *longitude));
    return Target{std::pair(*latitude, *longitude)};
}

struct LocationHandle::State {
    Callbacks callbacks;
    session::LocationMemory memory;
};

LocationHandle::LocationHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
LocationHandle::~LocationHandle() = default;

LocationHandle LocationHandle::start(const session::Tunnel&, const Callbacks& callbacks, session::LocationMemory memory) {
    return LocationHandle(std::make_shared<State>(State{callbacks, std::move(memory)}));
}

void LocationHandle::request(std::uint64_t id, Target) {
    // The device's location simulation comes with the request handling work.
    state_->callbacks.reply(id, false, failureJson("simulated locations aren't served by this bridge yet"));
}

}  // namespace location

}  // namespace tolvane::bridge
