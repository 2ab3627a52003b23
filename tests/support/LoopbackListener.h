#pragma once
// A TCP socket listening on a loopback port the system picks (never a
// fixed port), close-on-exec, for a server under test to take over.

namespace tolvane::testing {

// The listening descriptor; throws std::system_error when there is none.
int listenOnLoopback(int backlog = 8);

}  // namespace tolvane::testing
