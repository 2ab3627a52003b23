/*
 * Starts threads so that a refusal by the system comes back as an empty result instead of an
 * exception. The starts share one wrapper, which counts refusals and writes the first to standard
 * error. Work that should still run is kept and its thread asked for again from a clock alarm.
 * OwnThread does the same for a thread that is joined later; its state is shared with the running
 * thread and weakly with the alarm, so it can be moved or given up before the thread exists. While
 * a RefusedThreadStarts lives, every start here is refused.
 */
#include "foundation/ThreadStart.h"

#include <errno.h>
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "foundation/Clock.h"
#include "foundation/StandardError.h"

namespace tolvane {

namespace {

// How long work whose thread was refused waits before its thread is asked
// for again.
constexpr std::chrono::milliseconds threadRetryAfter{100};

// A count and not a flag, so that several RefusedThreadStarts may live at once.
std::atomic<int> refusingThreadStarts{0};
// Only ever grows; RefusedThreadStarts compares it with the value it saw first.
std::atomic<int> threadStartsRefused{0};
std::atomic<bool> threadRefusalTold{false};

void tellRefusal(int error) noexcept {
    ++threadStartsRefused;
    // The exchange lets just one of several threads refused together write the line.
    if (threadRefusalTold.exchange(true)) return;
    // Formatted on the stack, as the refusal may be for lack of memory; a longer line is cut
    // short.
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: a thread could not be started (%s); its work waits for a thread that runs\n",
                  program_invocation_short_name, std::strerror(error));
    tellStandardError(line);
}

// The empty result is false for a bool and no value for an optional, so `start` must return
// something that reads as failure when default-made.
template <class Start>
auto started(Start start) noexcept -> decltype(start()) {
    try {
        // The exception std::thread itself throws, so a refusal made on purpose takes the same
        // path as a real one.
        if (refusingThreadStarts.load() > 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
        return start();
    } catch (const std::system_error& e) {
        tellRefusal(e.code().value());
    } catch (...) {
        // Out of memory for the thread's own state.
        tellRefusal(ENOMEM);
    }
    return {};
}

}  // namespace

// On false the body has not run and is gone; a caller that wants to try again must keep it
// elsewhere, as startDetachedSoon does.
bool startDetachedThread(std::function<void()> body) noexcept {
    return started([&] {
        std::thread(std::move(body)).detach();
        return true;
    });
}

// Goes through pthreads because std::thread has no setting for the stack size.
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept {
    return started([&] {
        // On the heap, since the thread may run it after this call has returned.
        auto work = std::make_unique<std::function<void()>>(std::move(body));
        pthread_attr_t attributes;
        int error = pthread_attr_init(&attributes);
        if (error == 0) {
            pthread_attr_setstacksize(&attributes, stackBytes);
            pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            pthread_t thread;
            error = pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
                    (*run)();
                    return nullptr;
                },
                work.get());
            pthread_attr_destroy(&attributes);
        }
        // Thrown for started to catch; `work` still owns the body here and frees it.
        if (error != 0) throw std::system_error(error, std::generic_category(), "thread start refused");
        // The thread may have run and deleted the body already; release only forgets the pointer.
        work.release();  // the thread owns it now
        return true;
    });
}

std::optional<std::thread> startThread(std::function<void()> body) noexcept {
    return started([&] { return std::optional<std::thread>(std::thread(std::move(body))); });
}

void retryThreadStartSoon(std::function<void()> retry) noexcept {
    try {
        const auto clock = Clock::system();
        clock->setAlarm(deadlineAfter(clock->monotonic(), threadRetryAfter), std::move(retry));
    } catch (...) {
        // Nothing to wait with: the next work handed over asks again.
    }
}

namespace {

// Asks for `body`'s thread until it is made.
void startDetachedSoon(std::shared_ptr<std::function<void()>> body) noexcept {
    // Each try copies the pointer and not the body, so a refused try leaves the work whole for the
    // next.
    if (startDetachedThread([body] { (*body)(); })) return;
    retryThreadStartSoon([body] { startDetachedSoon(body); });
}

}  // namespace

void startDetachedThreadSoon(std::function<void()> body) noexcept {
    try {
        startDetachedSoon(std::make_shared<std::function<void()>>(std::move(body)));
    } catch (...) {
        // No memory to keep the work in: the refusal is told.
        tellRefusal(ENOMEM);
    }
}

// The mutex guards the other members.
struct OwnThread::State : std::enable_shared_from_this<State> {
    mutable std::mutex mutex;
    std::condition_variable made;
    std::function<void()> body;  // until the thread takes it
    std::thread thread;
    std::thread::id id;
    // Set by join; from then on start makes no thread, even if an alarm is still to come.
    bool joined = false;

    // Makes the thread, or asks for it again in a moment.
    void start() {
        // Held while the thread is made: the new thread waits for the mutex before it takes its
        // body, so the body runs only once `id` and `thread` are set, and isCurrent is right from
        // its first line.
        std::lock_guard lock(mutex);
        if (joined || thread.joinable()) return;
        // The thread holds the state strongly, so it can still fetch its body after OwnThread has
        // let go.
        auto thread = startThread([self = shared_from_this()] {
            std::function<void()> work;
            {
                std::lock_guard taking(self->mutex);
                work = std::move(self->body);
            }
            if (work) work();
        });
        if (thread) {
            id = thread->get_id();
            this->thread = std::move(*thread);
            made.notify_all();
            return;
        }
        // Weak, so that a waiting alarm doesn't keep the state alive once OwnThread has dropped
        // it.
        retryThreadStartSoon([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->start();
        });
    }
};

OwnThread::OwnThread(std::function<void()> body) : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    state_->start();
}

// Waits for a running body to end; a body whose thread was never made is dropped without running.
OwnThread::~OwnThread() {
    join();
}

OwnThread::OwnThread(OwnThread&& other) noexcept : state_(std::move(other.state_)) {}

OwnThread& OwnThread::operator=(OwnThread&& other) noexcept {
    if (this != &other) {
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool OwnThread::started() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->thread.joinable();
}

bool OwnThread::isCurrent() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->thread.joinable() && state_->id == std::this_thread::get_id();
}

// Unlike join alone, waits for a refused thread to be made, so the body gets to run.
void OwnThread::wait() {
    if (!state_) return;
    {
        std::unique_lock lock(state_->mutex);
        state_->made.wait(lock, [&] { return state_->thread.joinable() || state_->joined; });
    }
    join();
}

// True when there was a thread; a second call finds no state and gives false.
bool OwnThread::join() {
    if (!state_) return false;
    std::thread thread;
    std::function<void()> body;
    {
        std::lock_guard lock(state_->mutex);
        state_->joined = true;
        // Taken out so that the join happens without the mutex, which the thread may still need to
        // take its body.
        thread = std::move(state_->thread);
        // A thread made runs the body; one never made lets it go here.
        if (!thread.joinable()) body = std::move(state_->body);
    }
    state_.reset();
    // Destroyed outside the lock, as what the body holds may run code of its own when it goes.
    body = nullptr;
    if (!thread.joinable()) return false;
    // Called from the body itself: a thread can't join itself, so it is let go to finish alone.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
    return true;
}

RefusedThreadStarts::RefusedThreadStarts() : before_(threadStartsRefused.load()) {
    ++refusingThreadStarts;
    // Lets the next refusal be written out again even if one was told before.
    threadRefusalTold = false;
}

// Counts refusals in the whole process since this object was made, not just those of one caller.
int RefusedThreadStarts::refusals() const { return threadStartsRefused.load() - before_; }

RefusedThreadStarts::~RefusedThreadStarts() { --refusingThreadStarts; }

}  // namespace tolvane
