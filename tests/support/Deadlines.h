#pragma once
// Waits that end. Every blocking wait of a test has a deadline of its own
// and, once that passes, fails the test with what it waited for and where,
// so a fault shows as a failure that names what never came rather than as a
// test that blocks until ctest kills it. The deadlines are bounds, never
// something waited out: what a test waits for comes long before them, on a
// loaded machine too.
//
//   auto reply = within(answer, "the device's answer");   // a future's or a task's value, or NeverCame
//   ASSERT_TRUE(waitReady(entered, "the worker's turn"));  // a future or a task, ready or a failure
//   waitOn(changed, lock, [&] { return open; }, "the test's gate");   // a condition with a deadline
//   EndingThread server([&] { ... });
//   server.join("the server's end");
//   readsEndAfter(fd);                                     // a socket whose reads and accepts give up
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tolvane::testing {

// How long one wait may go on before what it waits for counts as never
// coming: far beyond what a loaded machine needs, well inside ctest's limit.
inline constexpr std::chrono::milliseconds waitLimit = std::chrono::seconds(60);

// Thrown where the test can't go on without what never came; the test
// fails with its text.
class NeverCame : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace detail {

inline std::string neverCame(const std::string& what, std::chrono::milliseconds limit) {
    return what + " never came (waited " + std::to_string(limit.count()) + " ms)";
}
inline std::string at(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": ";
}

template <class Awaited>
bool readyWithin(const Awaited& awaited, std::chrono::milliseconds limit) {
    if constexpr (requires { awaited.wait_for(limit); })
        return awaited.valid() && awaited.wait_for(limit) == std::future_status::ready;
    else
        return static_cast<bool>(awaited.waitFor(limit));
}

}  // namespace detail

// The value of a future, a task or a waiter (anything with waitFor) once it
// has one; NeverCame when it has none by the deadline.
template <class Awaited>
decltype(auto) within(Awaited&& awaited, const std::string& what = "the value the test waited for",
                      std::chrono::milliseconds limit = waitLimit,
                      std::source_location where = std::source_location::current()) {
    if (!detail::readyWithin(awaited, limit)) {
        // Told at once too: the caller may catch what it throws.
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << detail::neverCame(what, limit);
        throw NeverCame(detail::at(where) + detail::neverCame(what, limit));
    }
    if constexpr (requires { awaited.get(); })
        return awaited.get();
    else if constexpr (requires { awaited.value(); })
        return awaited.value();
    else
        return awaited.wait();
}

// Waits until a future or a task is ready: true, or a failure of the test
// and false at the deadline. Also for gates that a fake waits at on a
// thread of the code under test, which then goes on.
template <class Awaited>
bool waitReady(const Awaited& awaited, const std::string& what = "what the test waited for",
               std::chrono::milliseconds limit = waitLimit,
               std::source_location where = std::source_location::current()) {
    if (detail::readyWithin(awaited, limit)) return true;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << detail::neverCame(what, limit);
    return false;
}

// condition.wait(lock, ready) with a deadline: true once ready holds, or a
// failure of the test and false at the deadline.
template <class Condition, class Lock, class Ready>
bool waitOn(Condition& condition, Lock& lock, Ready ready, const std::string& what = "what the test waited for",
            std::chrono::milliseconds limit = waitLimit,
            std::source_location where = std::source_location::current()) {
    if (condition.wait_for(lock, limit, std::move(ready))) return true;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << detail::neverCame(what, limit);
    return false;
}

// A wait for a state whose contrary shows as soon as the code goes wrong:
// it ends as soon as either holds, and the contrary fails it then rather
// than at the deadline. Each look reads the contrary first and the wanted
// state after it, so a wanted state that comes with the contrary's sign
// counts as come. `between` runs between looks (Qt's events, say); without
// it the wait pauses 2 ms.
//
//   EXPECT_TRUE(waitUnless([&] { return armed(); }, "its check ended unarmed", [&] { return !checking(); }));
inline ::testing::AssertionResult waitUnless(const std::function<bool()>& wanted, const std::string& contrary,
                                             const std::function<bool()>& shows,
                                             std::chrono::milliseconds limit = waitLimit,
                                             const std::function<void()>& between = {}) {
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    for (;;) {
        const bool against = shows();
        if (wanted()) return ::testing::AssertionSuccess();
        if (against)
            return ::testing::AssertionFailure()
                   << "the contrary came instead, after " << since() << " ms: " << contrary;
        if (std::chrono::steady_clock::now() - start > limit)
            return ::testing::AssertionFailure()
                   << "neither came (waited " << limit.count() << " ms), nor " << contrary;
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reads and accepts on the socket give up at the deadline (they fail with
// EAGAIN), so a peer that never answers ends the read.
void readsEndAfter(int fd, std::chrono::milliseconds limit = waitLimit);

// A thread that the test joins with a deadline. A body that doesn't end by
// then fails the test and ends the test program at once: the body may
// still use what the test owns, so the test can go neither on nor back.
class EndingThread {
  public:
    EndingThread() = default;
    template <class Body, class... Arguments>
        requires(!std::is_same_v<std::remove_cvref_t<Body>, EndingThread>)
    explicit EndingThread(Body&& body, Arguments&&... arguments) {
        std::promise<void> ended;
        ended_ = ended.get_future();
        thread_ = std::thread(
            [ended = std::move(ended), body = std::forward<Body>(body),
             ... arguments = std::forward<Arguments>(arguments)]() mutable {
                // A throw here would end the whole test program; it fails
                // the test that started the thread instead.
                try {
                    std::invoke(body, arguments...);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "a test's thread ended by an exception: " << error.what();
                } catch (...) {
                    ADD_FAILURE() << "a test's thread ended by an exception";
                }
                ended.set_value();
            });
    }
    EndingThread(EndingThread&&) = default;
    EndingThread& operator=(EndingThread&& other) {
        if (thread_.joinable()) join("the end of a thread replaced by another");
        thread_ = std::move(other.thread_);
        ended_ = std::move(other.ended_);
        return *this;
    }
    ~EndingThread() {
        if (thread_.joinable()) join("the end of a thread the test left running");
    }

    bool joinable() const { return thread_.joinable(); }
    std::thread::id get_id() const { return thread_.get_id(); }
    void join(const std::string& what = "the end of a thread of the test", std::chrono::milliseconds limit = waitLimit,
              std::source_location where = std::source_location::current()) {
        if (ended_.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << detail::neverCame(what, limit) << "; the test can't go on past it";
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(1);
        }
        thread_.join();
    }

  private:
    std::thread thread_;
    std::future<void> ended_;
};

// A value worked out on a thread of its own, as std::async(launch::async)
// works it out, with the test's deadlines: get() gives up as within() does,
// and the end of the thread is waited for at most the deadline when the
// Aside goes (a std::async future waits for it for ever).
//
//   auto asking = aside([&] { return approvals->ask({"open_url", "a page"}, 60); });
//   EXPECT_EQ(asking.get("the answer"), Answer::denied);
//
// Work that waits on the test (for an answer the test gives) is given the
// way to end it: run when the Aside goes before its work has ended, as when
// a check failed before the test gave the answer, so the test ends then
// rather than when the work gives up by itself.
//
//   auto asking = aside([&] { return center->requestAndWait(...); }, [&] { center->resolveAll(udid); });
template <class T>
class Aside {
  public:
    Aside() = default;
    template <class Work>
        requires(!std::is_same_v<std::remove_cvref_t<Work>, Aside>)
    explicit Aside(Work&& work, std::function<void()> end = {}) : end_(std::move(end)) {
        std::promise<T> promise;
        future_ = promise.get_future().share();
        thread_ = EndingThread([promise = std::move(promise), work = std::forward<Work>(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    promise.set_value();
                } else {
                    promise.set_value(work());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
    }
    Aside(Aside&& other) noexcept
        : future_(std::move(other.future_)), end_(std::exchange(other.end_, {})),
          thread_(std::move(other.thread_)) {}
    Aside& operator=(Aside&& other) noexcept {
        if (this != &other) {
            endEarly();
            future_ = std::move(other.future_);
            end_ = std::exchange(other.end_, {});
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Aside() { endEarly(); }

    bool valid() const { return future_.valid(); }
    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
        return future_.wait_for(timeout);
    }
    // The value, or the work's failure rethrown; NeverCame at the deadline.
    T get(const std::string& what = "the value worked out aside", std::chrono::milliseconds limit = waitLimit,
          std::source_location where = std::source_location::current()) const {
        if constexpr (std::is_void_v<T>)
            within(future_, what, limit, where);
        else
            return within(future_, what, limit, where);
    }
    bool wait(const std::string& what = "the work aside", std::chrono::milliseconds limit = waitLimit,
              std::source_location where = std::source_location::current()) const {
        return waitReady(future_, what, limit, where);
    }

  private:
    void endEarly() {
        if (end_ && future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            end_();
        end_ = {};
    }

    std::shared_future<T> future_;
    std::function<void()> end_;
    EndingThread thread_;  // last: it goes first, once the work has ended
};

template <class Work>
auto aside(Work&& work, std::function<void()> end = {}) {
    return Aside<std::invoke_result_t<std::decay_t<Work>&>>(std::forward<Work>(work), std::move(end));
}

}  // namespace tolvane::testing
