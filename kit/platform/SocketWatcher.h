#pragma once
// One thread that waits for many sockets at once (epoll), for connections
// that have nothing to do most of the time: a connection that waits for its
// next request, or for its peer to go away while an answer is being made,
// costs no thread of its own.
//
// A watch is one-shot: its callback runs once, on the watcher's thread, with
// the events that happened, and the watch is over. Callbacks must be quick
// (read what is there, hand real work to another thread).
#include <cstdint>
#include <functional>
#include <mutex>

namespace tolvane {

class SocketWatcher {
public:
    // The process's watcher; its thread starts with the first watch.
    static SocketWatcher& shared();

    using Callback = std::function<void(std::uint32_t events)>;
    // Watches `fd` once for `events` (EPOLLIN, EPOLLRDHUP…; EPOLLERR and
    // EPOLLHUP are always reported). Replaces a watch of `fd` already set.
    // Throws TolvaneError when the descriptor cannot be watched.
    void watchOnce(int fd, std::uint32_t events, Callback callback);
    // Ends the watch of `fd`, if any. When its callback is running on the
    // watcher's thread, waits until it returns (unless called from that very
    // callback), so that the descriptor may be closed afterwards.
    void forget(int fd);

    SocketWatcher(const SocketWatcher&) = delete;
    SocketWatcher& operator=(const SocketWatcher&) = delete;

private:
    SocketWatcher();
    ~SocketWatcher();
    void run();
    void startLocked();
    void waitForCallback(std::unique_lock<std::mutex>& lock, int fd);

    struct Impl;
    Impl* impl_;
};

}  // namespace tolvane
