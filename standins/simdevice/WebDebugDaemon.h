#pragma once
// The virtual device's web inspector daemon: a Unix socket in the runtime
// folder (<runtime>/rwi, what simctl getenv gives as RWI_LISTEN_SOCKET)
// that speaks the remote inspector's messages, answered as
// WebInspectorResponder says.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ThreadStart.h"
#include "simdevice/WebDebugResponder.h"

namespace tolvane::simdevice {

constexpr const char* webInspectorSocketName = "rwi";

class WebDebugDaemon {
public:
    // Listens at once; throws TolvaneError when the socket can't be made.
    explicit WebDebugDaemon(const std::filesystem::path& runtime);
    ~WebDebugDaemon();
    WebDebugDaemon(const WebDebugDaemon&) = delete;
    WebDebugDaemon& operator=(const WebDebugDaemon&) = delete;

    // Stops listening, ends every connection and waits for their threads.
    void stop();

    // The browser's app id ("PID:<this process>").
    std::string appID() const;
    // How many connections it has taken so far.
    std::uint64_t accepted();

private:
    struct Client;
    void acceptLoop();
    void serve(const std::shared_ptr<Client>& client);
    void reapFinished();

    std::filesystem::path path_;
    int listener_ = -1;
    OwnThread acceptor_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<std::shared_ptr<Client>> clients_;
    std::uint64_t nextThread_ = 1;
    std::map<std::uint64_t, OwnThread> threads_;
    std::vector<std::uint64_t> finished_;  // threads that ended, joined at the next accept
    WebInspectorResponder responder_;
};

}  // namespace tolvane::simdevice
