#pragma once
// An HTTP/1.1 server on 127.0.0.1 (a port the system chooses) that plays a
// web service taking posted requests: it reads each request whole (its
// body by Content-Length), records it, and answers what the test's
// handler says (200 with "{}" by default). One request per connection.
// The handler runs on the connection's thread before the answer goes out,
// so it can look at what the client holds at that moment.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

namespace tolvane::testing {

class LoopbackWebServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::string header(const std::string& name) const {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    };
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::map<std::string, std::string> headers;  // beyond Content-Length and Connection
    };
    using Handler = std::function<Reply(const Request&)>;

    LoopbackWebServer();
    ~LoopbackWebServer();
    LoopbackWebServer(const LoopbackWebServer&) = delete;
    LoopbackWebServer& operator=(const LoopbackWebServer&) = delete;

    std::uint16_t port() const { return connections_.port(); }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path = "") const;

    void setHandler(Handler handler);
    std::vector<Request> requests() const;
    // Waits until at least `count` requests have been handled.
    bool waitForRequests(std::size_t count);

  private:
    void handle(int fd);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    Handler handler_;
    std::vector<Request> requests_;
    LoopbackConnections connections_{[this](int fd) { handle(fd); }};
};

}  // namespace tolvane::testing
