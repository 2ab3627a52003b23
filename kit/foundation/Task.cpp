#include "foundation/Task.h"

#include <errno.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>


#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/StandardError.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

struct CancellationHandlerAccess {
    static CancellationHandler make(detail::TaskStatePtr state, std::uint64_t id) {
        CancellationHandler h;
        h.state_ = std::move(state);
        h.id_ = id;
        return h;
    }
};

bool isCancellation(const std::exception& error) { return dynamic_cast<const CancellationError*>(&error) != nullptr; }

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

namespace detail {

using LocalMapPtr = std::shared_ptr<const LocalBinding>;

class TaskState {
public:
    explicit TaskState(std::string label) : label(std::move(label)) {}

    const std::string label;
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable changed;  // done, or a handler finished running
    bool done = false;
    std::uint64_t nextHandlerID = 0;
    // Registered and not yet run. Once cancelled, nothing is added: later
    // registrations run at once on the registering thread.
    std::map<std::uint64_t, std::function<void()>> handlers;
    std::uint64_t runningHandler = 0;  // the one the cancelling thread runs now
    std::thread::id cancellingThread;

    // A child task's registration on its parent, dropped when the child ends.
    CancellationHandler parentLink;
};

namespace {

thread_local TaskStatePtr currentTask;
// Immutable once published: binding a value makes a new map, so starting a
// task only copies a pointer.
thread_local LocalMapPtr currentLocals;

CancellationHandler registerHandler(const TaskStatePtr& state, std::function<void()> handler) {
    {
        std::lock_guard lock(state->mutex);
        if (!state->cancelled.load()) {
            auto id = ++state->nextHandlerID;
            state->handlers.emplace(id, std::move(handler));
            return CancellationHandlerAccess::make(state, id);
        }
    }
    handler();
    return {};
}

void unregisterHandler(const TaskStatePtr& state, std::uint64_t id) {
    std::unique_lock lock(state->mutex);
    if (state->handlers.erase(id)) return;
    if (state->runningHandler == id && state->cancellingThread != std::this_thread::get_id())
        state->changed.wait(lock, [&] { return state->runningHandler != id; });
}

}  // namespace

void cancelTask(const TaskStatePtr& state) {
    std::unique_lock lock(state->mutex);
    if (state->cancelled.exchange(true)) return;
    state->cancellingThread = std::this_thread::get_id();
    // One at a time and outside the lock: a handler may cancel other tasks,
    // take other locks, or drop handlers of this task not yet run.
    while (!state->handlers.empty()) {
        auto first = state->handlers.begin();
        auto id = first->first;
        auto handler = std::move(first->second);
        state->handlers.erase(first);
        state->runningHandler = id;
        lock.unlock();
        try {
            handler();
        } catch (...) {
            tellFailure("a cancellation handler of task", std::current_exception(), state->label);
        }
        handler = nullptr;
        lock.lock();
        state->runningHandler = 0;
        state->changed.notify_all();
    }
    state->cancellingThread = {};
}

bool taskIsCancelled(const TaskStatePtr& state) { return state->cancelled.load(); }

void waitForTask(const TaskStatePtr& state) {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->done; });
}

bool waitForTask(const TaskStatePtr& state, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_until(lock, deadline, [&] { return state->done; });
}

namespace {

using TaskRun = std::shared_ptr<std::function<void(bool ownThread)>>;

// Asks for the task's own thread again until it is made or a worker took
// the task.
void retryTaskThread(TaskRun run, std::shared_ptr<std::atomic<bool>> taken) {
    retryThreadStartSoon([run = std::move(run), taken = std::move(taken)]() mutable {
        if (taken->load()) return;
        const bool made = startDetachedThread([run, taken] {
            if (!taken->exchange(true)) (*run)(true);
        });
        if (!made) retryTaskThread(std::move(run), std::move(taken));
    });
}

// A task the system made no thread for runs on a worker of the global
// queue, which has threads already or makes one when it can; meanwhile its
// own thread is asked for again, and whichever comes first runs it. Tasks
// that wait for tasks queued behind them may hold every worker the queue
// has: the thread of their own still comes once the system makes one.
void runWithoutAThreadOfItsOwn(TaskRun run) {
    auto taken = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::global().async([run, taken] {
        if (!taken->exchange(true)) (*run)(false);
    });
    retryTaskThread(std::move(run), std::move(taken));
}

}  // namespace

TaskStatePtr startTask(std::function<void()> body, std::string label, bool inheritCancellation, bool inheritLocals) {
    auto state = std::make_shared<TaskState>(std::move(label));
    if (inheritCancellation && currentTask) {
        std::weak_ptr<TaskState> child = state;
        state->parentLink = registerHandler(currentTask, [child] {
            if (auto c = child.lock()) cancelTask(c);
        });
    }
    LocalMapPtr locals = inheritLocals ? currentLocals : nullptr;
    auto run = std::make_shared<std::function<void(bool)>>(
        [state, locals = std::move(locals), body = std::move(body)](bool ownThread) mutable {
            currentTask = state;
            currentLocals = std::move(locals);
            if (ownThread) setCurrentThreadName(state->label.empty() ? std::string("task") : state->label);
            try {
                body();
            } catch (const CancellationError&) {
            } catch (...) {
                tellFailure("task", std::current_exception(), state->label);
            }
            // What the body captured goes before anyone waiting hears of the end.
            body = nullptr;
            state->parentLink.reset();
            currentTask.reset();
            currentLocals.reset();
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        });
    if (!startDetachedThread([run] { (*run)(true); })) runWithoutAThreadOfItsOwn(std::move(run));
    return state;
}

TaskStatePtr makeInlineTask(std::string label) {
    auto state = std::make_shared<TaskState>(std::move(label));
    if (currentTask) {
        std::weak_ptr<TaskState> child = state;
        state->parentLink = registerHandler(currentTask, [child] {
            if (auto c = child.lock()) cancelTask(c);
        });
    }
    return state;
}

TaskStatePtr swapCurrentTask(TaskStatePtr state) { return std::exchange(currentTask, std::move(state)); }

void endInlineTask(const TaskStatePtr& state) {
    state->parentLink.reset();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
}

std::shared_ptr<const void> taskLocalGet(const void* key) {
    // The value shares its binding's block, which it keeps alive.
    for (const LocalMapPtr* binding = &currentLocals; *binding; binding = &(*binding)->outer)
        if ((*binding)->key == key) return std::shared_ptr<const void>(*binding, (*binding)->value);
    return nullptr;
}

std::shared_ptr<const void> taskLocalPush(const void* key, std::shared_ptr<LocalBinding> binding) {
    binding->key = key;
    binding->outer = currentLocals;
    return std::exchange(currentLocals, std::move(binding));
}

void taskLocalRestore(std::shared_ptr<const void> bindings) {
    currentLocals = std::static_pointer_cast<const LocalBinding>(std::move(bindings));
}

}  // namespace detail

CancellationHandler::CancellationHandler(CancellationHandler&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

CancellationHandler& CancellationHandler::operator=(CancellationHandler&& o) noexcept {
    if (this != &o) {
        reset();
        state_ = std::move(o.state_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

CancellationHandler::~CancellationHandler() { reset(); }

void CancellationHandler::reset() {
    if (auto state = std::move(state_)) detail::unregisterHandler(state, std::exchange(id_, 0));
}

namespace this_task {

bool isCancelled() { return detail::currentTask && detail::currentTask->cancelled.load(); }

void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

CancellationHandler onCancel(std::function<void()> handler) {
    if (!detail::currentTask) return {};
    return detail::registerHandler(detail::currentTask, std::move(handler));
}

CancellationHandler onCancelWake(std::mutex& mutex, std::condition_variable& cv, bool& cancelled) {
    return onCancel([&mutex, &cv, &cancelled] {
        std::lock_guard lock(mutex);
        cancelled = true;
        cv.notify_all();
    });
}

void sleep(std::chrono::nanoseconds duration) { Clock::shared()->sleep(duration); }

void sleepThroughCancellation(std::chrono::nanoseconds duration) {
    // Outside any task the clock's sleep has nothing to be cancelled by.
    struct Restore {
        detail::TaskStatePtr task;
        ~Restore() { detail::swapCurrentTask(std::move(task)); }
    } restore{detail::swapCurrentTask(nullptr)};
    Clock::shared()->sleep(duration);
}

std::string label() { return detail::currentTask ? detail::currentTask->label : std::string(); }

}  // namespace this_task

}  // namespace tolvane
