#pragma once
// An adb server's host side on a loopback port, speaking its wire format
// (four hex digits of length, the request; OKAY or FAIL, four hex digits,
// the payload): answers "host:devices-l" with the list the test sets, and
// refuses anything else. For device lists no real server can be made to
// show here (unauthorized, offline and USB phones).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "LoopbackListener.h"
#include "android/ADBServer.h"
#include "Deadlines.h"

namespace tolvane::testing {

class FakeADBHostServer {
public:
    FakeADBHostServer() {
        fd_ = listenOnLoopback(port_);
        thread_ = EndingThread([this] { serve(); });
    }
    ~FakeADBHostServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    ADBServer server() const { return {"127.0.0.1", port_}; }
    std::uint16_t port() const { return port_; }
    void setList(std::string list) {
        std::lock_guard guard(mutex_);
        list_ = std::move(list);
    }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stopping_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) continue;
            int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            char header[5] = {};
            std::string request;
            if (::recv(peer, header, 4, MSG_WAITALL) == 4) {
                request.resize(std::strtoul(header, nullptr, 16));
                if (::recv(peer, request.data(), request.size(), MSG_WAITALL) != static_cast<ssize_t>(request.size()))
                    request.clear();
            }
            ++requests_;
            std::string payload;
            std::string status = "OKAY";
            if (request == "host:devices-l") {
                std::lock_guard guard(mutex_);
                payload = list_;
            } else {
                status = "FAIL";
                payload = "unknown host service";
            }
            char length[8];
            std::snprintf(length, sizeof length, "%04zx", payload.size());
            auto reply = status + length + payload;
            ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(peer);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    EndingThread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::string list_;
};

}  // namespace tolvane::testing
