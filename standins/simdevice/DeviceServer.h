#pragma once
// The device's socket: <runtime>/s, one thread per client connection. A
// connection's first frame is a hello naming a service of DeviceServices;
// then its messages and requests go to that service's session, and the
// session's events come back as event frames. A malformed frame is logged
// ("<service>: malformed frame (<why>)") and closes that connection alone.
// Out of descriptors, it closes each client it can't serve and waits a
// little before it accepts again.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/ThreadStart.h"

namespace tolvane::simdevice {

class DeviceServices;

class DeviceServer {
public:
    // Listens at once; throws TolvaneError when the socket can't be made.
    DeviceServer(DeviceServices& services, const std::filesystem::path& runtime);
    // stop()
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Stops listening, ends every connection and waits for their threads.
    void stop();

    struct Connection;

private:
    void acceptLoop();
    void serve(const std::shared_ptr<Connection>& connection);
    void reapFinished();
    void turnAwayWaitingClient();
    void holdSpare();

    DeviceServices& services_;
    int listener_ = -1;
    int wake_ = -1;
    int spare_ = -1;  // held in reserve for turning a client away when none is left
    OwnThread acceptor_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t nextConnection_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
};

}  // namespace tolvane::simdevice
