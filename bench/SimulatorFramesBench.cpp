// Pictures from a booted virtual iPhone to the simulator back end's frame
// handler, over the device's real socket, at 1179 x 2556 pixels (the
// device's screens.json is edited to that size between a first boot and the
// measured one):
// - DragFrames: a finger dragging the test app's list up and down, each
//   move scrolling it and so making the device draw; with the argument 0
//   each move waits for its picture (closed loop), otherwise moves come at
//   that many per second whatever the pictures do. Counters: pictures per
//   second that reached the handler ("fps") and moves per second.
// - TapToChangedFrame: from a tap's down message on the counter button to
//   the handler getting the picture that shows the new count (manual time;
//   p50 and p99 as counters).
//
// The stand-in xcrun and the device program are the ones built beside this
// program; the simulators live in a temporary folder of their own.
//
//   build-release/bin/SimulatorFramesBench

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchRun.h"
#include "BenchSimulators.h"
#include "private/SimPlatform.h"
#include "private/VirtualPlatform.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorDisplayInfo.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int benchWidth = 1179, benchHeight = 2556;

// One virtual iPhone for the whole run, booted through the stand-in in a
// temporary home, with a back end attached whose frame handler counts
// pictures.
class BenchIPhone {
public:
    static BenchIPhone& shared() {
        static BenchIPhone phone;
        return phone;
    }

    ~BenchIPhone() { backend_->stop(); }

    // Pictures delivered so far.
    std::uint64_t frames() const {
        std::lock_guard guard(mutex_);
        return arrivals_.size();
    }
    // Waits until more than `seen` pictures came; when the first of them came.
    std::optional<SteadyClock::time_point> waitForFrameAfter(std::uint64_t seen) {
        std::unique_lock guard(mutex_);
        if (!arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return arrivals_.size() > seen; }))
            return std::nullopt;
        return arrivals_[seen];
    }

    // A touch at a point of the upright screen, in points.
    void touch(std::uint8_t eventType, Point points) {
        SimulatorHIDEvent::Digitizer digitizer;
        digitizer.x = points.x * scale_ / width();
        digitizer.y = points.y * scale_ / height();
        digitizer.eventType = eventType;
        backend_->send({digitizer});
    }
    void tap(Point points) {
        touch(0, points);
        touch(2, points);
    }

    // The frame of the element with this identifier or label; waits for it.
    Rect frameOf(const std::string& name) { return bench::elementFrame(*device_, name); }

    int width() const {
        std::lock_guard guard(mutex_);
        return width_;
    }
    int height() const {
        std::lock_guard guard(mutex_);
        return height_;
    }

private:
    BenchIPhone() {
        const auto udid = home_.createIPhone("Bench iPhone");
        // The first boot writes the device's screens; they get the measured size.
        home_.xcrun({"simctl", "boot", udid});
        device_ = CoreSimulator::device(udid);
        home_.xcrun({"simctl", "shutdown", udid});
        const auto screens = device_->dataFolder() / "VirtualDevice" / "screens.json";
        auto model = nlohmann::json::parse(std::ifstream(screens));
        model["displays"][0]["pixels"] = nlohmann::json::array({benchWidth, benchHeight});
        std::ofstream(screens) << model.dump(1);
        home_.xcrun({"simctl", "boot", udid});
        device_ = CoreSimulator::device(udid);

        backend_ = CoreSimulatorBackend::make(SimulatorPlatform::iOS);
        SimulatorScreenEvents events;
        events.frame = [this](std::shared_ptr<const PixelBuffer> buffer, std::optional<double>) {
            const auto now = SteadyClock::now();
            std::lock_guard guard(mutex_);
            width_ = buffer->width;
            height_ = buffer->height;
            arrivals_.push_back(now);
            arrived_.notify_all();
        };
        backend_->attach(udid, events);
        backend_->connectInput();
        scale_ = SimulatorDisplayInfo::read(*device_).pointScale.value_or(3);
        if (!waitForFrameAfter(0)) throw std::runtime_error("the device showed no picture");
        if (width() != benchWidth || height() != benchHeight)
            throw std::runtime_error("the pictures aren't " + std::to_string(benchWidth) + " x " +
                                     std::to_string(benchHeight));
        tap(frameOf("Tolvane Test").center());
        frameOf("counter");
    }

    bench::StandInHome home_;  // first made, last gone
    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<CoreSimulatorBackend> backend_;
    double scale_ = 3;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<SteadyClock::time_point> arrivals_;  // when each picture came, in order
    int width_ = 0, height_ = 0;
};

// The shared phone; nothing, with the benchmark skipped, when it couldn't be had.
BenchIPhone* benchIPhone(benchmark::State& state) {
    try {
        return &BenchIPhone::shared();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

void TapToChangedFrame(benchmark::State& state) {
    auto* phone = benchIPhone(state);
    if (!phone) return;
    const Rect counter = phone->frameOf("counter");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto seen = phone->frames();
        const auto sent = SteadyClock::now();
        phone->tap(counter.center());
        const auto shown = phone->waitForFrameAfter(seen);
        if (!shown) {
            state.SkipWithError("no picture came after a tap");
            break;
        }
        const std::chrono::duration<double> took = *shown - sent;
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    state.counters["p50_us"] = bench::percentile(micros, 0.50);
    state.counters["p99_us"] = bench::percentile(micros, 0.99);
    state.counters["pixels"] = phone->width() * phone->height();
}
BENCHMARK(TapToChangedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(200));

void DragFrames(benchmark::State& state) {
    auto* phone = benchIPhone(state);
    if (!phone) return;
    static const Rect list = [&] {
        phone->tap(phone->frameOf("List").center());
        return phone->frameOf("rows");
    }();
    const double rate = static_cast<double>(state.range(0));
    const Point start{list.midX(), list.midY()};
    const Point ends[2] = {{start.x, start.y - 150}, {start.x, start.y + 150}};
    phone->touch(0, start);
    std::uint64_t moves = 0;
    const auto firstFrames = phone->frames();
    auto next = SteadyClock::now();
    for (auto _ : state) {
        const auto seen = phone->frames();
        phone->touch(1, ends[moves++ % 2]);
        if (rate == 0) {
            if (!phone->waitForFrameAfter(seen)) {
                state.SkipWithError("no picture came after a move");
                break;
            }
        } else {
            next += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1 / rate));
            std::this_thread::sleep_until(next);
        }
    }
    const auto delivered = phone->frames() - firstFrames;
    phone->touch(2, ends[(moves + 1) % 2]);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(DragFrames)->Arg(0)->Arg(60)->Arg(120)->UseRealTime()->MinTime(bench::minTime(3.0))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
