#include "LoopbackWebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tolvane::testing {

namespace {

void sendWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string lowercasedName(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

LoopbackWebServer::LoopbackWebServer() = default;

LoopbackWebServer::~LoopbackWebServer() {
    // Handlers waiting on the server let go; the connections' owner, its
    // last member, then joins them.
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

std::string LoopbackWebServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void LoopbackWebServer::setHandler(Handler handler) {
    std::lock_guard guard(mutex_);
    handler_ = std::move(handler);
}

std::vector<LoopbackWebServer::Request> LoopbackWebServer::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

bool LoopbackWebServer::waitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
}

void LoopbackWebServer::handle(int fd) {
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string raw;
    char buffer[65536];
    const auto receive = [&] {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        raw.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = raw.find("\r\n\r\n")) == std::string::npos)
        if (!receive()) return;

    Request request;
    const auto firstLineEnd = raw.find("\r\n");
    const std::string firstLine = raw.substr(0, firstLineEnd);
    const auto space = firstLine.find(' ');
    const auto secondSpace = firstLine.find(' ', space + 1);
    request.method = firstLine.substr(0, space);
    request.path = firstLine.substr(space + 1, secondSpace - space - 1);
    for (std::size_t line = firstLineEnd + 2; line < headEnd;) {
        const auto end = raw.find("\r\n", line);
        const auto colon = raw.find(':', line);
        if (colon != std::string::npos && colon < end) {
            auto value = raw.substr(colon + 1, end - colon - 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers[lowercasedName(raw.substr(line, colon - line))] = value;
        }
        line = end + 2;
    }
    if (lowercasedName(request.header("expect")) == "100-continue") sendWhole(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    std::size_t length = 0;
    if (request.hasHeader("content-length")) length = std::stoul(request.header("content-length"));
    while (raw.size() < headEnd + 4 + length)
        if (!receive()) return;
    request.body = raw.substr(headEnd + 4, length);

    Handler handler;
    {
        std::lock_guard guard(mutex_);
        handler = handler_;
    }
    const Reply reply = handler ? handler(request) : Reply{};
    // Recorded before the answer goes, so a client that has its answer
    // finds its request among requests().
    {
        std::lock_guard guard(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
    for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
    answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    sendWhole(fd, answer);
}

}  // namespace tolvane::testing
