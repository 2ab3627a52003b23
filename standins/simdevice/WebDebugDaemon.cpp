/*
 * Accepts inspector clients on a Unix socket and gives each its own thread, on which the shared
 * responder answers that client's messages until the connection ends. One mutex guards the client
 * list, the thread table and the stop flag. Ended threads only record their number; the accept
 * loop joins them when the next client arrives, and stop() joins whatever is left.
 */
#include "simdevice/WebDebugDaemon.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "logging/Log.h"
#include "private/DeviceSocket.h"
#include "protocols/webdebug/WebDebugWire.h"

namespace tolvane::simdevice {

namespace {

using WebDebugWire::Message;

}  // namespace

struct WebDebugDaemon::Client {
    explicit Client(int fd) : connection(fd) {}
    WebDebugWire::Connection connection;
    // Held for a whole message, so that two writers can't interleave their bytes on the socket.
    std::mutex writing;
};

WebDebugDaemon::WebDebugDaemon(const std::filesystem::path& runtime)
    : path_(runtime / webInspectorSocketName), responder_(fmt::format("PID:{}", ::getpid())) {
    listener_ = priv::wire::listenInFolder(runtime, webInspectorSocketName);
    acceptor_ = OwnThread([this] { acceptLoop(); });
}

WebDebugDaemon::~WebDebugDaemon() { stop(); }

std::string WebDebugDaemon::appID() const { return responder_.appID(); }

std::uint64_t WebDebugDaemon::accepted() {
    std::lock_guard guard(mutex_);
    // Numbers start at 1, so after two connections nextThread_ is 3 and this gives 2.
    return nextThread_ - 1;
}

void WebDebugDaemon::reapFinished() {
    std::vector<OwnThread> done;
    {
        std::lock_guard guard(mutex_);
        for (auto id : finished_) {
            auto found = threads_.find(id);
            if (found == threads_.end()) continue;
            done.push_back(std::move(found->second));
            threads_.erase(found);
        }
        finished_.clear();
    }
    for (auto& thread : done) thread.join();
}

void WebDebugDaemon::stop() {
    std::map<std::uint64_t, OwnThread> threads;
    {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        stopped_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        for (auto& client : clients_) client->connection.shutdown();
    }
    // Joined without the lock: the acceptor and the client threads may need mutex_ on their way
    // out, and holding it here would deadlock.
    acceptor_.join();
    {
        std::lock_guard guard(mutex_);
        threads.swap(threads_);
    }
    for (auto& entry : threads) entry.second.join();
    ::close(listener_);
    // The removal reports through the error code, so a socket file already gone can't make the
    // destructor throw.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void WebDebugDaemon::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        reapFinished();
        auto client = std::make_shared<Client>(fd);
        std::lock_guard guard(mutex_);
        if (stopped_) return;  // the client's descriptor closes with it
        clients_.push_back(client);
        const auto id = nextThread_++;
        // The lock is still held while the thread starts, so a client that ends at once can't
        // record its number before the table has its entry.
        threads_[id] = OwnThread([this, client, id] {
            serve(client);
            std::lock_guard done(mutex_);
            finished_.push_back(id);
        });
    }
}

void WebDebugDaemon::serve(const std::shared_ptr<Client>& client) {
    try {
        responder_.serve(
            [&client]() { return client->connection.receive(std::chrono::steady_clock::time_point::max()); },
            [&client](const Message& message) {
                std::lock_guard guard(client->writing);
                client->connection.send(message);
            });
    } catch (const std::exception& error) {
        if (std::string(error.what()) != "webinspectord hung up")
            Log::info(fmt::format("web inspector: connection ended ({})", error.what()));
    }
    std::lock_guard guard(mutex_);
    std::erase(clients_, client);
}

}  // namespace tolvane::simdevice
