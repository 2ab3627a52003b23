// An agent's steps end to end: tools/call over HTTP to our MCP server,
// served by the tool table over a booted virtual iPhone (the stand-in's
// own screen size) with the test app open, in a loop of tap (x/y on the
// counter), take_screenshot and list_elements, as an agent drives an app.
//
// Each call's time is split into the waits the engine's settle rules
// specify for it in this situation and the rest, which is what the system
// adds. The waits: the screen must be quiet (no frame) for
// SimulatorEngine::quietAfterFrame seconds after the frame the tap drew,
// counted from that frame or from the tap's answer, whichever came first
// (a frame that comes later than the answer is the system's lateness, not
// a wait); a tap holds the finger down SimulatorEngine::tapContact
// seconds. Counters per call kind (tap, shot, list): the median and p90 of
// the whole call, the median of its waits, and the median and p90 of the
// time beyond them; frames per round (the device should draw one, for the
// counter) and the median lateness of the tap's frame after its answer.
//
//   scripts/build-release AgentStepBench && build-release/bin/AgentStepBench
#include <algorithm>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchMCP.h"
#include "BenchRun.h"
#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {
namespace {

using nlohmann::json;

constexpr const char* testApp = "com.vantorel.tolvane.testapp";

// The counter's middle in points, from a listing line such as
// `e3 Button "Count" value="0" id=counter (20,120,362,50)`.
std::pair<int, int> counterPoint(const std::string& listing) {
    static const std::regex line(R"(id=counter \((-?\d+),(-?\d+),(\d+),(\d+)\))");
    std::smatch found;
    if (!std::regex_search(listing, found, line)) throw std::runtime_error("no counter in: " + listing.substr(0, 600));
    return {std::stoi(found[1]) + std::stoi(found[3]) / 2, std::stoi(found[2]) + std::stoi(found[4]) / 2};
}

struct CallFigures {
    std::vector<double> total, waits, beyond;
    void add(double seconds, double waited) {
        total.push_back(seconds);
        waits.push_back(waited);
        beyond.push_back(seconds - waited);
    }
    void report(benchmark::State& state, const std::string& kind) const {
        state.counters[kind + "_ms"] = bench::percentile(total, 0.5) * 1000;
        state.counters[kind + "_p90_ms"] = bench::percentile(total, 0.9) * 1000;
        state.counters[kind + "_waits_ms"] = bench::percentile(waits, 0.5) * 1000;
        state.counters[kind + "_beyond_ms"] = bench::percentile(beyond, 0.5) * 1000;
        state.counters[kind + "_beyond_p90_ms"] = bench::percentile(beyond, 0.9) * 1000;
    }
};

void TapScreenshotListElements(benchmark::State& state) {
    static bench::ToolServer server("Step iPhone");
    bench::MCPSession session(server.port());
    session.callTool("launch_app", {{"bundle_id", testApp}});
    const auto [x, y] = counterPoint(session.callTool("list_elements", json::object()));
    const json tap{{"x", x}, {"y", y}};
    const auto engine = server.engine();
    if (!engine) throw std::runtime_error("no engine after list_elements");
    const auto& video = *engine->video();

    // Media time of a call's start and end.
    struct Span {
        double start = 0, end = 0;
    };
    auto timed = [&](std::string_view name, const json& arguments) {
        Span span;
        span.start = hostMediaTime();
        session.callTool(name, arguments);
        span.end = hostMediaTime();
        return span;
    };
    // The settle's wait left at `start` for a screen last changed at `changed`.
    auto quietWait = [](double changed, double start) {
        return std::max(0.0, changed + SimulatorEngine::quietAfterFrame - start);
    };

    // Warm: the recogniser's model loaded, the listings made once.
    double tapEnd = timed("tap", tap).end;
    timed("take_screenshot", json::object());
    timed("list_elements", json::object());

    CallFigures taps, shots, lists;
    std::vector<double> frames, lateness;
    for (auto _ : state) {
        const std::uint64_t serial = video.frameSerial();
        // The last change before this tap is the previous tap's frame.
        const double before = std::min(video.lastFrame(), tapEnd);
        const Span tapped = timed("tap", tap);
        taps.add(tapped.end - tapped.start, quietWait(before, tapped.start) + SimulatorEngine::tapContact);
        tapEnd = tapped.end;
        const Span shot = timed("take_screenshot", json::object());
        const double drawn = video.lastFrame();
        const double changed = std::min(drawn, tapped.end);
        shots.add(shot.end - shot.start, quietWait(changed, shot.start));
        const Span listed = timed("list_elements", json::object());
        lists.add(listed.end - listed.start, quietWait(std::min(video.lastFrame(), tapped.end), listed.start));
        state.SetIterationTime(listed.end - tapped.start);
        frames.push_back(static_cast<double>(video.frameSerial() - serial));
        lateness.push_back(drawn - tapped.end);
    }
    taps.report(state, "tap");
    shots.report(state, "shot");
    lists.report(state, "list");
    state.counters["frames_per_round"] = bench::percentile(frames, 0.5);
    state.counters["frame_late_ms"] = bench::percentile(lateness, 0.5) * 1000;
}
BENCHMARK(TapScreenshotListElements)->UseManualTime()->Iterations(bench::iterations(40))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
