#pragma once
// Serving plain TCP connections of a network face: one listening socket,
// each accepted connection served on a thread of its own until the server
// ends, which shuts every connection down and waits for its thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
    void acceptAll();

    int listener_;
    std::function<void(int)> serve_;
    std::thread acceptor_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
};

}  // namespace tolvane::appledevice
