// list_elements end to end: one MCP call over a loopback connection to the
// tool server, through the dispatcher and the handler to a booted virtual
// iPhone's accessibility reading and back, on the test app's main screen.
// Also the cheap poll: the same call with the screen hash it answered,
// which comes back "unchanged" without a listing. Manual time per call;
// the median (p50) and p99 as counters.
//
// The stand-in xcrun and the device program are the ones built beside this
// program; the simulator lives in a temporary folder of its own.
//
//   build-release/bin/ListElementsBench

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchRun.h"
#include "BenchSimulators.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPClientHTTPTransport.h"
#include "mcp/MCPServer.h"
#include "tests/support/SimHomeAgentHost.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* benchToken = "bench-list-elements-4b1e";

// The tool server over one booted iPhone showing the test app, and a client
// connected to it.
class ListingServer {
public:
    static ListingServer& shared() {
        static ListingServer server;
        return server;
    }
    ~ListingServer() {
        client_->disconnect();
        server_->stop();
    }

    // The answer's text pieces, joined; throws when the call failed.
    std::string listElements(const json& arguments) {
        const auto result = client_->callTool("list_elements", arguments);
        std::string text;
        for (const auto& piece : result.content)
            if (piece.value("type", "") == "text") text += piece.value("text", "") + "\n";
        if (result.isError) throw std::runtime_error("list_elements failed: " + text);
        return text;
    }

private:
    ListingServer() {
        const auto udid = home_.createIPhone("Bench iPhone");
        home_.xcrun({"simctl", "boot", udid});
        home_.xcrun({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        host_ = std::make_shared<testing::SimHomeAgentHost>();
        server_ = MCPServer::create(0, benchToken, "tolvane", "bench", TolvaneTools::instructions());
        TolvaneTools::registerTools(server_, host_);
        server_->start();
        MCPClientHTTPTransport::Options options;
        options.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/mcp";
        options.requestHeaders = [] {
            return MCPClientHTTPTransport::Headers{{"Authorization", std::string("Bearer ") + benchToken}};
        };
        client_ = std::make_unique<MCPClient>(std::make_shared<MCPClientHTTPTransport>(options),
                                              MCPClient::Info{"ListElementsBench", "1.0", ""});
        client_->initialize();
        // Until the engine runs and the test app's screen is what it reads.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
        for (;;) {
            try {
                if (listElements(json::object()).find("Button \"Count\"") != std::string::npos) break;
            } catch (const std::runtime_error&) {
                if (SteadyClock::now() > deadline) throw;
            }
            if (SteadyClock::now() > deadline) throw std::runtime_error("the test app never showed");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    bench::StandInHome home_;
    std::shared_ptr<testing::SimHomeAgentHost> host_;
    std::shared_ptr<MCPServer> server_;
    std::unique_ptr<MCPClient> client_;
};

void timeCalls(benchmark::State& state, const json& arguments, const std::string& expected) {
    auto& server = ListingServer::shared();
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const auto text = server.listElements(arguments);
        const std::chrono::duration<double> took = SteadyClock::now() - start;
        if (text.find(expected) == std::string::npos) {
            state.SkipWithError(("unexpected answer: " + text).c_str());
            break;
        }
        state.SetIterationTime(took.count());
        seconds.push_back(took.count());
    }
    state.counters["p50_ms"] = bench::percentile(seconds, 0.5) * 1000;
    state.counters["p99_ms"] = bench::percentile(seconds, 0.99) * 1000;
}

void BM_ListElements(benchmark::State& state) { timeCalls(state, json::object(), "Button \"Count\""); }
BENCHMARK(BM_ListElements)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(50));

void BM_ListElementsSinceUnchanged(benchmark::State& state) {
    const auto listing = ListingServer::shared().listElements(json::object());
    const auto at = listing.find("screen ");
    const auto hash = listing.substr(at + 7, 8);
    timeCalls(state, {{"since", hash}}, "unchanged (screen " + hash + ")");
}
BENCHMARK(BM_ListElementsSinceUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(50));

}  // namespace
}  // namespace tolvane
