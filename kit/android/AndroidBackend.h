#pragma once
// What the Android engine needs of its transport to the mirroring server:
// one connection at a time, started, sent to and stopped.
#include <cstdint>
#include <string>
#include <vector>

#include "android/ScrcpyConnection.h"

namespace tolvane {

class AndroidBackend {
  public:
    virtual ~AndroidBackend() = default;
    // Returns once the server runs and its sockets are connected; throws
    // otherwise. The handlers are called from the connection's threads.
    virtual void start(const std::string& serial, bool video, ScrcpyHandlers handlers) = 0;
    // One control message; "The mirror isn't connected" without a connection.
    virtual void send(std::vector<std::uint8_t> message) = 0;
    // Takes the current connection out and stops it; any time.
    virtual void stop() = 0;
};

}  // namespace tolvane
