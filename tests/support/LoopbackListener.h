#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks (never a
// fixed port), close-on-exec, for a server under test to take over.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Deadlines.h"

namespace tolvane::testing {

// The listening descriptor; throws std::system_error when there is none.
int listenOnLoopback();
// The same; `port` gets the port.
int listenOnLoopback(std::uint16_t& port);

// Whether anything accepts a connection at the loopback port now.
bool loopbackPortAnswers(std::uint16_t port);
// Whether a connection to the loopback port is taken and closed at once,
// without a byte, as at a port that turns connections away (HeldPort).
bool loopbackPortTurnsAway(std::uint16_t port);

// Someone else listening at a loopback port the system picked, for as long
// as the object lives: a server told to take that port can't.
class TakenLoopbackPort {
  public:
    TakenLoopbackPort() : fd_(listenOnLoopback(port)) {}
    ~TakenLoopbackPort();
    TakenLoopbackPort(const TakenLoopbackPort&) = delete;
    TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;
    std::uint16_t port = 0;

  private:
    int fd_;
};

// Takes the connections made to a loopback listener of its own, each on a
// thread that runs `serve` and then closes the connection. Destroying it
// stops taking them and waits for every thread, so a server that holds one
// declares it last and first wakes what its handlers wait on.
class LoopbackConnections {
  public:
    explicit LoopbackConnections(std::function<void(int fd)> serve);
    ~LoopbackConnections();
    LoopbackConnections(const LoopbackConnections&) = delete;
    LoopbackConnections& operator=(const LoopbackConnections&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    void acceptLoop();

    std::uint16_t port_ = 0;
    int listener_;
    std::function<void(int)> serve_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<EndingThread> connections_;
    EndingThread acceptor_;
};

}  // namespace tolvane::testing
