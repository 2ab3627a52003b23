#pragma once
// An HTTP/1.1 file server on 127.0.0.1 (a port the system chooses) for
// tests of downloads: it serves the bodies it is given, honours
// "Range: bytes=<from>-[<to>]" with 206 (or 416 past the end), answers 404
// for what it doesn't have, and on request answers a status of the test's
// choosing, ignores the range (200 for everything), drops the connection
// part-way through a body, or holds it open after part of one until the
// test lets it go on. One request per connection; every request is recorded.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

namespace tolvane::testing {

class LoopbackFileServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string header(const std::string& name) const {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    LoopbackFileServer();
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    std::uint16_t port() const { return connections_.port(); }
    // "http://127.0.0.1:<port>" followed by the path ("/a/b.zip").
    std::string url(const std::string& path) const;

    void serve(const std::string& path, std::string body);
    // Answers the status (with a short body) instead of the file.
    void answer(const std::string& path, int status);
    // Sends the whole file with 200 whatever range is asked for.
    void ignoreRange(const std::string& path);
    // The next `times` answers for the path send their headers and only the
    // first `bytes` of their body, then close the connection.
    void dropAfter(const std::string& path, std::size_t bytes, int times = 1);
    // The next answer for the path sends `bytes` of the body and then
    // waits, the connection open, until release() (then it sends the rest)
    // or until the server goes.
    void holdAfter(const std::string& path, std::size_t bytes);
    void release(const std::string& path);

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;
    // Waits until a request for the path has been held (holdAfter).
    bool waitUntilHolding(const std::string& path);

private:
    struct Entry {
        std::string body;
        bool present = false;
        int status = 0;  // 0: the file
        bool ignoresRange = false;
        std::size_t dropAt = 0;
        int drops = 0;
        bool holds = false;
        std::size_t holdAt = 0;
        int holding = 0;
        bool released = false;
    };

    void handle(int fd);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Entry> entries_;
    std::vector<Request> requests_;
    LoopbackConnections connections_{[this](int fd) { handle(fd); }};
};

}  // namespace tolvane::testing
