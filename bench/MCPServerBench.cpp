// One MCP tool call, asked of our MCP server and of a reference server built
// on the official SDK (tests/support/node/reference-server.mjs, run as a real
// child with node): the round trip of one call over one keep-alive
// connection (p50 and p99 as counters), and calls per second with 1 and with
// 8 sessions at once, each session on its own connection and thread; and
// ToolCallsSideBySide, the app's server and the reference taking turns at
// runs of calls on one keep-alive connection each, with the ratio of their
// rates, which a busy machine slows both alike for.
//
// Three servers answer:
//   tolvane        our server with a bare "echo" tool, as the reference has;
//   tolvane_app    the app's own server (a headless app model with its log
//                  file), calling the real "wait" tool with 0 seconds
//                  through the tool table: its wrapper, argument checks,
//                  approvals gate, activity row and log line;
//   reference_sdk  the reference server's "echo";
//   echo           a bare HTTP echo of our own (EchoServer), the least an
//                  exchange costs, beside which ToolCallsSideBySide/echo
//                  puts the app.
// Every server gets the same requests but for the tool's name and arguments,
// from the same small client over raw loopback sockets, so the client costs
// each the same.
//
//   build-release/bin/MCPServerBench
//   build-release/bin/MCPServerBench --benchmark_filter=tolvane_app
//   build-release/bin/MCPServerBench --benchmark_filter=SideBySide
//
// The reference server needs the Node packages that scripts/setup installs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchAppServer.h"
#include "BenchRun.h"
#include "TestSupport.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"

extern char** environ;

namespace tolvane {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* benchToken = "bench-7d3f1a9c2e5b4086";
constexpr const char* protocolVersion = "2025-06-18";

// The tool a session calls, with its arguments as JSON text and a piece of
// text its answer must hold.
struct ToolCall {
    std::string_view name;
    std::string_view arguments;
    std::string_view answer;
};
constexpr ToolCall echoCall{"echo", R"({"text":"ping"})", "echo: ping"};
constexpr ToolCall waitCall{"wait", R"({"seconds":0})", "Waited 0.0s."};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// One reply as far as the benchmark cares.
struct Reply {
    int status = 0;
    std::string contentType;
    std::string sessionId;
    std::string body;

    bool isEventStream() const { return contentType.rfind("text/event-stream", 0) == 0; }
    // The JSON-RPC message the reply carries: the body itself, or the data
    // of the event stream's last message.
    std::string message() const {
        if (!isEventStream()) return body;
        const auto data = body.rfind("data: ");
        if (data == std::string::npos) return {};
        const auto end = body.find('\n', data);
        return body.substr(data + 6, end == std::string::npos ? std::string::npos : end - data - 6);
    }
};

// A keep-alive HTTP/1.1 connection to 127.0.0.1 that sends one request and
// reads its reply at a time, with a Content-Length or a chunked body.
class Connection {
  public:
    explicit Connection(std::uint16_t port) : fd_(testing::connectedLoopbackSocket(port, 10)) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exchange(std::string_view request, Reply& reply) {
        for (std::size_t sent = 0; sent < request.size();) {
            const auto count = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) fail("send failed");
            sent += static_cast<std::size_t>(count);
        }
        readReply(reply);
    }

  private:
    void readReply(Reply& reply) {
        const auto headEnd = fill("\r\n\r\n", 0);
        const std::string_view head(in_.data(), headEnd);
        if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) fail("not an HTTP reply");
        reply.status = std::atoi(head.data() + 9);
        reply.contentType.clear();
        reply.sessionId.clear();
        reply.body.clear();
        std::optional<std::size_t> length;
        bool chunked = false;
        for (auto at = head.find("\r\n"); at != std::string_view::npos;) {
            const auto start = at + 2;
            at = head.find("\r\n", start);
            const auto line = head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const auto name = line.substr(0, colon);
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (is(name, "content-length")) {
                std::size_t n = 0;
                std::from_chars(value.data(), value.data() + value.size(), n);
                length = n;
            } else if (is(name, "transfer-encoding")) {
                chunked = value.find("chunked") != std::string_view::npos;
            } else if (is(name, "content-type")) {
                reply.contentType.assign(value);
            } else if (is(name, "mcp-session-id")) {
                reply.sessionId.assign(value);
            }
        }
        std::size_t at = headEnd + 4;
        if (chunked) {
            for (;;) {
                const auto sizeEnd = fill("\r\n", at);
                std::size_t size = 0;
                std::from_chars(in_.data() + at, in_.data() + sizeEnd, size, 16);
                at = sizeEnd + 2;
                while (in_.size() < at + size + 2) receive();
                reply.body.append(in_, at, size);
                at += size + 2;
                if (size == 0) break;
            }
        } else {
            const auto size = length.value_or(0);
            while (in_.size() < at + size) receive();
            reply.body.append(in_, at, size);
            at += size;
        }
        in_.erase(0, at);
    }

    static bool is(std::string_view name, std::string_view lowerName) {
        return name.size() == lowerName.size() && ::strncasecmp(name.data(), lowerName.data(), name.size()) == 0;
    }

    std::size_t fill(std::string_view marker, std::size_t from) {
        std::size_t found;
        while ((found = in_.find(marker, from)) == std::string::npos) receive();
        return found;
    }

    void receive() {
        char chunk[16384];
        const auto count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0) fail("the server closed the connection or did not answer");
        in_.append(chunk, static_cast<std::size_t>(count));
    }

    int fd_;
    std::string in_;
};

// An MCP session of its own on a connection of its own: initialize and
// notifications/initialized when made, DELETE when gone.
class Session {
  public:
    Session(std::uint16_t port, std::string token, ToolCall tool)
        : port_(port), token_(std::move(token)), tool_(tool), connection_(port) {
        const auto initialize = json{{"jsonrpc", "2.0"},
                                     {"id", 0},
                                     {"method", "initialize"},
                                     {"params",
                                      {{"protocolVersion", protocolVersion},
                                       {"capabilities", json::object()},
                                       {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}
                                    .dump();
        connection_.exchange(request("POST", initialize), reply_);
        if (reply_.status != 200 || reply_.sessionId.empty())
            fail("initialize answered " + std::to_string(reply_.status) + ": " + reply_.body);
        const auto answer = json::parse(reply_.message());
        if (answer.at("result").at("protocolVersion") != protocolVersion)
            fail("the server chose another protocol version: " + reply_.message());
        sessionId_ = reply_.sessionId;
        connection_.exchange(request("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), reply_);
        if (reply_.status != 202) fail("notifications/initialized answered " + std::to_string(reply_.status));
    }
    ~Session() {
        try {
            connection_.exchange(request("DELETE", {}), reply_);
        } catch (...) {
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One tools/call of the session's tool; throws unless it answered as
    // expected.
    void call() {
        std::string body = R"({"jsonrpc":"2.0","id":)";
        body += std::to_string(++lastId_);
        body.append(R"(,"method":"tools/call","params":{"name":")").append(tool_.name);
        body.append(R"(","arguments":)").append(tool_.arguments).append("}}");
        connection_.exchange(request("POST", body), reply_);
        if (reply_.status != 200 || reply_.body.find(tool_.answer) == std::string::npos ||
            reply_.body.find(R"("isError":true)") != std::string::npos)
            fail("tools/call answered " + std::to_string(reply_.status) + ": " + reply_.body);
    }

    const Reply& lastReply() const { return reply_; }

  private:
    std::string request(std::string_view method, std::string_view body) {
        std::string text;
        text.reserve(512 + body.size());
        text.append(method).append(" /mcp HTTP/1.1\r\nHost: 127.0.0.1:").append(std::to_string(port_));
        text.append("\r\nAuthorization: Bearer ").append(token_);
        text.append("\r\nAccept: application/json, text/event-stream");
        if (!sessionId_.empty()) {
            text.append("\r\nMcp-Session-Id: ").append(sessionId_);
            text.append("\r\nMCP-Protocol-Version: ").append(protocolVersion);
        }
        if (!body.empty()) {
            text.append("\r\nContent-Type: application/json\r\nContent-Length: ").append(std::to_string(body.size()));
        }
        text.append("\r\n\r\n").append(body);
        return text;
    }

    std::uint16_t port_;
    std::string token_;
    ToolCall tool_;
    Connection connection_;
    std::string sessionId_;
    std::int64_t lastId_ = 0;
    Reply reply_;
};

// The reference server as a child process: its standard input is a pipe we
// hold (closing it ends the server), its first line of output its URL.
class ReferenceServer {
  public:
    ReferenceServer() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string script = tolvane::testing::sourcePath("tests/support/node/reference-server.mjs").string();
        std::vector<std::string> arguments{"node", script, "0"};
        std::vector<std::string> environment{std::string("REFERENCE_SERVER_TOKEN=") + benchToken};
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "REFERENCE_SERVER_TOKEN=", 23) != 0) environment.emplace_back(*entry);
        std::vector<char*> argv, envp;
        for (auto& argument : arguments) argv.push_back(argument.data());
        for (auto& entry : environment) envp.push_back(entry.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int error = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (error != 0) {
            pid_ = -1;
            stop();
            throw std::system_error(error, std::generic_category(), "starting node");
        }
        try {
            port_ = portOf(firstLine(std::chrono::seconds(30)));
        } catch (...) {
            stop();
            throw;
        }
    }
    ~ReferenceServer() { stop(); }

    std::uint16_t port() const { return port_; }

  private:
    // Its standard input closed, the server ends by itself; one that does
    // not is killed.
    void stop() {
        ::close(input_);
        if (pid_ > 0 && !exited(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    std::string firstLine(std::chrono::seconds limit) {
        const auto deadline = SteadyClock::now() + limit;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd readable{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                fail("the reference server did not print its URL in time");
            char c;
            if (::read(output_, &c, 1) != 1)
                fail("the reference server ended before printing its URL (are its Node packages "
                     "installed? run scripts/setup)");
            if (c == '\n') return line;
            line += c;
        }
    }

    static std::uint16_t portOf(const std::string& url) {
        const std::string_view prefix = "http://127.0.0.1:";
        unsigned port = 0;
        if (url.rfind(prefix, 0) != 0 ||
            std::from_chars(url.data() + prefix.size(), url.data() + url.size(), port).ec != std::errc() ||
            port == 0 || port > 65535)
            fail("the reference server printed no URL: " + url);
        return static_cast<std::uint16_t>(port);
    }

    bool exited(std::chrono::seconds limit) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
            ::close(pidfd);
        }
        return ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::uint16_t port_ = 0;
};

// The least an HTTP exchange of a call costs here: a thread per connection
// that reads each request whole (head and Content-Length body) and writes a
// canned answer of the MCP exchange's shape (initialize's session header,
// notifications' 202, a call's text). No JSON, no session, no tool: what
// our server spends beyond it is its own. It looks for the next request as
// our serving threads do (50 µs of reads that don't wait, yielding the core,
// then a read that waits), so that the two differ in their work only.
class EchoServer {
  public:
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::system_error(errno, std::generic_category(), "the echo server's listener");
        port_ = ntohs(address.sin_port);
        std::thread([fd = listener_] {
            for (;;) {
                const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    return;  // the listener was shut
                }
                std::thread([connection] { serve(connection); }).detach();
            }
        }).detach();
    }
    ~EchoServer() { ::shutdown(listener_, SHUT_RDWR); }
    std::uint16_t port() const { return port_; }

  private:
    // The next bytes: looked for a moment without waiting, then waited for.
    static ssize_t receive(int fd, char* chunk, std::size_t size) {
        const auto until = SteadyClock::now() + std::chrono::microseconds(50);
        for (;;) {
            const auto count = ::recv(fd, chunk, size, MSG_DONTWAIT);
            if (count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return count;
            if (SteadyClock::now() >= until) return ::recv(fd, chunk, size, 0);
            ::sched_yield();
        }
    }

    static void serve(int fd) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char chunk[16384];
        const auto more = [&] {
            const auto count = receive(fd, chunk, sizeof chunk);
            if (count > 0) in.append(chunk, static_cast<std::size_t>(count));
            return count > 0;
        };
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = in.find("\r\n\r\n")) == std::string::npos)
                if (!more()) return (void)::close(fd);
            std::size_t length = 0;
            if (const auto at = in.find("Content-Length: "); at != std::string::npos && at < headEnd)
                std::from_chars(in.data() + at + 16, in.data() + headEnd, length);
            while (in.size() < headEnd + 4 + length)
                if (!more()) return (void)::close(fd);
            const std::string_view body(in.data() + headEnd + 4, length);
            std::string answer;
            if (body.find("notifications/") != std::string_view::npos || body.empty()) {
                answer = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
            } else {
                const std::string result = body.find("\"initialize\"") != std::string_view::npos
                                               ? std::string(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")") +
                                                     protocolVersion + R"("}})"
                                               : R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"echo: ping"}]}})";
                answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: echo\r\nContent-Length: " +
                         std::to_string(result.size()) + "\r\n\r\n" + result;
            }
            in.erase(0, headEnd + 4 + length);
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                return (void)::close(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
};

enum class Target { ours, app, reference, echo };

// Where a session of the target connects, with its token and tool.
struct Endpoint {
    std::uint16_t port;
    std::string token;
    ToolCall tool;
};

// The servers, each started on first use and stopped at exit.
class Servers {
  public:
    static Servers& shared() {
        static Servers servers;
        return servers;
    }
    ~Servers() {
        if (ours_) ours_->stop();
    }

    Endpoint endpoint(Target target) {
        std::lock_guard guard(mutex_);
        switch (target) {
        case Target::ours:
            if (!ours_) ours_ = startOurs();
            return {ours_->port(), benchToken, echoCall};
        case Target::app:
            if (!app_) app_ = std::make_unique<bench::AppServer>();
            return {app_->port(), app_->token(), waitCall};
        case Target::echo:
            if (!echo_) echo_ = std::make_unique<EchoServer>();
            return {echo_->port(), benchToken, echoCall};
        case Target::reference:
            break;
        }
        if (!reference_) reference_ = std::make_unique<ReferenceServer>();
        return {reference_->port(), benchToken, echoCall};
    }

  private:
    static std::shared_ptr<MCPServer> startOurs() {
        auto server = MCPServer::create(0, benchToken, "tolvane", "1.0", "");
        server->registerTool(MCPTool("echo", "Says the text back.", {{"text", {{"type", "string"}}}}, {"text"}, {},
                                     false, [](const json& arguments) {
                                         return std::vector<MCPContent>{MCPContent::makeText(
                                             "echo: " + arguments.at("text").get<std::string>())};
                                     }));
        server->start();
        return server;
    }

    std::mutex mutex_;
    std::shared_ptr<MCPServer> ours_;
    std::unique_ptr<bench::AppServer> app_;
    std::unique_ptr<ReferenceServer> reference_;
    std::unique_ptr<EchoServer> echo_;
};

const int warmUpCalls = bench::count(200, 5);

std::unique_ptr<Session> openSession(benchmark::State& state, Target target) {
    try {
        auto endpoint = Servers::shared().endpoint(target);
        auto session = std::make_unique<Session>(endpoint.port, std::move(endpoint.token), endpoint.tool);
        for (int i = 0; i < warmUpCalls; ++i) session->call();
        // Asked for either form, the server should answer plain JSON.
        if (session->lastReply().contentType.rfind("application/json", 0) != 0)
            fail("tools/call was answered as " + session->lastReply().contentType + ", not as JSON");
        return session;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// One tools/call after another on one session: each iteration one round trip.
void ToolCallRoundTrip(benchmark::State& state, Target target) {
    auto session = openSession(state, target);
    if (!session) return;
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        try {
            session->call();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

// Sessions calling at once, each on its own thread and connection: each
// iteration every session makes a batch of calls; the time is the wall time
// until the last one is answered.
void ToolCallsPerSecond(benchmark::State& state, Target target) {
    const int callsPerBatch = bench::count(100, 5);
    const auto sessionCount = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<Session>> sessions;
    for (std::size_t i = 0; i < sessionCount; ++i) {
        sessions.push_back(openSession(state, target));
        if (!sessions.back()) return;
    }
    double seconds = 0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        std::mutex errorMutex;
        std::string error;
        std::vector<std::thread> threads;
        const auto start = SteadyClock::now();
        for (auto& session : sessions)
            threads.emplace_back([&, s = session.get()] {
                try {
                    for (int i = 0; i < callsPerBatch; ++i) s->call();
                } catch (const std::exception& e) {
                    std::lock_guard guard(errorMutex);
                    error = e.what();
                }
            });
        for (auto& thread : threads) thread.join();
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        calls += callsPerBatch * static_cast<std::int64_t>(sessionCount);
    }
    state.counters["calls_per_s"] = seconds > 0 ? static_cast<double>(calls) / seconds : 0;
}

// The app's server and the reference side by side: one session each, on a
// keep-alive connection of its own, taking turns at a run of calls, so that
// whatever else the machine does at a moment weighs on both alike. Each
// iteration is one turn of each; the counters are both servers' calls per
// second and round-trip percentiles, and the ratio of their rates.
void ToolCallsSideBySide(benchmark::State& state, Target other) {
    const int callsPerTurn = bench::count(200, 5);
    auto app = openSession(state, Target::app);
    if (!app) return;
    auto reference = openSession(state, other);
    if (!reference) return;
    struct Side {
        Session* session = nullptr;
        double seconds = 0;
        std::int64_t calls = 0;
        std::vector<double> micros;
    };
    Side sides[2];
    sides[0].session = app.get();
    sides[1].session = reference.get();
    for (auto& side : sides) side.micros.reserve(1 << 16);
    double iterationSeconds = 0;
    for (auto _ : state) {
        iterationSeconds = 0;
        for (auto& side : sides) {
            const auto turnStart = SteadyClock::now();
            try {
                for (int i = 0; i < callsPerTurn; ++i) {
                    const auto start = SteadyClock::now();
                    side.session->call();
                    side.micros.push_back(
                        std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
                }
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                return;
            }
            const double elapsed = std::chrono::duration<double>(SteadyClock::now() - turnStart).count();
            side.seconds += elapsed;
            side.calls += callsPerTurn;
            iterationSeconds += elapsed;
        }
        state.SetIterationTime(iterationSeconds);
    }
    const char* names[] = {"app", other == Target::echo ? "echo" : "reference"};
    double rates[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        auto& side = sides[i];
        std::sort(side.micros.begin(), side.micros.end());
        rates[i] = side.seconds > 0 ? static_cast<double>(side.calls) / side.seconds : 0;
        state.counters[std::string(names[i]) + "_calls_per_s"] = rates[i];
        state.counters[std::string(names[i]) + "_p50_us"] = percentile(side.micros, 0.50);
        state.counters[std::string(names[i]) + "_p90_us"] = percentile(side.micros, 0.90);
    }
    state.counters["ratio"] = rates[1] > 0 ? rates[0] / rates[1] : 0;
}
// Beside the reference server, and beside the bare echo: its ratio is the
// share of a round trip that is the exchange itself.
BENCHMARK_CAPTURE(ToolCallsSideBySide, reference, Target::reference)
    ->UseManualTime()
    ->MinTime(bench::minTime(6.0))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ToolCallsSideBySide, echo, Target::echo)
    ->UseManualTime()
    ->MinTime(bench::minTime(6.0))
    ->Unit(benchmark::kMillisecond);

// Each measure once per server, under the same names but for the server's.
const bool registered = [] {
    for (const auto& [name, target] : {std::pair{"tolvane", Target::ours}, std::pair{"tolvane_app", Target::app},
                                       std::pair{"reference_sdk", Target::reference}, std::pair{"echo", Target::echo}}) {
        benchmark::RegisterBenchmark((std::string("ToolCallRoundTrip/") + name).c_str(), ToolCallRoundTrip, target)
            ->UseRealTime()
            ->MinTime(bench::minTime(2.0))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("ToolCallsPerSecond/") + name).c_str(), ToolCallsPerSecond, target)
            ->ArgName("sessions")
            ->Arg(1)
            ->Arg(8)
            ->UseManualTime()
            ->MinTime(bench::minTime(2.0))
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace tolvane
