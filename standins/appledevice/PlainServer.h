#pragma once
// Serving plain TCP connections of a network face: one listening socket,
// watched by the device's accept loop, each accepted connection served on a
// thread of its own, joined once it ends, until the server ends, which shuts
// every connection down and waits for its thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ThreadStart.h"

namespace tolvane::appledevice {

// The port a bound socket has (0 when it can't be told).
std::uint16_t boundPort(int fd);

class PlainServer {
  public:
    // Takes the listening socket; `serve` owns the connection it is given.
    PlainServer(int listener, std::function<void(int)> serve);
    ~PlainServer();
    PlainServer(const PlainServer&) = delete;
    PlainServer& operator=(const PlainServer&) = delete;

  private:
    void acceptWaiting();

    int listener_;
    std::function<void(int)> serve_;
    std::mutex mutex_;
    bool stopped_ = false;
    struct Served {
        int fd;  // ours, shut down at the end; the handler owns a copy
        OwnThread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Served> served_;
};

}  // namespace tolvane::appledevice
