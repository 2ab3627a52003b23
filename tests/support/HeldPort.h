#pragma once
// A loopback port that nobody else gets while the object lives, for a
// program under test that must be told its port before it listens (the app
// takes no port below 1024, so never 0). A socket of the test's own stays
// bound to the port without listening: the system then hands the port to no
// outgoing connection and to no other bind, while a server that reuses
// addresses, as every listener of the app does, still binds and listens on
// it. A port merely found free and let go could be taken by any connection
// on the machine before the program binds it.
//
//   HeldPort mcp;
//   run({"--headless", "--port", mcp.text()});
#include <cstdint>
#include <string>

namespace tolvane::testing {

class HeldPort {
public:
    HeldPort();  // throws std::system_error when no port can be had
    // Exactly `port`, for a program that also takes the next port after the
    // one it is told; throws std::system_error when any socket has it bound.
    explicit HeldPort(std::uint16_t port);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    // Once the program that used the port has ended, or for a port no
    // program is to serve: from now until the test process ends, every
    // connection to the port is taken and closed at once. A client that
    // would otherwise start a server of its own where it finds none (as adb
    // does) fails instead.
    void turnAwayConnections();
    std::string text() const { return std::to_string(port_); }

    // A port of this process's that turns every connection away for as
    // long as the process runs: one for the whole process, held where the
    // leak checker sees it held.
    static const HeldPort& turnedAwayForTheProcess();

private:
    HeldPort(std::uint16_t port, bool anyPort);
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tolvane::testing
