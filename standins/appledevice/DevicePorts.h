#pragma once
// The virtual iPhone's TCP ports as usbmuxd's Connect reaches them: lockdown
// listens on 62078 for good; a port that StartService hands out takes one
// connection and is gone (or goes unused after a while). Every accepted
// connection runs its handler on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace tolvane::appledevice {

class DevicePorts {
  public:
    using Handler = std::function<void(int fd)>;

    // Lockdown's port, or any other that stays.
    void listen(std::uint16_t port, Handler handler);
    // A fresh port from 49152 up for one connection; unused ports are closed
    // after `unusedFor`.
    std::uint16_t listenOnce(Handler handler, std::chrono::seconds unusedFor = std::chrono::seconds(60));
    // Hands the connected socket to the port's handler on a new thread; false
    // (and the socket untouched) when nothing listens there.
    bool connect(std::uint16_t port, int fd);
    bool isListening(std::uint16_t port);
    // Breaks every connection to the device's ports, as pulling the cable does.
    void dropConnections();
    // Waits until every connection's handler has returned; false when some
    // still run after `limit`.
    bool waitUntilIdle(std::chrono::milliseconds limit);

  private:
    struct Listening {
        Handler handler;
        bool once = false;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::uint16_t, Listening> ports_;
    std::uint16_t next_ = 49152;
    std::set<int> connected_;  // our own descriptor of each open connection's socket
};

}  // namespace tolvane::appledevice
