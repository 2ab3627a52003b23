// The simulator engine's tap round trip on a booted virtual iPhone: from
// the engine's tap(_:) call on the test app's counter to the mirror
// surface's first picture that shows the new count. A tap holds the finger
// down 0.05 s by design, and the device counts when the finger lifts, so
// that much of each round trip is the gesture itself. Manual time; p50 and
// p99 as counters.
//
// The stand-in xcrun and the device program are the ones built beside this
// program; the simulator lives in a temporary folder of its own.
//
//   build-release/bin/SimulatorEngineBench

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchRun.h"
#include "BenchSimulators.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One phone for the whole program, with the test app open.
bench::EnginePhone& enginePhone() {
    static bench::EnginePhone phone("Bench iPhone");
    return phone;
}

void EngineTapToChangedFrame(benchmark::State& state) {
    auto& phone = enginePhone();
    const auto counter = phone.frameOf("counter");
    const auto point = phone.pointOf(counter);
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto before = phone.pixelsUnder(counter);
        const auto start = SteadyClock::now();
        phone.engine().tap(point);
        const auto deadline = start + std::chrono::seconds(5);
        while (phone.pixelsUnder(counter) == before && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    state.counters["p50_ms"] = bench::percentile(seconds, 0.5) * 1000;
    state.counters["p99_ms"] = bench::percentile(seconds, 0.99) * 1000;
}
BENCHMARK(EngineTapToChangedFrame)->UseManualTime()->Iterations(bench::iterations(100))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
