#include "LocationTask.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <exception>

#include <nlohmann/json.hpp>

#include "ConnectionAttempt.h"
#include "InstrumentsRequests.h"
#include "RequestFrame.h"
#include "StepFailure.h"
#include "protocols/dtx/LocationSimulation.h"
#include "protocols/dtx/RemoteServer.h"

namespace tolvane::bridge::location {

namespace {

using namespace asio::experimental::awaitable_operators;

std::optional<double> coordinate(const nlohmann::json& request, const char* key) {
    const auto found = request.find(key);
    if (found == request.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// The fewest digits that read back as the same double, never with an
// exponent: 91, -200.5, 0.0000001.
std::string plainDecimal(double value) {
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "nan";
    return std::string(buffer, end);
}

struct Queued {
    std::uint64_t id = 0;
    Target target;
};

}  // namespace

// What the session hands the task: the requests in order, and whether the
// handle is gone. Only the session's thread touches it.
struct LocationHandle::Queue {
    explicit Queue(asio::any_io_executor executor) : arrived(std::move(executor)) {}
    std::deque<Queued> requests;
    bool closed = false;
    quellink::dtx::Notification arrived;
};

namespace {

// Returns once a request waits or the handle is gone; takes nothing, so
// losing a race to a timer loses no request.
quellink::Awaitable<void> requestWaiting(LocationHandle::Queue& queue) {
    while (queue.requests.empty() && !queue.closed) co_await queue.arrived.wait();
}

// The oldest waiting request, if any.
std::optional<Queued> takeWaiting(LocationHandle::Queue& queue) {
    if (queue.requests.empty()) return std::nullopt;
    Queued next = std::move(queue.requests.front());
    queue.requests.pop_front();
    return next;
}

// The task's state across its steps.
class Task {
public:
    Task(session::Tunnel connection, Callbacks callbacks, session::LocationMemory memory,
         std::shared_ptr<LocationHandle::Queue> queue, Timings timings)
        : connection_(std::move(connection)),
          callbacks_(std::move(callbacks)),
          memory_(std::move(memory)),
          queue_(std::move(queue)),
          timings_(timings) {}

    quellink::Awaitable<void> serve();

private:
    struct Held {
        quellink::dtx::RemoteServerClient client;
        std::optional<quellink::dtx::LocationSimulationClient> simulation;
    };

    // An answer to the current request when one is owed, else a log event
    // of `logged` (the same text unless told otherwise).
    void report(const std::string& text, const std::optional<std::string>& logged = std::nullopt) {
        if (owed_) {
            answer(callbacks_, *owed_, text);
            owed_.reset();
        } else {
            callbacks_.log(logged ? *logged : text);
        }
    }

    // A request from the engine becomes current; a clear forgets the
    // remembered position at once, whatever the device then says.
    void take(const Queued& request) {
        owed_ = request.id;
        failures_ = 0;
        position_ = request.target.position;
        if (!position_) memory_->reset();
    }

    // Opens the instruments connection and its location channel; nothing
    // when that failed (reported and counted).
    quellink::Awaitable<std::unique_ptr<Held>> open();
    // Sends the current position on the held channel, answering an owed
    // request; false when it failed (reported, logged and counted).
    quellink::Awaitable<bool> set(Held& held);
    // Stops the simulation on the held channel and answers an owed request;
    // a failure is neither counted nor logged.
    quellink::Awaitable<void> clear(Held& held);
    // Keeps the position while nothing else happens, re-sending it; returns
    // when the connection should close (false: the queue closed).
    quellink::Awaitable<bool> hold(Held& held);

    session::Tunnel connection_;
    Callbacks callbacks_;
    session::LocationMemory memory_;
    std::shared_ptr<LocationHandle::Queue> queue_;
    Timings timings_;
    std::optional<std::uint64_t> owed_;
    std::optional<std::pair<double, double>> position_;
    int failures_ = 0;
};

quellink::Awaitable<std::unique_ptr<Task::Held>> Task::open() {
    std::optional<quellink::dtx::RemoteServerClient> client;
    try {
        client.emplace(co_await requests::instruments(connection_));
    } catch (const StepFailure& failure) {
        report(failure.text(), "location simulation: " + failure.text());
        ++failures_;
        co_return nullptr;
    }
    auto held = std::unique_ptr<Held>(new Held{std::move(*client), std::nullopt});
    std::exception_ptr refused;
    try {
        held->simulation.emplace(co_await quellink::dtx::LocationSimulationClient::create(held->client));
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        report("location simulation: " + libraryDiagnostic(refused));
        ++failures_;
        co_return nullptr;
    }
    co_return held;
}

quellink::Awaitable<bool> Task::set(Held& held) {
    const auto [latitude, longitude] = *position_;
    std::optional<std::string> failed =
        co_await timed("set location", held.simulation->set(latitude, longitude), timings_.deadline);
    if (owed_) {
        if (!failed) *memory_ = position_;
        answer(callbacks_, *owed_, failed);
        owed_.reset();
    }
    if (failed) {
        callbacks_.log("location simulation: " + *failed);
        ++failures_;
        co_return false;
    }
    failures_ = 0;
    co_return true;
}

quellink::Awaitable<void> Task::clear(Held& held) {
    std::optional<std::string> failed = co_await timed("clear location", held.simulation->clear(), timings_.deadline);
    if (owed_) answer(callbacks_, *owed_, failed);
    owed_.reset();
}

quellink::Awaitable<bool> Task::hold(Held& held) {
    for (;;) {
        co_await (requestWaiting(*queue_) || quellink::sleepFor(timings_.refresh));
        // A request that came with the timer goes first.
        if (std::optional<Queued> request = takeWaiting(*queue_)) {
            take(*request);
            if (!position_) {
                co_await clear(held);
                co_return true;
            }
        } else if (queue_->closed) {
            co_return false;
        }
        // The timer re-sends the current position with no answer owed.
        if (!co_await set(held)) co_return true;
    }
}

quellink::Awaitable<void> Task::serve() {
    for (;;) {
        if (memory_->has_value() && failures_ < 2) {
            // Puts back the last position the device took: at once when the
            // task starts, a moment later after a failure.
            if (failures_ == 1) co_await quellink::sleepFor(timings_.retry);
            position_ = *memory_;
            owed_.reset();
        } else {
            co_await requestWaiting(*queue_);
            std::optional<Queued> request = takeWaiting(*queue_);
            if (!request) co_return;
            take(*request);
        }

        std::unique_ptr<Held> held = co_await open();
        if (!held) continue;
        if (!position_) {
            co_await clear(*held);
            continue;
        }
        if (!co_await set(*held)) continue;
        if (!co_await hold(*held)) co_return;
    }
}

quellink::Awaitable<void> runTask(std::unique_ptr<Task> task) { co_await task->serve(); }

}  // namespace

bool isRequest(const nlohmann::json& request) {
    const std::string op = requests::opOf(request);
    return op == "set_location" || op == "clear_location";
}

Target target(const nlohmann::json& request) {
    const std::string op = requests::opOf(request);
    if (op == "clear_location") return Target{};
    if (op != "set_location") throw StepFailure("not a location request");
    std::optional<double> latitude = coordinate(request, "latitude");
    if (!latitude) throw StepFailure("missing 'latitude'");
    std::optional<double> longitude = coordinate(request, "longitude");
    if (!longitude) throw StepFailure("missing 'longitude'");
    if (!(std::fabs(*latitude) <= 90) || !(std::fabs(*longitude) <= 180))
        throw StepFailure("(" + plainDecimal(*latitude) + ", " + plainDecimal(*longitude) +
                          ") isn't a latitude and longitude");
    return Target{std::pair(*latitude, *longitude)};
}

LocationHandle::LocationHandle(std::shared_ptr<Queue> queue, TaskHandle task)
    : queue_(std::move(queue)), task_(std::move(task)) {}

LocationHandle::~LocationHandle() {
    if (!queue_) return;
    queue_->closed = true;
    task_.end();
}

LocationHandle LocationHandle::start(asio::any_io_executor executor, const session::Tunnel& connection,
                                     const Callbacks& callbacks, session::LocationMemory memory, Timings timings) {
    auto queue = std::make_shared<Queue>(executor);
    if (!memory) memory = std::make_shared<std::optional<std::pair<double, double>>>();
    auto task = std::make_unique<Task>(connection, callbacks, std::move(memory), queue, timings);
    return LocationHandle(queue, TaskHandle::spawn(executor, runTask(std::move(task))));
}

void LocationHandle::request(std::uint64_t id, Target target) {
    queue_->requests.push_back(Queued{id, std::move(target)});
    queue_->arrived.signal();
}

void answer(const Callbacks& callbacks, std::uint64_t id, const std::optional<std::string>& failure) {
    if (failure)
        callbacks.reply(id, false, failureJson(*failure));
    else
        callbacks.reply(id, true, "{}");
}

quellink::Awaitable<std::optional<std::string>> timed(const char* label, quellink::Awaitable<void> operation,
                                                      std::chrono::steady_clock::duration deadline) {
    std::exception_ptr failure;
    bool inTime = false;
    try {
        inTime = co_await quellink::withTimeout(std::move(operation), deadline);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return std::string(label) + ": " + libraryDiagnostic(failure);
    if (!inTime) co_return std::string(label) + ": the device didn't answer";
    co_return std::nullopt;
}

}  // namespace tolvane::bridge::location
