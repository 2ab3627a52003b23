#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks (never a
// fixed port), close-on-exec, for a server under test to take over.
#include <cstdint>

namespace tolvane::testing {

// The listening descriptor; throws std::system_error when there is none.
int listenOnLoopback();
// The same; `port` gets the port.
int listenOnLoopback(std::uint16_t& port);

}  // namespace tolvane::testing
