/*
 * Serves a live connection from a single loop: each pass takes one ready item from the stop
 * signal, the commands, the display reports or the one-second ticker and runs its handler to the
 * end before taking the next. A handler returns nothing to carry on, or an AttemptEnd that ends
 * the loop. What must outlast a pass sits in LiveState, whose media and HID services are replaced
 * in place when the stream restarts. Long device calls are mostly raced against the stop signal,
 * and stopTogether() winds down the stream and the accessibility task.
 */
#include "LiveSession.h"

#include <algorithm>
#include <array>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "AccessibilityStart.h"
#include "protocols/quellink/QuellinkError.h"
#include "Callbacks.h"
#include "CrownAndPose.h"
#include "FailureVocabulary.h"
#include "RequestFrame.h"
#include "SessionRunner.h"
#include "StreamStart.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::bridge::session {

// Doubled braces in the format come out as single ones: (120, 16, 3, 0, 900) gives
// {"frames":120,"idle_ms":16,"late_ms":3,"lost":0,"packets":900}.
std::string statisticsJson(std::uint64_t frames, std::uint64_t idleMs, std::uint64_t lateMs, std::uint64_t lost,
                           std::uint64_t packets) {
    // The keys in this order, which is also their byte order.
    return fmt::format(R"({{"frames":{},"idle_ms":{},"late_ms":{},"lost":{},"packets":{}}})", frames, idleMs, lateMs,
                       lost, packets);
}

// Entries are appended in time order, so pruning from the front is enough. An entry exactly 60
// seconds old is dropped: takeovers at 0 s and 59 s give true for the second, at 0 s and 60 s
// false.
bool TakeoverHistory::taken(std::chrono::steady_clock::time_point now) {
    while (!times_.empty() && now - times_.front() >= std::chrono::seconds(60)) times_.pop_front();
    // Must be read before `now` is recorded, or the answer would be true every time.
    bool again = !times_.empty();
    times_.push_back(now);
    return again;
}

// The follow flag only ever switches on, and does so before the event step, so the report that
// reveals a folding device is itself passed on. Until then no report becomes an event.
DisplayFollower::Seen DisplayFollower::report(const nlohmann::json& report, const displays::Shown& streamed) {
    Seen seen;
    std::optional<displays::Shown> shown = displays::shown(report);
    if (!followPanels_ && shown && (shown->candidates > 1 || shown->displayId != 1)) {
        followPanels_ = true;
        seen.log = "displays: " + displays::summary(report) + "; the device folds: following its panels";
    }
    std::string text = report.dump();
    // Compares the serialised text with the last one sent, so a repeated report raises no second
    // event. The event takes its copy before the text is moved away.
    if (followPanels_ && text != lastReport_) {
        seen.event = text;
        lastReport_ = std::move(text);
    }
    // Runs for every report, including one that shows no display, because settling depends on
    // consecutive reports.
    if (settle_.update(streamed.displayId, shown)) seen.moveTo = shown;
    return seen;
}

std::string movedText(const displays::Shown& from, std::int64_t to, const std::string& summary) {
    return "the interface moved from display " + displays::displayText(from.displayId, from.name) + " to " +
           std::to_string(to) + " (" + summary + "); mirroring that one";
}

namespace {

using LoopClock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

constexpr auto tickPeriod = std::chrono::seconds(1);

// Truncates to whole milliseconds and turns a negative duration into 0, which would otherwise wrap
// to a huge unsigned number: 1999 µs gives 1, -5 ms gives 0.
template <class Rep, class Period>
std::uint64_t wholeMilliseconds(std::chrono::duration<Rep, Period> duration) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Why a handler ends the loop, when it does.
using LoopEnding = std::optional<AttemptEnd>;

// Holds only references into the LiveState plus a random generator, so the state must outlive the
// loop.
class LiveLoop {
public:
    explicit LiveLoop(LiveState& state) : s_(state), callbacks_(state.context.callbacks) {}

    quellink::Awaitable<AttemptEnd> run();

private:
    enum class Source { Stop, Commands, Reports, Ticker };

    quellink::Awaitable<LoopEnding> command(Command command);
    quellink::Awaitable<LoopEnding> request(std::uint64_t id, const std::string& text);
    quellink::Awaitable<LoopEnding> poseOrCrown(std::uint64_t id, const nlohmann::json& request);
    quellink::Awaitable<LoopEnding> input(const Command& command);
    quellink::Awaitable<LoopEnding> displayReport(const nlohmann::json& report);
    quellink::Awaitable<LoopEnding> tick();
    quellink::Awaitable<LoopEnding> restart(bool profileChange);

    // Applies one command: nothing, or the error text.
    quellink::Awaitable<std::optional<std::string>> apply(const Command& command);
    // `work` racing the stop signal: nothing when the stop came first.
    template <class T>
    quellink::Awaitable<std::optional<T>> orStop(quellink::Awaitable<T> work);
    quellink::Awaitable<bool> orStop(quellink::Awaitable<void> work);
    quellink::Awaitable<bool> reconnectHid();

    // The flag is read afresh on each call. The value 1 means standard; any other value, or no
    // flag at all, means high.
    bool wantsStandard() const { return s_.context.profile && s_.context.profile->load() == 1; }
    stream::Profile wantedProfile() const { return wantsStandard() ? stream::Profile::Standard : stream::Profile::High; }
    // The returned function captures `this`, so it must not be used after the loop object is gone.
    Unready unready() {
        return [this](quellink::Awaitable<void> wait, const std::string& label) {
            return session::unready(std::move(wait), label, callbacks_, s_.context.commands, s_.context.stop);
        };
    }

    LiveState& s_;
    const Callbacks& callbacks_;
    std::minstd_rand random_{std::random_device{}()};
};

// Asio's `||` waits for the first success: a failure of `work` is kept
// and rethrown, so that it doesn't wait for the stop signal.
template <class T>
quellink::Awaitable<std::optional<T>> LiveLoop::orStop(quellink::Awaitable<T> work) {
    // With the stop signal already fired, the work is dropped without having been started.
    if (s_.context.stop.fired()) co_return std::nullopt;
    std::optional<T> result;
    std::exception_ptr failure;
    auto run = [](quellink::Awaitable<T> inner, std::optional<T>& out, std::exception_ptr& failed) -> quellink::Awaitable<void> {
        try {
            out.emplace(co_await std::move(inner));
        } catch (...) {
            failed = std::current_exception();
        }
    };
    // The losing side is cancelled, and the operator resumes only when both sides have finished,
    // so `run` can't write to `result` or `failure` after this frame is gone.
    auto outcome = co_await (run(std::move(work), result, failure) || s_.context.stop.wait());
    // Index 1 is the stop signal. It is tested before `failure` because the cancelled work may
    // have stored an exception of its own, which no longer matters.
    if (outcome.index() == 1) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return std::move(result);
}

// An optional can't hold void, so the work is wrapped to yield true and passed to the template
// above. The answer is false only when the stop came first.
quellink::Awaitable<bool> LiveLoop::orStop(quellink::Awaitable<void> work) {
    auto done = [](quellink::Awaitable<void> inner) -> quellink::Awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    };
    co_return (co_await orStop(done(std::move(work)))).has_value();
}

// Turns every exception into text, so orStop(apply(…)) yields a nested optional: outer empty means
// stopped, inner empty means the command went out, and otherwise the inner value is the error.
quellink::Awaitable<std::optional<std::string>> LiveLoop::apply(const Command& command) {
    try {
        co_await s_.hid.apply(command);
        co_return std::nullopt;
    } catch (...) {
        co_return asStepFailure(std::current_exception()).text();
    }
}

// The held services are replaced only once the new ones are there. False means the stop came
// first, and callers then end the attempt as stopped.
quellink::Awaitable<bool> LiveLoop::reconnectHid() {
    std::optional<Hid> again = co_await orStop(s_.hid.reconnect(s_.tunnel));
    if (!again) co_return false;
    s_.hid = std::move(*again);
    co_return true;
}

quellink::Awaitable<AttemptEnd> LiveLoop::run() {
    for (;;) {
        // The sources in a new random order on every pass, so that none can
        // starve the others; a source that is ready is served at once.
        std::array<Source, 4> order{Source::Stop, Source::Commands, Source::Reports, Source::Ticker};
        std::shuffle(order.begin(), order.end(), random_);
        LoopEnding ending;
        bool served = false;
        for (Source source : order) {
            // A pass may serve another source before it gets to this check.
            if (source == Source::Stop && s_.context.stop.fired()) co_return AttemptEnd::stopped();
            if (source == Source::Commands) {
                if (std::optional<Command> next = s_.context.commands.tryReceive()) {
                    ending = co_await command(std::move(*next));
                    served = true;
                    break;
                }
                // Tested only after tryReceive() came back empty, so commands queued before the
                // close are still served.
                if (s_.context.commands.isClosed()) co_return AttemptEnd::stopped();
            }
            if (source == Source::Reports && s_.reports) {
                if (std::optional<nlohmann::json> report = s_.reports->tryTake()) {
                    ending = co_await displayReport(*report);
                    served = true;
                    break;
                }
                // A closed feed is dropped once it has been drained, so the wait below leaves it
                // out; the session itself goes on.
                if (s_.reports->closed()) s_.reports.reset();
            }
            if (source == Source::Ticker && LoopClock::now() >= s_.nextTick) {
                ending = co_await tick();
                served = true;
                break;
            }
        }
        if (ending) co_return std::move(*ending);
        if (served) continue;

        // Nothing is ready: wait for the first source that becomes so.
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        // The timer expires at the absolute time of the next tick, so time spent in handlers
        // doesn't push ticks back. Which wait finished is ignored, since the next pass polls the
        // sources itself.
        asio::steady_timer ticker(executor, s_.nextTick);
        if (s_.reports) {
            co_await (s_.context.stop.wait() || s_.context.commands.ready() || s_.reports->ready() ||
                      ticker.async_wait(asio::use_awaitable));
        } else {
            co_await (s_.context.stop.wait() || s_.context.commands.ready() || ticker.async_wait(asio::use_awaitable));
        }
    }
}

quellink::Awaitable<LoopEnding> LiveLoop::command(Command command) {
    if (auto* asked = std::get_if<command::Request>(&command)) co_return co_await request(asked->id, asked->json);
    if (std::holds_alternative<command::KeyFrame>(command)) {
        s_.media.requestKeyframe();
        co_return std::nullopt;
    }
    if (std::holds_alternative<command::ProfileChange>(command)) {
        // The wanted profile comes from the shared flag, not from the command, so several changes
        // in a row that end at the running profile restart nothing.
        if (wantedProfile() == s_.media.profile()) co_return std::nullopt;
        co_return co_await restart(true);
    }
    co_return co_await input(command);
}

quellink::Awaitable<LoopEnding> LiveLoop::request(std::uint64_t id, const std::string& text) {
    // Parsing without exceptions: malformed text becomes null here, while the general handler at
    // the end still receives the original text.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) parsed = nullptr;
    const std::string op = requests::opOf(parsed);

    if (op == "ax_tree" || op == "ax_press") {
        if (!s_.ax || s_.ax->finished()) {
            // Destroys the finished handle before its successor starts; emplace() alone would
            // start the new task first, as its argument is evaluated before the old value goes.
            s_.ax.reset();
            asio::any_io_executor executor = co_await asio::this_coro::executor;
            s_.ax.emplace(startAccessibility(executor, s_.tunnel, s_.restarter, callbacks_));
        }
        s_.ax->request(id, parsed, replyFunction(callbacks_));
        co_return std::nullopt;
    }
    if (pose::isRequest(parsed) || crown::isRequest(parsed)) co_return co_await poseOrCrown(id, parsed);
    // Answered after the input queued before it went out: whether the link
    // that input went through is still up. A link found gone ends the
    // attempt as the ticker would a second later.
    if (op == "link_check") {
        // The reply goes out before the attempt ends, so the asker gets an answer even when the
        // link is gone. The last argument, true, allows another attempt.
        if (s_.tunnel.link.ended() || s_.media.health().closed) {
            callbacks_.reply(id, false, failureJson(notConnectedMessage(0)));
            co_return AttemptEnd::failed("connection lost", TB_FAILURE_LINK_LOST, true);
        }
        callbacks_.reply(id, true, "{}");
        co_return std::nullopt;
    }
    if (location::isRequest(parsed)) {
        location::Target target;
        try {
            // Checked before any task is started, so a refused request, such as latitude 91, is
            // answered here and leaves the location task untouched.
            target = location::target(parsed);
        } catch (const StepFailure& refused) {
            callbacks_.reply(id, false, failureJson(refused.text()));
            co_return std::nullopt;
        }
        if (!s_.location) {
            asio::any_io_executor executor = co_await asio::this_coro::executor;
            // The task gets the remembered position from the context and, if there is one, tries
            // to put it back on the device before it takes the request queued below.
            s_.location.emplace(location::LocationHandle::start(executor, s_.tunnel, callbacks_, s_.context.location));
        }
        s_.location->request(id, std::move(target));
        co_return std::nullopt;
    }
    // Every other request runs on its own and outlives the attempt.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The handler gets a Tunnel copy of its own because it may still run when this attempt's
    // tunnel is gone. Being detached, its result and any exception are discarded, so nothing here
    // learns how it ended.
    asio::co_spawn(executor,
                   requests::handleWith(std::make_shared<const Tunnel>(s_.tunnel), callbacks_, id, text),
                   asio::detached);
    co_return std::nullopt;
}

// Sends the request's events in order and gives one reply for all of them. A wake, when the
// request needs one, comes before the first event.
quellink::Awaitable<LoopEnding> LiveLoop::poseOrCrown(std::uint64_t id, const nlohmann::json& request) {
    bool isPose = pose::isRequest(request);
    if (isPose && pose::wakes(request)) {
        const bool woken = co_await orStop(s_.hid.wakePoseControls());
        if (!woken) co_return AttemptEnd::stopped();
    }

    // All events are built before the first is sent, so a request refused as malformed sends none
    // of them.
    std::vector<Command> commands;
    try {
        if (isPose) {
            for (auto& bytes : pose::events(request))
                commands.push_back(command::Vendor{pose::controlUsagePage, pose::controlUsage, std::move(bytes)});
        } else {
            commands = crown::events(request);
        }
    } catch (const StepFailure& refused) {
        callbacks_.reply(id, false, failureJson(refused.text()));
        co_return std::nullopt;
    }

    for (const Command& each : commands) {
        std::optional<std::optional<std::string>> failed = co_await orStop(apply(each));
        if (!failed) co_return AttemptEnd::stopped();
        // Only a lost or absent service is worth a reconnection, and each event gets one repeat.
        // If the second of three events finds the link cut, HID is reconnected, the second is sent
        // again, and then the third follows.
        if (*failed && (isDisconnect(**failed) || **failed == hidNotConnected)) {
            callbacks_.log("reconnecting HID (" + **failed + ")");
            if (!co_await reconnectHid()) co_return AttemptEnd::stopped();
            failed = co_await orStop(apply(each));
            if (!failed) co_return AttemptEnd::stopped();
        }
        // Reached with the first error or with that of the repeat. The remaining events are not
        // sent, those before stay delivered, and the session carries on.
        if (*failed) {
            callbacks_.reply(id, false, failureJson(**failed));
            co_return std::nullopt;
        }
    }
    callbacks_.reply(id, true, "{}");
    co_return std::nullopt;
}

// Input has no request id, so failures are told through the error callback instead of a reply.
quellink::Awaitable<LoopEnding> LiveLoop::input(const Command& command) {
    std::optional<std::optional<std::string>> failed = co_await orStop(apply(command));
    if (!failed) co_return AttemptEnd::stopped();
    if (!*failed) co_return std::nullopt;
    // Kept as a copy because `failed` is overwritten by the repeat below.
    std::string first = **failed;
    bool disconnect = isDisconnect(first);
    if (!disconnect && first != hidNotConnected) {
        callbacks_.error(TB_FAILURE_HID, first);
        co_return std::nullopt;
    }
    // A missing service is connected again at most every 2 seconds; a touch
    // in between is dropped, and told, so that its gesture isn't taken as done.
    if (!disconnect && LoopClock::now() - s_.hid.createdAt() < std::chrono::seconds(2)) {
        callbacks_.error(TB_FAILURE_HID, first);
        co_return std::nullopt;
    }
    callbacks_.log("reconnecting HID (" + first + ")");
    if (!co_await reconnectHid()) co_return AttemptEnd::stopped();
    failed = co_await orStop(apply(command));
    if (!failed) co_return AttemptEnd::stopped();
    if (!*failed) co_return std::nullopt;
    callbacks_.error(TB_FAILURE_HID, **failed);
    // The attempt ends only when the command met a disconnect both before and after the
    // reconnection, which points to the link itself and not just the service.
    if (disconnect && isDisconnect(**failed)) co_return AttemptEnd::failed("connection lost: " + **failed, TB_FAILURE_LINK_LOST, true);
    co_return std::nullopt;
}

quellink::Awaitable<LoopEnding> LiveLoop::displayReport(const nlohmann::json& report) {
    DisplayFollower::Seen seen = s_.follower.report(report, s_.media.display());
    if (seen.log) callbacks_.log(*seen.log);
    if (seen.event) callbacks_.event(TB_EVENT_DISPLAYS, 0, *seen.event);
    if (!seen.moveTo) co_return std::nullopt;
    // Logged before the restart, which replaces the media and with it the display named as the old
    // one.
    callbacks_.log(movedText(s_.media.display(), seen.moveTo->displayId, displays::summary(report)));
    co_return co_await restart(false);
}

quellink::Awaitable<LoopEnding> LiveLoop::tick() {
    // One reading serves the whole tick. For a tick due at 10.0 s: served at 10.3 s, the next is
    // due at 11.0 s; served at 12.5 s, at 13.5 s, with the missed ones skipped.
    LoopClock::time_point now = LoopClock::now();
    // Late ticks are delayed, never bunched.
    s_.nextTick = now - s_.nextTick > tickPeriod ? now + tickPeriod : s_.nextTick + tickPeriod;

    stream::Health& health = s_.media.health();
    if (health.closed) co_return AttemptEnd::failed("connection lost", TB_FAILURE_LINK_LOST, true);

    std::uint64_t lateMs = wholeMilliseconds(health.late);
    // The loss count is signed and can't go below 0 in the event, as the cast would turn a
    // negative into a huge number.
    std::uint64_t lost = health.lost > 0 ? static_cast<std::uint64_t>(health.lost) : 0;
    std::uint64_t packets = health.packets;
    // Lateness, losses and packets count since the last tick, so they are cleared once copied. The
    // frame count and the last packet's time run on.
    health.late = {};
    health.lost = 0;
    health.packets = 0;
    LoopClock::duration idle = now - health.lastPacket;
    callbacks_.event(TB_EVENT_STREAM_STATS, static_cast<std::int64_t>(lateMs),
                     statisticsJson(health.frames, wholeMilliseconds(idle), lateMs, lost, packets));

    // Catches a changed flag even when no ProfileChange command arrived.
    if (wantedProfile() != s_.media.profile()) co_return co_await restart(true);

    // Applies only while both services are missing. The wait grows after each reconnection, 2, 4,
    // 8, 16, then 30 seconds, and falls back to 2 at the first tick that finds a service.
    if (!s_.hid.hasIndigo() && !s_.hid.hasUniversal()) {
        if (now - s_.hid.createdAt() >= s_.backoff.current()) {
            callbacks_.log("connecting HID again");
            if (!co_await reconnectHid()) co_return AttemptEnd::stopped();
            s_.backoff.doubled();
        }
    } else {
        s_.backoff.reset();
    }

    // More than 4 seconds without a packet prompts a question to the device about who owns the
    // stream, with over 3 seconds between the starts of two such queries.
    if (idle > std::chrono::seconds(4) && now - s_.lastStatusQuery > std::chrono::seconds(3)) {
        s_.lastStatusQuery = now;
        std::optional<std::string> failed;
        std::optional<stream::Owner> owner;
        // Failures are kept as text instead of thrown, so that below a failed query, a timeout and
        // a stop can be told apart.
        auto query = [&]() -> quellink::Awaitable<void> {
            try {
                owner = co_await s_.streamSteps.streamOwner(s_.media);
            } catch (const StepFailure& failure) {
                failed = failure.text();
            } catch (...) {
                failed = "server status: " + asStepFailure(std::current_exception()).text();
            }
        };
        std::optional<bool> inTime = co_await orStop(quellink::withTimeout(query(), std::chrono::seconds(5)));
        if (!inTime) co_return AttemptEnd::stopped();
        // The timeout is tested before `failed`, because cancelling the query may also have left
        // an error text. Past both checks `owner` is set and can be dereferenced.
        if (!*inTime) co_return AttemptEnd::failed("device stopped responding", TB_FAILURE_LINK_LOST, true);
        if (failed) co_return AttemptEnd::failed(*failed, TB_FAILURE_LINK_LOST, true);
        // The stream is still ours and merely quiet, so nothing is restarted.
        if (*owner == stream::Owner::Us) co_return std::nullopt;
        // Only a takeover by another client is recorded, since `&&` skips the call otherwise. The
        // first one restarts the stream; a second within 60 seconds, say at 100 s and 130 s, ends
        // the attempt with no retry.
        if (*owner == stream::Owner::Other && s_.takeovers.taken(now))
            co_return AttemptEnd::failed("Another app (such as Xcode's Device Hub) is mirroring this device", TB_FAILURE_TAKEN_OVER, false);
        callbacks_.log(std::string("stream was stopped on the device (") + stream::ownerName(*owner) + ") after " +
                       std::to_string(health.frames) + " frames; restarting");
        co_return co_await restart(false);
    }
    co_return std::nullopt;
}

// Stops the running stream first, then starts another and swaps in its media and HID services
// together. A failure ends the attempt, and its code decides whether another may follow.
quellink::Awaitable<LoopEnding> LiveLoop::restart(bool profileChange) {
    if (profileChange)
        callbacks_.log(std::string("restarting the stream in the ") + (wantsStandard() ? "standard" : "high") +
                       " profile");
    if (!co_await orStop(s_.media.stop())) co_return AttemptEnd::stopped();
    ProfileFlag profile = s_.context.profile;
    // Captures its own handle on the flag and reads it at each call, so a change made while the
    // restart is under way can still be seen.
    std::function<bool()> standard = [profile]() { return profile && profile->load() == 1; };
    Unready waits = unready();
    bool announce = !profileChange;
    StreamOutcome outcome = co_await restartStream(s_.tunnel, callbacks_, standard, announce, waits, s_.streamSteps);
    if (std::holds_alternative<StreamStopped>(outcome)) co_return AttemptEnd::stopped();
    if (auto* failed = std::get_if<StepFailure>(&outcome))
        co_return AttemptEnd::failed(failed->text(), failed->code(), mayRetry(failed->code()));
    auto& started = std::get<StreamStarted>(outcome);
    s_.media = std::move(started.media);
    s_.hid = std::move(started.hid);
    // The HID services are new, so their reconnection wait starts from 2 seconds again.
    s_.backoff.reset();
    co_return std::nullopt;
}

}  // namespace

// The same test as in DisplayFollower::report(), so the two must change together. A single
// candidate on display 1 gives false, a single one on display 2 true.
bool followsPanels(const displays::Shown& display) { return display.candidates >= 2 || display.displayId != 1; }

// The three references must outlive the state. Starting `nextTick` at now makes the first tick due
// at once, while `lastStatusQuery` at now holds back the first ownership query for over 3 seconds.
LiveState::LiveState(AttemptContext& context, Tunnel& tunnel, const StreamSteps& streamSteps, stream::Media media,
                     Hid hid)
    : context(context),
      tunnel(tunnel),
      streamSteps(streamSteps),
      hid(std::move(hid)),
      media(std::move(media)),
      nextTick(std::chrono::steady_clock::now()),
      lastStatusQuery(std::chrono::steady_clock::now()) {}

quellink::Awaitable<AttemptEnd> serveLive(LiveState& state) {
    LiveLoop loop(state);
    co_return co_await loop.run();
}

// `&&` runs both parts at once and waits for both, though an exception from one cancels the other.
// Without an accessibility task its part finishes immediately.
quellink::Awaitable<void> stopTogether(LiveState& state) {
    auto windDown = [&state]() -> quellink::Awaitable<void> {
        if (!state.ax) co_return;
        state.ax->close();
        // close() asks the task to finish by itself; only if it hasn't done so within 4 seconds is
        // it ended by force.
        if (!co_await quellink::withTimeout(state.ax->task.join(), std::chrono::seconds(4))) state.ax->task.end();
    };
    co_await (state.media.stop() && windDown());
}

}  // namespace tolvane::bridge::session
