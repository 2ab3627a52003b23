#pragma once
// The app's MCP endpoint played over a loopback socket in the test's
// process, for the bridge to reach as it reaches the app.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane::bridge {

// The JSON-RPC method a request body carries; empty for none.
inline std::string methodOf(const nlohmann::json& body) {
    if (!body.is_object()) return {};
    const auto method = body.find("method");
    return method != body.end() && method->is_string() ? method->get<std::string>() : std::string();
}

// An endpoint file as the app writes it (owner-only, switched on) for a
// server at `url`, by default held by this process.
inline void writeEndpointFile(const std::filesystem::path& file, const std::string& url, const std::string& token,
                              std::optional<std::int32_t> pid = ::getpid()) {
    nlohmann::json object = {{"url", url}, {"token", token}, {"enabled", true}};
    if (pid) object["pid"] = *pid;
    testing::writeFile(file, object.dump());
    ::chmod(file.c_str(), 0600);
}

// One HTTP request as the fake app saw it.
struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    nlohmann::json body;

    std::optional<std::string> header(const std::string& name) const {
        const auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    }
};

// The app's MCP endpoint played over a loopback socket, one request per
// connection: /health answers 200; initialize opens session "s<n>"; a call
// of "expire" fails once with 404 (the session is gone); a call of "broken"
// fails with 500; a call of "hang" is never answered; every other call
// answers its name. Every request is recorded. It listens on 127.0.0.1
// unless another address of the loopback network is given (127.0.0.2
// plays another host); a shared port lets another process listen there too.
class FakeApp {
  public:
    explicit FakeApp(const char* host = "127.0.0.1", bool sharedPort = false) : host_(host) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (sharedPort) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, host, &address.sin_addr), 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = tolvane::testing::EndingThread([this] { serve(); });
    }
    ~FakeApp() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }
    std::string url() const { return "http://" + authority() + "/mcp"; }
    std::string authority() const { return host_ + ":" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

    std::vector<SeenRequest> requests() {
        std::lock_guard guard(mutex_);
        return seen_;
    }
    bool waitFor(const std::function<bool(const std::vector<SeenRequest>&)>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return condition(seen_); });
    }

  private:
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            workers_.emplace_back([this, connection] { answer(connection); });
        }
    }

    void answer(int connection) {
        std::string data;
        char chunk[4096];
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const auto count = ::read(connection, chunk, sizeof chunk);
            if (count <= 0) return (void)::close(connection);
            data.append(chunk, static_cast<std::size_t>(count));
        }
        SeenRequest request;
        std::size_t lineStart = 0;
        for (bool first = true; lineStart < headEnd; first = false) {
            const auto lineEnd = data.find("\r\n", lineStart);
            const auto line = data.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            if (first) {
                request.method = line.substr(0, line.find(' '));
                request.path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
                continue;
            }
            auto name = line.substr(0, line.find(':'));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = line.substr(line.find(':') + 2);
        }
        const auto length = std::stoul(request.header("content-length").value_or("0"));
        while (data.size() < headEnd + 4 + length) {
            const auto count = ::read(connection, chunk, sizeof chunk);
            if (count <= 0) break;
            data.append(chunk, static_cast<std::size_t>(count));
        }
        if (length > 0) request.body = nlohmann::json::parse(data.substr(headEnd + 4, length));

        int status = 200;
        std::string extraHeaders;
        nlohmann::json reply;
        bool hang = false;
        {
            std::lock_guard guard(mutex_);
            const auto method = methodOf(request.body);
            if (request.method == "POST" && method == "initialize") {
                extraHeaders = "Mcp-Session-Id: s" + std::to_string(++sessions_) + "\r\n";
                reply = {{"jsonrpc", "2.0"}, {"id", request.body["id"]},
                         {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", nlohmann::json::object()}}},
                                     {"serverInfo", {{"name", "fake-app"}, {"version", "7"}}},
                                     {"instructions", "Fake instructions."}}}};
            } else if (request.method == "POST" && method == "tools/list") {
                reply = {{"jsonrpc", "2.0"}, {"id", request.body["id"]},
                         {"result", {{"tools", {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}}}}}};
            } else if (request.method == "POST" && method == "tools/call") {
                const auto name = request.body["params"]["name"].get<std::string>();
                if (name == "expire" && !expired_) {
                    expired_ = true;
                    status = 404;
                } else if (name == "broken") {
                    status = 500;
                } else if (name == "hang") {
                    hang = true;
                } else {
                    reply = {{"jsonrpc", "2.0"}, {"id", request.body["id"]},
                             {"result", {{"content", {{{"type", "text"}, {"text", "called " + name}}}}}}};
                }
            } else if (request.method == "POST") {
                status = 202;  // notifications
            }
            seen_.push_back(request);
            changed_.notify_all();
        }
        if (hang) {
            // Held open until the client gives up on it.
            pollfd wait{connection, POLLIN, 0};
            while (!stopping_ && ::poll(&wait, 1, 100) == 0) {
            }
            ::close(connection);
            return;
        }
        const auto body = reply.is_null() ? std::string() : reply.dump();
        const auto head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                          extraHeaders + "Content-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n";
        const auto whole = head + body;
        [[maybe_unused]] auto written = ::write(connection, whole.data(), whole.size());
        ::close(connection);
    }

    std::string host_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    tolvane::testing::EndingThread thread_;
    std::vector<tolvane::testing::EndingThread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenRequest> seen_;
    int sessions_ = 0;
    bool expired_ = false;
};

}  // namespace tolvane::bridge
