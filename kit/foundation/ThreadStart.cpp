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
constexpr std::chrono::milliseconds retryAfter{100};

std::atomic<int> refusing{0};
std::atomic<bool> told{false};

void tellRefusal(int error) noexcept {
    if (told.exchange(true)) return;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: a thread could not be started (%s); its work waits for a thread that runs\n",
                  program_invocation_short_name, std::strerror(error));
    tellStandardError(line);
}

template <class Start>
auto started(Start start) noexcept -> decltype(start()) {
    try {
        if (refusing.load() > 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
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
        clock->setAlarm(deadlineAfter(clock->monotonic(), retryAfter), std::move(retry));
    } catch (...) {
        // Nothing to wait with: the next work handed over asks again.
    }
}

RefusedThreadStarts::RefusedThreadStarts() {
    ++refusing;
    told = false;
}

RefusedThreadStarts::~RefusedThreadStarts() { --refusing; }

}  // namespace tolvane
