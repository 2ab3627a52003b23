// One tool call from the command line to the running headless app and back,
// beside the same call made directly over the app's MCP endpoint (goal for
// the command line: under 30 ms median). The app runs headless from this
// build with a home of its own and one booted virtual iPhone; the tools are
// list_devices (dispatch alone) and get_foreground_app (an answer from the
// device). Three roads:
//   - CLIProgram: the whole `tolvane-cli call <tool>` process, as a script
//     runs it (start, finding the app by its lock file, the exchange, the
//     answer),
//     and the program's start alone (--version);
//   - CLIExchange: the exchange alone, from this process (request file,
//     notification, claim, tool dispatch, response file);
//   - MCP: tools/call over a keep-alive HTTP session with the app's token.
//
//   scripts/build-release CLIRoundTripBench && build-release/bin/CLIRoundTripBench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchFigures.h"
#include "BenchMCP.h"
#include "BenchRun.h"
#include "RunningHeadlessApp.h"
#include "cli/CLIExchange.h"
#include "cli/CLIRequest.h"
#include "foundation/Uuid.h"
#include "platform/ProcessEnd.h"

extern char** environ;

namespace {

using namespace tolvane;
using nlohmann::json;

// The app, started once for all the benchmarks, with its simulator booted.
struct BenchApp : testing::HeadlessAppHome {
    testing::RunningHeadlessApp app{dir.path()};
    std::unique_ptr<bench::MCPSession> mcp;

    BenchApp() {
        app.start();
        const auto endpoint = app.endpoint();
        mcp = std::make_unique<bench::MCPSession>(app.port(), endpoint.value("token", ""));
        mcp->callTool("start_simulator", json{{"model", "iPhone 17"}, {"name", "Bench Phone"}});
    }
    static BenchApp& shared() {
        static BenchApp app;
        return app;
    }
};

const char* toolOf(const benchmark::State& state) { return state.range(0) == 0 ? "list_devices" : "get_foreground_app"; }

// Runs the program with standard streams on /dev/null and waits for it;
// its exit status.
int runQuietly(const std::vector<std::string>& words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (auto& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + words[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ProcessEnd::ofWaitStatus(status).shellCode();
}

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times runs of the program; each must end with status 0.
void timeProgram(benchmark::State& state, const std::vector<std::string>& words, const std::string& name) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int status = runQuietly(words);
        samples.push_back(secondsSince(start));
        if (status != 0) {
            state.SkipWithError((name + " ended with " + std::to_string(status)).c_str());
            return;
        }
    }
    bench::countMilliseconds(state, name, samples);
}

void BM_CLIProgramToolCall(benchmark::State& state) {
    // In the app's process space, as a script beside the app runs it (the
    // program finds the app by the process its lock file names, which only
    // that space's /proc shows); entering the space adds nsenter's own start.
    timeProgram(state,
                BenchApp::shared().app.commandInside(testing::binPath("tolvane-cli"), {"call", toolOf(state), "--json"}),
                "call");
}

// The program's start and end alone (`tolvane-cli --version`): what every
// command pays before it does anything.
void BM_CLIProgramStart(benchmark::State& state) {
    timeProgram(state, {testing::binPath("tolvane-cli").string(), "--version"}, "start");
}

void BM_CLIExchangeToolCall(benchmark::State& state) {
    auto& shared = BenchApp::shared();
    const CLIExchange exchange("com.vantorel.tolvane", shared.app.exchangeFolder());
    std::vector<double> samples;
    for (auto _ : state) {
        const CLIRequest request(CLIRequest::Command::tool, std::nullopt, std::string(toolOf(state)), "{}",
                                 std::nullopt, Uuid::random().string());
        const auto start = Clock::now();
        const auto response = exchange.send(request, 10, 30);
        samples.push_back(secondsSince(start));
        if (!response.ok || !response.result || response.result->isError) {
            state.SkipWithError("the app didn't run the tool");
            return;
        }
    }
    bench::countMilliseconds(state, "call", samples);
}

// A flow of 100 list_devices steps run by `tolvane-cli run` (its start, the
// tool list, preparing the file, the calls, the progress lines), beside the
// same 100 calls through the exchange: what the run adds per step is
// (run - 100 calls - the program's start) / 100 (goal: under 2 ms).
constexpr int flowSteps = 100;

void BM_CLIRunHundredStepFlow(benchmark::State& state) {
    auto& shared = BenchApp::shared();
    const auto flow = shared.dir / "hundred.yaml";
    std::string text = "name: Hundred calls\nsteps:\n";
    for (int i = 0; i < flowSteps; ++i) text += "  - list_devices\n";
    testing::writeFile(flow, text);
    timeProgram(state, BenchApp::shared().app.commandInside(testing::binPath("tolvane-cli"), {"run", flow.string()}), "run");
}

void BM_CLIExchangeHundredCalls(benchmark::State& state) {
    auto& shared = BenchApp::shared();
    const CLIExchange exchange("com.vantorel.tolvane", shared.app.exchangeFolder());
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < flowSteps; ++i) {
            const CLIRequest request(CLIRequest::Command::tool, std::nullopt, std::string("list_devices"), "{}",
                                     std::nullopt, Uuid::random().string());
            if (!exchange.send(request, 10, 30).ok) {
                state.SkipWithError("the app didn't run the tool");
                return;
            }
        }
        samples.push_back(secondsSince(start));
    }
    bench::countMilliseconds(state, "calls", samples);
}

void BM_MCPToolCall(benchmark::State& state) {
    auto& shared = BenchApp::shared();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        shared.mcp->callTool(toolOf(state), json::object());
        samples.push_back(secondsSince(start));
    }
    bench::countMilliseconds(state, "call", samples);
}

}  // namespace

// Argument 0: list_devices; 1: get_foreground_app.
BENCHMARK(BM_CLIProgramToolCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(3));
BENCHMARK(BM_CLIProgramStart)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(3));
BENCHMARK(BM_CLIExchangeToolCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(3));
BENCHMARK(BM_MCPToolCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(3));
BENCHMARK(BM_CLIRunHundredStepFlow)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(5));
BENCHMARK(BM_CLIExchangeHundredCalls)->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(5));
