// What the stdio bridge adds to a tool call: one trivial tools/call asked
// of our MCP server directly over HTTP (with the same client the bridge
// uses), and the same call written to `tolvane` on its standard input and
// read back from its standard output, the bridge forwarding it to that
// server. The calls alternate, one of each per iteration, so both see the
// same machine; the counters give each one's median and 99th percentile and
// the difference of the medians (goal: under 200 µs).
//
//   build-release/bin/StdioBridgeBench
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchRun.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPClientHTTPTransport.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"

// Runs an MCP server inside the benchmark process and reaches it by two routes: an HTTP client in
// the same process, and a spawned child that takes JSON lines on its input and answers on its
// output. The child learns the server's address from an endpoint file in a folder named after this
// process's id. Both routes finish their handshake and a warm-up before the loop times them in
// turn. Failures on either route are thrown as exceptions, which the benchmark function turns into
// a skipped run before it stops the server and removes the folder.
extern char** environ;

namespace tolvane {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// One token for three places that must agree: the server, the endpoint file and the direct
// client's Authorization header.
constexpr const char* benchToken = "bench-bridge-0c7e5a9d3f1b2468";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::shared_ptr<MCPServer> startServer() {
    auto server = MCPServer::create(0, benchToken, "tolvane", "1.0", "");
    server->registerTool(MCPTool("echo", "Says the text back.", {{"text", {{"type", "string"}}}}, {"text"}, {}, false,
                                 [](const json& arguments) {
                                     return std::vector<MCPContent>{
                                         MCPContent::makeText("echo: " + arguments.at("text").get<std::string>())};
                                 }));
    server->start();
    return server;
}

// `tolvane` as a child with pipes on its standard input and output.
class BridgeChild {
  public:
    // Looks for the program in the directory of the running executable, so the working directory
    // and PATH don't matter.
    explicit BridgeChild(const std::filesystem::path& endpointFile) {
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tolvane";
        int in[2], out[2];
        // Close-on-exec keeps the child from inheriting the parent's pipe ends. With a copy of its
        // own input's write end, it would never see end of file when the parent closes toBridge_.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies dup2 makes at 0 and 1 don't carry the close-on-exec flag, so they alone
        // survive into the new program.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::setenv("TOLVANE_MCP_ENDPOINT_FILE", endpointFile.c_str(), 1);
        std::string name = program.string();
        char* argv[] = {name.data(), nullptr};
        // posix_spawn returns the error number itself; it is held here until the file actions and
        // the child's pipe ends are released.
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toBridge_ = in[1];
        fromBridge_ = out[0];
        if (error != 0) fail("cannot start " + name);
    }
    // The input is closed before the wait: a child that reads until end of file would otherwise
    // never exit, and waitpid would block.
    ~BridgeChild() {
        ::close(toBridge_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(fromBridge_);
    }

    // One message per line: dump() without indentation escapes line breaks inside strings, so the
    // only raw newline is the one added here.
    void send(const json& message) {
        const auto line = message.dump() + "\n";
        if (::write(toBridge_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("write to tolvane");
    }
    // Returns one message per call. A read may bring part of a line or several lines, so whatever
    // follows the newline stays in buffer_ for the next call.
    json receive() {
        for (;;) {
            if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
                auto value = json::parse(buffer_.substr(0, newline));
                buffer_.erase(0, newline + 1);
                return value;
            }
            // The 10 seconds apply to each wait for more bytes, not to the whole message.
            pollfd wait{fromBridge_, POLLIN, 0};
            if (::poll(&wait, 1, 10000) <= 0) fail("tolvane answered nothing");
            char chunk[65536];
            const auto count = ::read(fromBridge_, chunk, sizeof chunk);
            if (count <= 0) fail("tolvane ended");
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    // Blocks until the answer with this id comes. Other messages are dropped, including
    // notifications, whose missing id reads as null and matches no number.
    json request(int id, const std::string& method, const json& params) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        for (;;) {
            auto message = receive();
            if (message.value("id", json()) == id) return message;
        }
    }

  private:
    pid_t pid_ = -1;
    int toBridge_ = -1;
    int fromBridge_ = -1;
    std::string buffer_;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void BridgeAddedCost(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("tolvane-bridge-bench-" + std::to_string(::getpid()));
    // Declared outside the try block so that it outlives the client and the child, which are
    // destroyed on leaving the block, before stop() runs.
    std::shared_ptr<MCPServer> server;
    try {
        server = startServer();
        ::setenv("TOLVANE_MCP_ENDPOINT_FILE", (folder / "mcp.json").c_str(), 1);
        MCPEndpointFile::write(server->port(), benchToken, true);

        MCPClientHTTPTransport::Options options;
        options.url = MCPEndpointFile::endpointURL(server->port());
        options.requestHeaders = [] {
            return MCPClientHTTPTransport::Headers{{"Authorization", std::string("Bearer ") + benchToken}};
        };
        MCPClient direct(std::make_shared<MCPClientHTTPTransport>(options), {"bench", "1", ""});
        direct.initialize();

        BridgeChild bridge(folder / "mcp.json");
        bridge.request(0, "initialize",
                       {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                        {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
        // A notification carries no id and gets no answer, so request() would wait in vain.
        bridge.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

        const json arguments = {{"text", "ping"}};
        const json params = {{"name", "echo"}, {"arguments", arguments}};
        const json expected = json::array({{{"type", "text"}, {"text", "echo: ping"}}});
        // Starts at 1 because the handshake used 0; each later request takes a fresh id.
        int id = 1;
        for (int i = 0; i < 200; ++i) {  // warm both paths up
            direct.callTool("echo", arguments);
            bridge.request(id++, "tools/call", params);
        }
        std::vector<double> directMicros, bridgeMicros;
        for (auto _ : state) {
            auto start = SteadyClock::now();
            const auto result = direct.callTool("echo", arguments);
            directMicros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            start = SteadyClock::now();
            const auto answer = bridge.request(id++, "tools/call", params);
            bridgeMicros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
            // Compared after both clocks are read, so the check counts in neither figure.
            if (answer["result"]["content"] != expected || result.content != std::vector<json>(expected.begin(), expected.end()))
                fail("unexpected answer: " + answer.dump());
        }
        state.counters["direct_p50_us"] = percentile(directMicros, 0.5);
        state.counters["direct_p99_us"] = percentile(directMicros, 0.99);
        state.counters["bridge_p50_us"] = percentile(bridgeMicros, 0.5);
        state.counters["bridge_p99_us"] = percentile(bridgeMicros, 0.99);
        // The difference of two medians, not the median of per-iteration differences.
        state.counters["added_p50_us"] = percentile(bridgeMicros, 0.5) - percentile(directMicros, 0.5);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    // Null if starting the server threw.
    if (server) server->stop();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BridgeAddedCost)->Iterations(bench::iterations(3000))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvane
