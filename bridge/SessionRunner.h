#pragma once
// The session thread: one per bridge session, running one single-threaded
// Asio runtime on which the session loop `session::run` keeps the device
// connected. The loop runs connection attempts one after another, waits
// 0.8, 1.6 and 2.4 seconds before the three retries it allows in a row,
// and reports its state through the session's callbacks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "AttemptContext.h"
#include "Callbacks.h"
#include "CommandQueue.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::session {

using AttemptFunction = std::function<quellink::Awaitable<AttemptEnd>(AttemptContext&)>;

struct RunPolicy {
    std::uint32_t retryLimit = 3;
    // The wait before retry n is n steps.
    std::chrono::steady_clock::duration backoffStep = std::chrono::milliseconds(800);
    // An attempt live for longer than this restores the retry budget.
    std::chrono::steady_clock::duration livePeriod = std::chrono::seconds(30);
    // Runs one attempt; `runOnce` unless a test scripts it.
    AttemptFunction attempt;
};

// Keeps one device session alive until it is stopped or has failed for good.
quellink::Awaitable<void> run(DeviceIdentifier udid, std::uint32_t transport, ProfileFlag profile,
                              Callbacks callbacks, CommandReceiver& commands, StopReceiver& stop,
                              RunPolicy policy = {});

// What tb_session_start hands the session thread.
struct SessionInputs {
    DeviceIdentifier udid;
    std::uint32_t transport = 0;
    ProfileFlag profile;
    Callbacks callbacks;
    CommandReceiver commands;
    StopReceiver stop;
    DoneSender done;
};

// The thread body: builds the runtime, runs the loop, signals done, then
// tears down whatever the session still had pending.
void runSessionThread(SessionInputs inputs);
void runSessionThread(SessionInputs inputs, RunPolicy policy);

// Starts the thread "tolvane-session-<udid>" (not joined); false when no
// thread could be made, and then `inputs` is dropped.
bool startSessionThread(SessionInputs inputs);

// Replaces the policy every session started from now on runs with (tests
// script their attempts and shorten the waits); nothing restores the
// default one.
void setPolicyForTesting(std::optional<RunPolicy> policy);

// Waits before the session is live. Looks, on every wake-up and in this
// order, at the stop signal (stopped), the wait (its result), then the
// command queue: a closed queue is stopped, a request is answered at once
// with ok false and {"error":"not connected yet (<label>): try again once
// the mirror is live"}, any other command is dropped. False when stopped;
// the wait is then cancelled and has ended before this returns.
quellink::Awaitable<bool> unready(quellink::Awaitable<void> wait, std::string label, const Callbacks& callbacks,
                                  CommandReceiver& commands, StopReceiver& stop);

// The same for a wait with a result: its result, or nothing when stopped.
template <class T>
quellink::Awaitable<std::optional<T>> unready(quellink::Awaitable<T> wait, std::string label,
                                              const Callbacks& callbacks, CommandReceiver& commands,
                                              StopReceiver& stop) {
    std::optional<T> result;
    auto keep = [](quellink::Awaitable<T> inner, std::optional<T>& out) -> quellink::Awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    bool finished = co_await unready(keep(std::move(wait), result), std::move(label), callbacks, commands, stop);
    if (!finished) co_return std::nullopt;
    co_return result;
}

// The answer given to a request while the session is not live.
std::string notConnectedYet(std::string_view label);

}  // namespace tolvane::bridge::session
