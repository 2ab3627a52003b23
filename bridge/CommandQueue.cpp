/*
 * Carries commands, a stop signal and an end-of-work signal between threads. The two ends of each
 * channel share one state object guarded by its mutex, and destroying a sending end closes or
 * fires it. Coroutines wait through parkUntil, which checks a condition and registers an entry
 * under that same mutex; a sender changes the state and calls wakeAll before unlocking, so no
 * change slips between check and registration. The done channel blocks a plain thread on a
 * condition variable instead.
 */
#include "CommandQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>

namespace tolvane::bridge {

namespace {

// A coroutine parked on its runtime until another thread changes what it
// waits for. The changing thread wakes it by posting to the waiter's own
// executor, so the timer is only ever touched on the waiter's thread.
struct Parked {
    asio::any_io_executor executor;
    asio::steady_timer* timer = nullptr;
    // Set by the waking thread; read by the waiter, which may have been
    // cancelled meanwhile.
    std::atomic<bool> woken = false;
};

// Entries are shared pointers because a posted wake-up can outlive both the list entry and the
// waiting frame.
class ParkedList {
public:
    // Under the owner's mutex.
    void wakeAll() {
        for (auto& parked : parked_) {
            parked->woken = true;
            // post never runs the handler inside this call, so waking under the mutex can't
            // re-enter the waiter.
            asio::post(parked->executor, [parked] {
                if (parked->timer) parked->timer->cancel();
            });
        }
        parked_.clear();
    }
    void add(std::shared_ptr<Parked> parked) { parked_.push_back(std::move(parked)); }
    void remove(const std::shared_ptr<Parked>& parked) { parked_.remove(parked); }
    // Under the owner's mutex: nobody will be posted to again.
    void forget() { parked_.clear(); }

private:
    std::list<std::shared_ptr<Parked>> parked_;
};

// Waits until `ready()` (checked under `mutex`) holds. Honours
// per-operation cancellation: a cancelled wait throws operation_aborted.
template <class Ready>
quellink::Awaitable<void> parkUntil(std::mutex& mutex, ParkedList& list, Ready ready) {
    auto executor = co_await asio::this_coro::executor;
    // A wake-up is only a hint: another receive may have taken the command first, so each round
    // checks again with a fresh entry.
    for (;;) {
        asio::steady_timer timer(executor, asio::steady_timer::time_point::max());
        auto parked = std::make_shared<Parked>();
        parked->executor = executor;
        parked->timer = &timer;
        {
            std::lock_guard lock(mutex);
            if (ready()) co_return;
            list.add(parked);
        }
        // Leaves the list however the frame ends, destruction included.
        struct Leave {
            std::mutex& mutex;
            ParkedList& list;
            std::shared_ptr<Parked>& parked;
            // Runs before the timer is destroyed, as the timer is declared earlier; a wake-up
            // still on its way then finds a null pointer and not a dead timer.
            ~Leave() {
                std::lock_guard lock(mutex);
                list.remove(parked);
                parked->timer = nullptr;
            }
        } leave{mutex, list, parked};
        asio::error_code ignored;
        // Cancelling the timer is the normal wake-up, so its error is stored and not thrown; the
        // check below tells it from a real cancellation by woken.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none || !parked->woken)
            throw asio::system_error(asio::error::operation_aborted);
    }
}

}  // namespace

struct CommandQueueState {
    std::mutex mutex;
    std::deque<Command> commands;
    std::size_t capacity = commandQueueCapacity;
    bool senderAlive = true;
    bool receiverAlive = true;
    ParkedList parked;
};

CommandSender::CommandSender(std::shared_ptr<CommandQueueState> state) : state_(std::move(state)) {}
CommandSender::CommandSender(CommandSender&&) noexcept = default;
// Moving the old state into gone lets its destructor close the old queue at the end of the block;
// replacing state_ alone would leave that queue's receiver waiting for a sender that no longer
// exists. The stop and done senders assign the same way.
CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
    if (this != &other) {
        CommandSender gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

CommandSender::~CommandSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->senderAlive = false;
    state_->parked.wakeAll();
}

// With the default capacity, 1024 waiting commands make the next send fail; that command is
// dropped, not kept for later.
SendResult CommandSender::trySend(Command command) {
    if (!state_) return SendResult::FullOrClosed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiverAlive || state_->commands.size() >= state_->capacity) return SendResult::FullOrClosed;
    state_->commands.push_back(std::move(command));
    state_->parked.wakeAll();
    return SendResult::Queued;
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandQueueState> state) : state_(std::move(state)) {}
CommandReceiver::CommandReceiver(CommandReceiver&&) noexcept = default;
CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
    if (this != &other) {
        CommandReceiver gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

CommandReceiver::~CommandReceiver() { close(); }

void CommandReceiver::close() {
    if (!state_) return;
    // Declared before the lock, so the dropped commands are destroyed after the mutex is released.
    std::deque<Command> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiverAlive = false;
    dropped.swap(state_->commands);
    // Waits still parked are forgotten, not woken: they end only when cancelled or destroyed with
    // their runtime.
    state_->parked.forget();
}

std::optional<Command> CommandReceiver::tryReceive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiverAlive || state_->commands.empty()) return std::nullopt;
    auto command = std::move(state_->commands.front());
    state_->commands.pop_front();
    return command;
}

bool CommandReceiver::isClosed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    // With two commands queued and the sender gone, this stays false until both are taken.
    return !state_->receiverAlive || (!state_->senderAlive && state_->commands.empty());
}

quellink::Awaitable<void> CommandReceiver::ready() {
    if (!state_) co_return;
    auto& state = *state_;
    // The condition reads the fields directly because parkUntil calls it with the mutex held;
    // isClosed would lock it a second time. The state is used by reference, so the receiver must
    // outlive the wait.
    co_await parkUntil(state.mutex, state.parked,
                       [&state] { return !state.commands.empty() || !state.senderAlive || !state.receiverAlive; });
}

quellink::Awaitable<std::optional<Command>> CommandReceiver::receive() {
    for (;;) {
        // A receive that lost a race (to a timer, a stop) takes nothing.
        asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
        if (auto command = tryReceive()) co_return command;
        // Asked after tryReceive, under a separate lock: a command arriving in between keeps
        // isClosed false, and ready then returns at once.
        if (isClosed()) co_return std::nullopt;
        co_await ready();
    }
}

std::pair<CommandSender, CommandReceiver> commandQueue(std::size_t capacity) {
    auto state = std::make_shared<CommandQueueState>();
    state->capacity = capacity;
    return {CommandSender(state), CommandReceiver(state)};
}

struct StopState {
    std::mutex mutex;
    bool fired = false;
    ParkedList parked;
};

StopSender::StopSender(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
StopSender::StopSender(StopSender&&) noexcept = default;
StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        StopSender gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}
StopSender::~StopSender() { fire(); }

void StopSender::fire() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // Never reset, so later waits return at once and a second fire, such as the destructor's,
    // changes nothing.
    state_->fired = true;
    state_->parked.wakeAll();
}

StopReceiver::StopReceiver(std::shared_ptr<StopState> state) : state_(std::move(state)) {}

bool StopReceiver::fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

quellink::Awaitable<void> StopReceiver::wait() {
    auto& state = *state_;
    co_await parkUntil(state.mutex, state.parked, [&state] { return state.fired; });
}

void StopReceiver::forgetWaiters() {
    std::lock_guard lock(state_->mutex);
    state_->parked.forget();
}

std::pair<StopSender, StopReceiver> stopSignal() {
    auto state = std::make_shared<StopState>();
    return {StopSender(state), StopReceiver(state)};
}

struct DoneState {
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
};

DoneSender::DoneSender(std::shared_ptr<DoneState> state) : state_(std::move(state)) {}
DoneSender::DoneSender(DoneSender&&) noexcept = default;
DoneSender& DoneSender::operator=(DoneSender&& other) noexcept {
    if (this != &other) {
        DoneSender gone(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}
DoneSender::~DoneSender() { send(); }

void DoneSender::send() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->over = true;
    }
    // Notified after unlocking, so the woken thread does not run straight into a held mutex. This
    // sender's share of the state keeps the condition variable alive even if the receiver has
    // already returned and gone.
    state_->changed.notify_all();
}

DoneReceiver::DoneReceiver(std::shared_ptr<DoneState> state) : state_(std::move(state)) {}

bool DoneReceiver::waitFor(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(state_->mutex);
    // The condition covers spurious wake-ups and a signal sent before the wait began; a limit of
    // zero just reports the present state.
    return state_->changed.wait_for(lock, limit, [this] { return state_->over; });
}

std::pair<DoneSender, DoneReceiver> doneChannel() {
    auto state = std::make_shared<DoneState>();
    return {DoneSender(state), DoneReceiver(state)};
}

}  // namespace tolvane::bridge
