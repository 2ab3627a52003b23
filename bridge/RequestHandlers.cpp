#include "RequestHandlers.h"

#include <cmath>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "InstrumentsRequests.h"
#include "PasteboardRequests.h"

namespace tolvane::bridge {

namespace {

std::optional<std::string> requestOp(const nlohmann::json& request) {
    if (!request.is_object()) return std::nullopt;
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) return std::nullopt;
    return op->get<std::string>();
}

std::optional<double> requestNumber(const nlohmann::json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

}  // namespace

namespace requests {

namespace {

// The requests served so far; the others are answered as not served yet.
quellink::Awaitable<std::optional<nlohmann::json>> served(const session::Tunnel& connection, const std::string& op,
                                                          const nlohmann::json& request) {
    if (op == "processes") co_return co_await processes(connection);
    if (op == "process") co_return co_await process(connection, request);
    if (op == "get_pasteboard") co_return co_await getPasteboard(connection);
    if (op == "set_pasteboard") co_return co_await setPasteboard(connection, request);
    co_return std::nullopt;
}

}  // namespace

quellink::Awaitable<void> handleWith(std::shared_ptr<const session::Tunnel> connection, Callbacks callbacks,
                                     std::uint64_t id, nlohmann::json request) {
    std::optional<std::string> op = requestOp(request);
    std::optional<nlohmann::json> answer;
    std::optional<std::string> failure;
    if (op && connection) {
        try {
            answer = co_await served(*connection, *op, request);
        } catch (const StepFailure& step) {
            failure = step.text();
        }
    }
    if (answer) {
        callbacks.reply(id, true, answer->dump());
        co_return;
    }
    if (!failure)
        failure = op ? "the op \"" + *op + "\" isn't served by this bridge yet" : "the request has no \"op\"";
    callbacks.reply(id, false, failureJson(*failure));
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
FeedTasks AppFeed::start(const session::Tunnel&, const Callbacks&) { return FeedTasks(); }

namespace location {

bool isRequest(const nlohmann::json& request) {
    std::optional<std::string> op = requestOp(request);
    return op == "set_location" || op == "clear_location";
}

Target target(const nlohmann::json& request) {
    std::optional<std::string> op = requestOp(request);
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

namespace crown {

bool isRequest(const nlohmann::json& request) { return requestOp(request) == "crown"; }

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

bool isRequest(const nlohmann::json& request) { return requestOp(request) == "set_pose"; }

std::vector<std::vector<std::uint8_t>> events(const nlohmann::json&) {
    // The pose controls' reports come with the request handling work.
    throw StepFailure("set_pose isn't served by this bridge yet");
}

}  // namespace pose

}  // namespace tolvane::bridge
