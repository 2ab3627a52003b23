/*
 * Runs one device session on a thread of its own, as a chain of attempts that ends when the
 * session is stopped, fails for good or runs out of retries. The thread owns a single-threaded
 * io_context, and the session's coroutines share their state on it without locks. Between
 * attempts, commands are still taken from the queue, and requests are answered with a refusal, so
 * callers aren't left waiting. At the end the queue is closed and the done signal sent before the
 * runtime goes.
 */
#include "SessionRunner.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/redirect_error.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/DispatchQueue.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge::session {

using namespace asio::experimental::awaitable_operators;

namespace {

// Guards testPolicy, which is set on one thread and may be read on another that starts a session.
std::mutex testPolicyMutex;
std::optional<RunPolicy> testPolicy;

RunPolicy currentPolicy() {
    std::lock_guard lock(testPolicyMutex);
    return testPolicy.value_or(RunPolicy{});
}

// A wait that unready runs beside its watch of the stop signal and the
// queue: it is spawned on its own, so serving a command never disturbs it.
struct ChildWait {
    // The timer never expires by itself; cancelling it is what wakes a waiter.
    explicit ChildWait(const asio::any_io_executor& executor)
        : bell(executor, asio::steady_timer::time_point::max()) {}
    bool done = false;
    std::exception_ptr error;
    asio::cancellation_signal cancel;
    // Rung (cancelled) when the wait is over; same thread only.
    asio::steady_timer bell;

    quellink::Awaitable<void> finished() {
        // Needed because cancelling a timer nobody waits on wakes nobody later. Nothing can slip
        // in between this check and the wait, as both run on one thread.
        if (done) co_return;
        asio::error_code ignored;
        co_await bell.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // The redirected error hides why the wait ended; without this throw, a cancelled wait
        // would look like a finished one.
        if (!done) throw asio::system_error(asio::error::operation_aborted);
    }
};

}  // namespace

std::string notConnectedYet(std::string_view label) {
    nlohmann::json answer = {
        {"error", fmt::format("not connected yet ({}): try again once the mirror is live", label)}};
    // Invalid UTF-8 in the label is replaced instead of making dump throw.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Gives true when the wait has ended well and false when the session is to stop; an error of the
// wait is rethrown. Commands other than requests are taken from the queue and dropped.
quellink::Awaitable<bool> unready(quellink::Awaitable<void> wait, std::string label, const Callbacks& callbacks,
                                  CommandReceiver& commands, StopReceiver& stop) {
    auto executor = co_await asio::this_coro::executor;
    auto child = std::make_shared<ChildWait>(executor);
    asio::co_spawn(executor, std::move(wait),
                   asio::bind_cancellation_slot(child->cancel.slot(), [child](std::exception_ptr error) {
                       child->done = true;
                       child->error = error;
                       child->bell.cancel();
                   }));

    bool stopped = false;
    std::exception_ptr failure;
    try {
        for (;;) {
            if (stop.fired()) {
                stopped = true;
                break;
            }
            // Comes before the queue is read, so commands still queued when the wait ends are left
            // for the next attempt.
            if (child->done) break;
            if (auto command = commands.tryReceive()) {
                if (auto* request = std::get_if<command::Request>(&*command))
                    callbacks.reply(request->id, false, notConnectedYet(label));
                continue;
            }
            // Checked only once the queue is empty, so requests queued before the close still get
            // their answer.
            if (commands.isClosed()) {
                stopped = true;
                break;
            }
            // Whichever finishes first cancels the other two; the loop then looks at the state
            // itself, not at which one woke it.
            co_await (stop.wait() || child->finished() || commands.ready());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!child->done) {
        // Whatever the wait refers to must outlive it: end it before leaving.
        child->cancel.emit(asio::cancellation_type::all);
        // If this coroutine was itself cancelled, its next co_await would throw at once; the reset
        // lets it wait for the child to end.
        co_await asio::this_coro::reset_cancellation_state();
        while (!child->done) co_await child->finished();
    }
    if (failure) std::rethrow_exception(failure);
    // Comes before the child's error, which after a stop may be no more than the cancellation sent
    // above.
    if (stopped) co_return false;
    if (child->error) std::rethrow_exception(child->error);
    co_return true;
}

quellink::Awaitable<void> run(DeviceIdentifier udid, std::uint32_t transport, ProfileFlag profile,
                              Callbacks callbacks, CommandReceiver& commands, StopReceiver& stop,
                              RunPolicy policy) {
    callbacks.state(TB_STATE_CONNECTING, "connecting");
    std::uint32_t retries = 0;
    // Created once, outside the loop, so the location survives a reconnect.
    auto location = std::make_shared<std::optional<std::pair<double, double>>>();
    for (;;) {
        std::optional<Instant> liveSince;
        AttemptContext context{udid, transport, profile, callbacks, commands, stop, location, liveSince};
        AttemptEnd end;
        try {
            if (policy.attempt)
                end = co_await policy.attempt(context);
            else
                end = co_await runOnce(context);
        } catch (const std::exception& e) {
            // A fault of the attempt still ends the session with a report.
            end = AttemptEnd::failed(std::string("the bridge failed: ") + e.what(), TB_FAILURE_OTHER, false);
        }
        // Only attempts that stayed live for too short a time add up. With a retryLimit of 3,
        // three such failures in a row reconnect and the fourth ends the session; a long live
        // period starts the count again.
        if (liveSince && std::chrono::steady_clock::now() - *liveSince > policy.livePeriod) retries = 0;
        if (end.isStopped()) {
            callbacks.state(TB_STATE_STOPPED, "stopped");
            co_return;
        }
        const auto& failure = *end.failure;
        if (failure.retry && retries < policy.retryLimit) {
            ++retries;
            callbacks.log(
                fmt::format("session lost ({}); reconnecting ({}/{})", failure.message, retries, policy.retryLimit));
            callbacks.state(TB_STATE_RECONNECTING, failure.message);
            // The pause grows with each retry: one backoffStep, then two, then three.
            bool waited = co_await unready(quellink::sleepFor(retries * policy.backoffStep), "reconnecting", callbacks,
                                           commands, stop);
            if (!waited) {
                callbacks.state(TB_STATE_STOPPED, "stopped");
                co_return;
            }
            continue;
        }
        callbacks.error(failure.code, failure.message);
        callbacks.state(TB_STATE_FAILED, failure.message);
        co_return;
    }
}

void runSessionThread(SessionInputs inputs) { runSessionThread(std::move(inputs), currentPolicy()); }

void runSessionThread(SessionInputs inputs, RunPolicy policy) {
    setCurrentThreadName("tolvane-session-" + inputs.udid.text());
    std::unique_ptr<asio::io_context> runtime;
    try {
        runtime = std::make_unique<asio::io_context>(1);
    } catch (...) {
        // No runtime: no event; the done sender vanishes with the inputs.
        return;
    }
    // The session gets references to the commands and the stop receiver, and the handler to the
    // locals; all of them outlive the runtime, which is reset below. An exception leaving run is
    // dropped, but the done signal is sent all the same.
    asio::co_spawn(*runtime,
                   run(inputs.udid, inputs.transport, inputs.profile, inputs.callbacks, inputs.commands, inputs.stop,
                       std::move(policy)),
                   [&](std::exception_ptr) {
                       // The loop is over: queueing fails from now on, and a
                       // waiting tb_session_free may go on.
                       inputs.commands.close();
                       inputs.done.send();
                       runtime->stop();
                   });
    // After an exception has left run(), an io_context can be run again without a restart.
    for (;;) {
        try {
            runtime->run();
            break;
        } catch (...) {
            // A task of the session failed on its own; the others go on.
            if (runtime->stopped()) break;
        }
    }
    // Ends every task of the session still pending, then the runtime.
    inputs.commands.close();
    inputs.stop.forgetWaiters();
    // Destroys the coroutines still suspended, while the inputs they refer to exist.
    runtime.reset();
}

bool startSessionThread(SessionInputs inputs) {
    // The policy is read here, so a test's policy holds for its session.
    auto held = std::make_shared<SessionInputs>(std::move(inputs));
    // The shared holder keeps the inputs alive until the thread's function has moved them out.
    return startDetachedThread([held, policy = currentPolicy()]() mutable {
        runSessionThread(std::move(*held), std::move(policy));
    });
}

// An empty policy restores the default; sessions already started keep the one they have.
void setPolicyForTesting(std::optional<RunPolicy> policy) {
    std::lock_guard lock(testPolicyMutex);
    testPolicy = std::move(policy);
}

}  // namespace tolvane::bridge::session
