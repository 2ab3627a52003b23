#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ServedBridge.h"
#include "StdioBridge.h"
#include "foundation/Uuid.h"
#include "support/TestSupport.h"

namespace tolvane::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::TempDir;

// The JSON-RPC method a request body carries; empty for none.
std::string methodOf(const json& body) {
    if (!body.is_object()) return {};
    const auto method = body.find("method");
    return method != body.end() && method->is_string() ? method->get<std::string>() : std::string();
}

// One HTTP request as the fake app saw it.
struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    json body;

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
// answers its name. Every request is recorded.
class FakeApp {
  public:
    FakeApp() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeApp() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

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
        if (length > 0) request.body = json::parse(data.substr(headEnd + 4, length));

        int status = 200;
        std::string extraHeaders;
        json reply;
        bool hang = false;
        {
            std::lock_guard guard(mutex_);
            const auto method = methodOf(request.body);
            if (request.method == "POST" && method == "initialize") {
                extraHeaders = "Mcp-Session-Id: s" + std::to_string(++sessions_) + "\r\n";
                reply = {{"jsonrpc", "2.0"}, {"id", request.body["id"]},
                         {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", json::object()}}},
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

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenRequest> seen_;
    int sessions_ = 0;
    bool expired_ = false;
};

TEST(AppConnectionTest, HeadersRenewalCancellationAndTheClosingDelete) {
    TempDir dir;
    FakeApp app;
    const auto endpointFile = dir / "mcp.json";
    testing::writeFile(endpointFile, json{{"url", app.url()}, {"token", "tok-1"}, {"enabled", true}}.dump());
    fs::permissions(endpointFile, fs::perms::owner_read | fs::perms::owner_write);

    ServedBridge bridge(endpointFile, dir.path());
    const auto initialized =
        bridge.request(1, "initialize",
                       {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                        {"clientInfo", {{"name", "agent-x"}, {"version", "1"}}}});
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "fake-app") << "the app's identity, reached at start-up";
    EXPECT_EQ(initialized["result"]["instructions"], "Fake instructions.");
    bridge.sendMessage({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    EXPECT_EQ(bridge.request(2, "tools/call", {{"name", "echo"}})["result"]["content"][0]["text"], "called echo");
    // The session expired: the old one is deleted, a new one made, the call
    // sent once more and its result returned.
    EXPECT_EQ(bridge.request(3, "tools/call", {{"name", "expire"}})["result"]["content"][0]["text"], "called expire");
    // A server failure other than 503 reaches the agent as a protocol error,
    // not retried.
    const auto broken = bridge.request(4, "tools/call", {{"name", "broken"}});
    EXPECT_EQ(broken["error"]["message"], "Server error: 500");
    // The agent cancels a call: the app hears of it with our reason.
    bridge.sendMessage({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", {{"name", "hang"}}}});
    ASSERT_TRUE(app.waitFor([](const auto& seen) {
        return !seen.empty() && seen.back().body.is_object() && methodOf(seen.back().body) == "tools/call" &&
               seen.back().body["params"]["name"] == "hang";
    }));
    bridge.sendMessage({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5}}}});
    ASSERT_TRUE(app.waitFor([](const auto& seen) {
        return std::any_of(seen.begin(), seen.end(),
                           [](const SeenRequest& request) { return methodOf(request.body) == "notifications/cancelled"; });
    })) << [&] {
        std::string methods;
        for (const auto& request : app.requests()) methods += request.method + " " + methodOf(request.body) + "; ";
        return methods;
    }();
    bridge.finish();

    const auto seen = app.requests();
    std::vector<std::string> posts;
    std::optional<std::string> client;
    for (const auto& request : seen) {
        if (request.path == "/health") {
            EXPECT_EQ(request.header("authorization"), std::nullopt) << "health asks without the token";
            continue;
        }
        EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
        if (request.method == "DELETE") continue;
        posts.push_back(methodOf(request.body));
        ASSERT_TRUE(request.header("x-tolvane-client"));
        if (!client) client = request.header("x-tolvane-client");
        EXPECT_EQ(request.header("x-tolvane-client"), client) << "one client id for the whole process";
    }
    ASSERT_TRUE(client);
    EXPECT_EQ(client->size(), 36u);
    EXPECT_EQ(*client, Uuid::parse(*client)->string()) << "upper-case UUID text";
    // Start-up reached the app before the agent said who it is.
    EXPECT_EQ(methodOf(seen.at(1).body), "initialize");
    EXPECT_EQ(seen.at(1).header("x-tolvane-agent"), std::nullopt);
    for (const auto& request : seen) {
        if (methodOf(request.body) == "tools/call") {
            EXPECT_EQ(request.header("x-tolvane-agent"), "agent-x");
        }
    }

    const auto cancelled = std::find_if(seen.begin(), seen.end(), [](const SeenRequest& request) {
        return request.body.is_object() && methodOf(request.body) == "notifications/cancelled";
    });
    ASSERT_NE(cancelled, seen.end());
    EXPECT_EQ(cancelled->body["params"]["reason"], "Cancelled by the agent");

    std::vector<SeenRequest> deletes;
    for (const auto& request : seen)
        if (request.method == "DELETE") deletes.push_back(request);
    // The expired session is gone already (the app said so): only the last
    // one is ended, when the agent's input ends.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].header("mcp-session-id"), "s2");
    EXPECT_EQ(deletes[0].header("mcp-protocol-version"), "2025-06-18");
    EXPECT_EQ(deletes[0].header("x-tolvane-client"), std::nullopt) << "no identification on the closing DELETE";
    EXPECT_EQ(std::count(posts.begin(), posts.end(), "initialize"), 2);
}

}  // namespace
}  // namespace tolvane::bridge
