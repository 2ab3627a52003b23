#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks (never a
// fixed port), close-on-exec, for a server under test to take over.
#include <cstdint>

namespace tolvane::testing {

// The listening descriptor; throws std::system_error when there is none.
int listenOnLoopback();
// The same; `port` gets the port.
int listenOnLoopback(std::uint16_t& port);

// Whether anything accepts a connection at the loopback port now.
bool loopbackPortAnswers(std::uint16_t port);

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

}  // namespace tolvane::testing
