#include "foundation/ThreadStart.h"

#include <errno.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "foundation/Clock.h"
#include "foundation/StandardError.h"

namespace tolvane {

namespace {

// How long work whose thread was refused waits before its thread is asked
// for again.
constexpr std::chrono::milliseconds threadRetryAfter{100};

std::atomic<int> refusingThreadStarts{0};
std::atomic<int> threadStartsRefused{0};
std::atomic<bool> threadRefusalTold{false};

void tellRefusal(int error) noexcept {
    ++threadStartsRefused;
    if (threadRefusalTold.exchange(true)) return;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: a thread could not be started (%s); its work waits for a thread that runs\n",
                  program_invocation_short_name, std::strerror(error));
    tellStandardError(line);
}

template <class Start>
auto started(Start start) noexcept -> decltype(start()) {
    try {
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

bool startDetachedThread(std::function<void()> body) noexcept {
    return started([&] {
        std::thread(std::move(body)).detach();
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

RefusedThreadStarts::RefusedThreadStarts() : before_(threadStartsRefused.load()) {
    ++refusingThreadStarts;
    threadRefusalTold = false;
}

int RefusedThreadStarts::refusals() const { return threadStartsRefused.load() - before_; }

RefusedThreadStarts::~RefusedThreadStarts() { --refusingThreadStarts; }

}  // namespace tolvane
