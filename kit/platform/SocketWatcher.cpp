#include "platform/SocketWatcher.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <sys/epoll.h>
#include <unistd.h>

#include "foundation/DispatchQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

// The epoll entry carries the descriptor and the number of its watch, so an
// event of a watch that was replaced or forgotten meanwhile is recognised.
std::uint64_t tagOf(int fd, std::uint32_t serial) {
    return (std::uint64_t(serial) << 32) | std::uint32_t(fd);
}

}  // namespace

struct SocketWatcher::Impl {
    struct Watch {
        std::uint32_t serial = 0;
        Callback callback;
    };

    int epoll = -1;
    std::mutex mutex;
    std::condition_variable callbackDone;
    std::unordered_map<int, Watch> watches;
    std::uint32_t nextSerial = 0;
    int running = -1;  // the descriptor whose callback runs now
    std::thread::id thread;
    bool started = false;   // the watcher's thread runs
    bool retrying = false;  // it is asked for again in a moment
};

SocketWatcher& SocketWatcher::shared() {
    // Never destroyed: connections may still forget their sockets while the
    // process ends.
    static auto* watcher = new SocketWatcher();
    return *watcher;
}

SocketWatcher::SocketWatcher() : impl_(new Impl) {
    impl_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl_->epoll < 0) throw TolvaneError("cannot create the socket watcher: " + std::string(std::strerror(errno)));
}

SocketWatcher::~SocketWatcher() = default;

void SocketWatcher::watchOnce(int fd, std::uint32_t events, Callback callback) {
    std::unique_lock lock(impl_->mutex);
    startLocked();
    auto [found, added] = impl_->watches.try_emplace(fd);
    found->second.serial = ++impl_->nextSerial;
    found->second.callback = std::move(callback);
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = tagOf(fd, found->second.serial);
    // A descriptor the watcher still knows from an earlier watch stays in the
    // epoll set (one-shot entries are only disarmed), so it is modified.
    int result = ::epoll_ctl(impl_->epoll, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    if (result < 0 && errno == ENOENT) result = ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fd, &event);
    if (result < 0 && errno == EEXIST) result = ::epoll_ctl(impl_->epoll, EPOLL_CTL_MOD, fd, &event);
    if (result < 0) {
        const int error = errno;
        impl_->watches.erase(found);
        throw TolvaneError("cannot watch socket " + std::to_string(fd) + ": " + std::strerror(error));
    }
}

// Under the lock. A thread the system refuses is asked for again in a
// moment until it runs; the sockets watched meanwhile wait in the epoll set,
// and their events are there for it.
void SocketWatcher::startLocked() {
    if (impl_->started || impl_->retrying) return;
    auto thread = startThread([this] { run(); });
    if (thread) {
        impl_->started = true;
        impl_->thread = thread->get_id();
        thread->detach();
        return;
    }
    impl_->retrying = true;
    retryThreadStartSoon([this] {
        std::lock_guard lock(impl_->mutex);
        impl_->retrying = false;
        startLocked();
    });
}

void SocketWatcher::forget(int fd) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->watches.erase(fd) > 0) ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, fd, nullptr);
    waitForCallback(lock, fd);
}


// Under the lock: returns once no callback of `fd` runs, unless the caller is
// that callback.
void SocketWatcher::waitForCallback(std::unique_lock<std::mutex>& lock, int fd) {
    if (std::this_thread::get_id() == impl_->thread) return;
    impl_->callbackDone.wait(lock, [&] { return impl_->running != fd; });
}

void SocketWatcher::run() {
    setCurrentThreadName("tolvane.sockets");
    constexpr int batch = 64;
    epoll_event events[batch];
    for (;;) {
        const int count = ::epoll_wait(impl_->epoll, events, batch, -1);
        if (count < 0) continue;  // EINTR
        for (int i = 0; i < count; ++i) {
            const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
            const auto serial = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
            Callback callback;
            {
                std::lock_guard guard(impl_->mutex);
                const auto found = impl_->watches.find(fd);
                if (found == impl_->watches.end() || found->second.serial != serial) continue;
                callback = std::move(found->second.callback);
                // The entry stays in the epoll set, disarmed, until the
                // descriptor's owner forgets it or watches it again.
                found->second.callback = nullptr;
                impl_->running = fd;
            }
            try {
                callback(events[i].events);
            } catch (...) {
            }
            callback = nullptr;
            {
                std::lock_guard guard(impl_->mutex);
                impl_->running = -1;
            }
            impl_->callbackDone.notify_all();
        }
    }
}

}  // namespace tolvane
