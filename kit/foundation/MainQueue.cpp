#include "foundation/MainQueue.h"

#include <errno.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/StandardError.h"

namespace tolvane {

namespace {

struct MainLoop {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> items;
    std::optional<std::thread::id> mainThread;
    // A stop asked for while no run() is going ends the next one at once, so
    // a stop that races the start of the loop is not lost.
    bool stopRequested = false;
    std::function<void(std::function<void()>)> poster;
    std::function<bool()> isMain;
    std::function<void()> runPosted;
};

// Never destroyed: other threads may post while the program exits.
MainLoop& loop() {
    static auto* l = new MainLoop;
    return *l;
}

void runItem(std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        tellFailure("work on the main queue", std::current_exception());
    }
    work = nullptr;
}

std::optional<std::function<void()>> take(MainLoop& l) {
    if (l.items.empty()) return std::nullopt;
    auto work = std::move(l.items.front());
    l.items.pop_front();
    return work;
}

}  // namespace

void MainQueue::post(std::function<void()> work) {
    auto& l = loop();
    std::function<void(std::function<void()>)> poster;
    {
        std::unique_lock lock(l.mutex);
        if (!l.poster) {
            l.items.push_back(std::move(work));
            // Told once the lock is free, so the woken loop need not wait
            // for it.
            lock.unlock();
            l.posted.notify_all();
            return;
        }
        poster = l.poster;
    }
    poster(std::move(work));
}

void MainQueue::sync(const std::function<void()>& work) {
    if (isMainThread()) return work();
    detail::submitAndWait(
        [](std::function<void()> w) {
            post(std::move(w));
            return true;
        },
        work);
}

bool MainQueue::isMainThread() {
    auto& l = loop();
    std::function<bool()> isMain;
    {
        std::lock_guard lock(l.mutex);
        if (!l.isMain) return l.mainThread == std::this_thread::get_id();
        isMain = l.isMain;
    }
    return isMain();
}

void MainQueue::run() {
    auto& l = loop();
    std::unique_lock lock(l.mutex);
    l.mainThread = std::this_thread::get_id();
    for (;;) {
        l.posted.wait(lock, [&] { return !l.items.empty() || l.stopRequested; });
        if (l.stopRequested) {
            l.stopRequested = false;
            return;
        }
        auto work = take(l);
        lock.unlock();
        runItem(*work);
        lock.lock();
    }
}

void MainQueue::stop() {
    auto& l = loop();
    std::lock_guard lock(l.mutex);
    l.stopRequested = true;
    l.posted.notify_all();
}

int MainQueue::drain() {
    auto& l = loop();
    int count = 0;
    std::unique_lock lock(l.mutex);
    l.mainThread = std::this_thread::get_id();
    while (auto work = take(l)) {
        lock.unlock();
        runItem(*work);
        ++count;
        lock.lock();
    }
    return count;
}

bool MainQueue::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    using namespace std::chrono;
    auto& l = loop();
    auto deadline = deadlineAfter(steady_clock::now(), timeout);
    std::function<void()> runPosted;
    std::function<bool()> isMain;
    {
        std::lock_guard lock(l.mutex);
        if (l.poster) {
            runPosted = l.runPosted;
            isMain = l.isMain;
        } else {
            l.mainThread = std::this_thread::get_id();
        }
    }
    if (runPosted && !(isMain && isMain())) runPosted = nullptr;
    for (;;) {
        if (pred()) return true;
        auto now = steady_clock::now();
        if (now >= deadline) return false;
        if (runPosted) runPosted();
        std::unique_lock lock(l.mutex);
        // pred may turn true without anything being posted, so the wait is
        // short.
        l.posted.wait_until(lock, std::min(deadline, now + milliseconds(5)), [&] { return !l.items.empty(); });
        if (auto work = take(l)) {
            lock.unlock();
            runItem(*work);
        }
    }
}

void MainQueue::installPoster(std::function<void(std::function<void()>)> poster, std::function<bool()> isMainThread,
                              std::function<void()> runPosted) {
    auto& l = loop();
    std::deque<std::function<void()>> waiting;
    {
        std::lock_guard lock(l.mutex);
        l.poster = std::move(poster);
        l.isMain = std::move(isMainThread);
        l.runPosted = std::move(runPosted);
        waiting.swap(l.items);
    }
    // Work posted before the other loop took over goes to it, in order.
    for (auto& work : waiting) MainQueue::post(std::move(work));
}

void MainQueue::resetForTesting() {
    auto& l = loop();
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(l.mutex);
    dropped.swap(l.items);
    l.mainThread.reset();
    l.stopRequested = false;
    l.poster = nullptr;
    l.isMain = nullptr;
    l.runPosted = nullptr;
}

}  // namespace tolvane
