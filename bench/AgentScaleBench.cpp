// Agents calling at once: 1, 4, 16 and 64 agents, each an MCP session of its
// own on a keep-alive connection and a thread of its own, call one tool as
// fast as the answers come, against the app run headless from this build
// with one booted virtual iPhone simulator and a virtual Android phone
// (through Debian's adb on a port of its own) listed. The tools:
//   list_devices   the device list, the Android list and each device's state
//   list_elements  the simulator's element tree
// Each iteration every agent calls for the same span of time, starting a
// call only while the span lasts; the iteration's time is the wall time
// until the last answer. A fixed number of calls each would time the
// slowest agent instead: with more agents than cores some are always
// behind, and the others would sit out the tail. Counters: calls_per_s
// over all agents, and the median and p99 of one call in ms. What should hold: the calls per
// second grow with the agents up to the machine's cores, rather than
// stopping where one thread of the app is busy. Beside them, what the
// scheduler counted for the app's threads over the measured time:
// app_cores (the cores the app kept busy on average) and app_waiting_cores
// (how many of its threads on average were ready but waited for a core).
// A figure that stops growing while app_waiting_cores climbs says the
// machine had no cores left; one that stops with cores idle and little
// waiting says the app itself stopped growing.
//
//   scripts/build-release AgentScaleBench && build-release/bin/AgentScaleBench
//   build-release/bin/AgentScaleBench --benchmark_filter=list_devices
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchFigures.h"
#include "BenchMCP.h"
#include "BenchRun.h"
#include "RunningHeadlessApp.h"
#include "VirtualAndroidPhone.h"

namespace {

using namespace tolvane;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* simulatorName = "Scale Phone";
constexpr const char* phoneName = "Pixel 9";  // the virtual phone's own model

// The app, started once for every case, with the phone connected to its
// adb server before it starts and the simulator booted by a call.
struct ScaleApp : testing::HeadlessAppHome {
    testing::ScopedEnv noEmulatorScan{"ADB_EMU", "0"};
    testing::AdbServerProcess adb;
    testing::VirtualAndroidPhone phone;
    std::unique_ptr<testing::ScopedEnv> adbPort;
    std::unique_ptr<testing::RunningHeadlessApp> app;
    std::string token;

    ScaleApp() {
        adb.connect(phone);
        // The phone plays the mirroring server; the app wants a file of it
        // to hand over, as a user's install has.
        const auto server = dir / "scrcpy-server";
        std::ofstream(server, std::ios::binary) << std::string("PK\x03\x04placeholder", 15);
        std::filesystem::create_directories(dir / "config" / "Tolvane");
        std::ofstream(dir / "config" / "Tolvane" / "defaults.json") << json{{"scrcpyServerPath", server.string()}}.dump();
        adbPort = std::make_unique<testing::ScopedEnv>("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
        app = std::make_unique<testing::RunningHeadlessApp>(dir.path());
        app->start();
        token = app->endpoint().value("token", "");
        bench::MCPSession session(app->port(), token);
        session.callTool("start_simulator", json{{"model", "iPhone 17"}, {"name", simulatorName}});
        // Both listed and ready before anyone measures.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        while (true) {
            const auto& listing = session.callTool("list_devices", json::object());
            if (listing.find(simulatorName) != std::string::npos && listing.find(phoneName) != std::string::npos)
                break;
            if (SteadyClock::now() > deadline) throw std::runtime_error("not both listed: " + listing.substr(0, 600));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        session.callTool("list_elements", json{{"device", simulatorName}});
    }
    static ScaleApp& shared() {
        static ScaleApp app;
        return app;
    }
};

void AgentsAtOnce(benchmark::State& state, const char* tool, json arguments) {
    const auto span = bench::runTime(std::chrono::milliseconds(20), std::chrono::milliseconds(1));
    const auto agentCount = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<bench::MCPSession>> sessions;
    try {
        auto& shared = ScaleApp::shared();
        for (std::size_t i = 0; i < agentCount; ++i) {
            sessions.push_back(std::make_unique<bench::MCPSession>(shared.app->port(), shared.token));
            sessions.back()->callTool(tool, arguments);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::vector<std::vector<double>> samples(agentCount);
    double seconds = 0;
    std::int64_t calls = 0;
    // The scheduler's figures are read from this process's /proc: the app's
    // id here, not the one it has in its process space.
    const auto appPid = ScaleApp::shared().app->hostPid();
    if (appPid <= 0) {
        state.SkipWithError("the app's process isn't found here");
        return;
    }
    const auto before = bench::schedulerTimes(appPid);
    for (auto _ : state) {
        std::mutex errorMutex;
        std::string error;
        std::vector<std::thread> agents;
        std::vector<std::int64_t> made(agentCount, 0);
        const auto start = SteadyClock::now();
        const auto until = start + span;
        for (std::size_t i = 0; i < agentCount; ++i)
            agents.emplace_back([&, i] {
                try {
                    // At least one call each, however late the thread starts.
                    for (auto began = SteadyClock::now(); made[i] == 0 || began < until; began = SteadyClock::now()) {
                        sessions[i]->callTool(tool, arguments);
                        samples[i].push_back(std::chrono::duration<double>(SteadyClock::now() - began).count());
                        ++made[i];
                    }
                } catch (const std::exception& e) {
                    std::lock_guard guard(errorMutex);
                    error = e.what();
                }
            });
        for (auto& agent : agents) agent.join();
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        for (const auto count : made) calls += count;
    }
    std::vector<double> all;
    for (const auto& agent : samples) all.insert(all.end(), agent.begin(), agent.end());
    state.counters["calls_per_s"] = seconds > 0 ? static_cast<double>(calls) / seconds : 0;
    const auto after = bench::schedulerTimes(appPid);
    // The app answered, so its threads ran: none counted is a figure read
    // from the wrong process.
    if (calls > 0 && after.ran <= before.ran) {
        state.SkipWithError("the app answered the calls, but no time was counted for its threads");
        return;
    }
    state.counters["app_cores"] = seconds > 0 ? (after.ran - before.ran) / seconds : 0;
    state.counters["app_waiting_cores"] = seconds > 0 ? (after.waited - before.waited) / seconds : 0;
    bench::countMilliseconds(state, "call", all);
}

void ListDevices(benchmark::State& state) { AgentsAtOnce(state, "list_devices", json::object()); }
// The same with the Android phone mirrored, taking input: a real device's
// lock state is a round trip to it, which the list mustn't pay each call.
// It should stay within twice the unmirrored figure.
void ListDevicesMirroring(benchmark::State& state) {
    try {
        auto& shared = ScaleApp::shared();
        bench::MCPSession session(shared.app->port(), shared.token);
        session.callTool("start_mirroring", json{{"device", phoneName}});
        const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        while (session.callTool("get_device_info", json{{"device", phoneName}}).find("input_ready: true") ==
               std::string::npos) {
            if (SteadyClock::now() > deadline)
                throw std::runtime_error("the phone's mirror never took input");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    AgentsAtOnce(state, "list_devices", json::object());
}
void ListElements(benchmark::State& state) { AgentsAtOnce(state, "list_elements", json{{"device", simulatorName}}); }

}  // namespace

// The argument: how many agents call at once.
BENCHMARK(ListDevices)->Name("list_devices")->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2));
BENCHMARK(ListDevicesMirroring)->Name("list_devices_mirroring")->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2));
BENCHMARK(ListElements)->Name("list_elements")->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2));
