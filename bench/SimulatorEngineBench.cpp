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
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "devices/DeviceRecord.h"
#include "BenchSimulators.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/CoreSimulator.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

class BenchEnginePhone {
public:
    static BenchEnginePhone& shared() {
        static BenchEnginePhone phone;
        return phone;
    }
    ~BenchEnginePhone() { engine_->stop(); }

    SimulatorEngine& engine() { return *engine_; }
    // The element's frame in points; waits for it.
    Rect frameOf(const std::string& name) { return bench::elementFrame(*device_, name); }
    NormalizedPoint pointOf(const Rect& frame) {
        const auto size = engine_->video()->frameSize();
        const double scale = engine_->pointScale().value_or(3);
        return {frame.center().x * scale / size.width, frame.center().y * scale / size.height};
    }
    // The pixels of the latest picture under a rectangle of points.
    std::vector<std::uint8_t> pixelsUnder(const Rect& points) {
        const auto picture = engine_->video()->latest();
        std::vector<std::uint8_t> pixels;
        if (!picture) return pixels;
        const double scale = engine_->pointScale().value_or(3);
        const int top = std::max(0, int(points.minY() * scale)), bottom = std::min(picture->height, int(points.maxY() * scale));
        const int left = std::max(0, int(points.minX() * scale)), right = std::min(picture->width, int(points.maxX() * scale));
        for (int y = top; y < bottom; ++y)
            pixels.insert(pixels.end(), picture->row(y) + 4 * left, picture->row(y) + 4 * right);
        return pixels;
    }

private:
    BenchEnginePhone() {
        const auto udid = home_.createIPhone("Bench iPhone");
        home_.xcrun({"simctl", "boot", udid});
        device_ = CoreSimulator::device(udid);
        SimulatorInfo info;
        info.udid = udid;
        info.name = "Bench iPhone";
        info.state = SimulatorState::booted;
        info.productFamily = "iPhone";
        engine_ = SimulatorEngine::make(DeviceRecord(info));
        engine_->start();
        if (!engine_->status().inputReady) throw std::runtime_error("the engine didn't start: " + engine_->status().message);
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (engine_->video()->frameSerial() == 0 && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine_->tap(pointOf(frameOf("Tolvane Test")));
        frameOf("counter");
    }

    bench::StandInHome home_;  // first made, last gone
    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<SimulatorEngine> engine_;
};

void EngineTapToChangedFrame(benchmark::State& state) {
    auto& phone = BenchEnginePhone::shared();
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
BENCHMARK(EngineTapToChangedFrame)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
