// take_screenshot end to end: a tools/call over HTTP to our MCP server,
// served by the tool table over a device with a 1179x2556 screen at 3x,
// until the JPEG is in the client's hands (p50, p90 and p99 as counters),
// side by side on a booted iPhone simulator (the simulator engine) and on
// the virtual iPhone over its usbmuxd (the real-device engine, its picture
// decoded from the device's screen stream). And the screen recorder fed
// 1179x2556 pictures back to back, each one waited for: the frames it
// encodes per second and the process's CPU time per frame.
//
// The stand-in xcrun and the device programs are the ones built beside this
// program; the simulator and the virtual iPhone live in temporary folders
// of their own.
//
//   build-release/bin/ScreenshotBench
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchMCP.h"
#include "BenchRun.h"
#include "mirror/SampleBufferSurface.h"
#include "foundation/Clock.h"
#include "media/ScreenRecorder.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int screenWidth = 1179, screenHeight = 2556;

// `screen`: the screen in points the answer names ("393x852").
void screenshotsThroughTheServer(benchmark::State& state, std::uint16_t port, const std::string& screen) {
    bench::MCPSession session(port);
    // The first call waits for the engine's picture; its answer shows that
    // the screen is the one asked for.
    session.takeScreenshot();
    const auto& answer = session.lastAnswer();
    if (answer.find(": " + screen + " points") == std::string::npos)
        throw std::runtime_error("not a " + screen + " screen: " + answer.substr(answer.size() > 200 ? answer.size() - 200 : 0));
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        session.takeScreenshot();
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    state.counters["p50_ms"] = bench::percentile(seconds, 0.5) * 1000;
    state.counters["p90_ms"] = bench::percentile(seconds, 0.9) * 1000;
    state.counters["p99_ms"] = bench::percentile(seconds, 0.99) * 1000;
}

// Argument 0: an iPhone simulator; 1: the virtual iPhone. Either one's
// screen is 1179x2556 pixels at 3x.
void TakeScreenshotThroughTheServer(benchmark::State& state) {
    const std::pair pixels(screenWidth, screenHeight);
    if (state.range(0) == 0) {
        bench::ToolServer server("Shot iPhone", pixels);
        screenshotsThroughTheServer(state, server.port(), "393x852");
        return;
    }
    bench::PhoneToolServer server("Shot iPhone", pixels);
    auto& engine = *server.engine();
    // The device reports the screen asked for; the tools name the screen
    // the engine makes of the picture it decodes, whose size the label tells.
    if (engine.displayInfo().pixels != Size{screenWidth, screenHeight})
        throw std::runtime_error("the virtual iPhone's display isn't 1179x2556");
    const Size picture = engine.video()->frameSize(), points = engine.screenSize();
    state.SetLabel("picture " + std::to_string(int(picture.width)) + "x" + std::to_string(int(picture.height)));
    screenshotsThroughTheServer(state, server.port(),
                                std::to_string(int(points.width)) + "x" + std::to_string(int(points.height)));
}
BENCHMARK(TakeScreenshotThroughTheServer)
    ->ArgName("iphone")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(bench::iterations(100))
    ->Unit(benchmark::kMillisecond);

double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A screen-sized picture with a bar that moves a little each frame, as a
// scrolling list changes a screen, so the encoder has real work.
std::vector<std::shared_ptr<const RGBAImage>> movingPictures(int count) {
    std::vector<std::shared_ptr<const RGBAImage>> pictures;
    for (int i = 0; i < count; ++i) {
        auto picture = std::make_shared<RGBAImage>();
        picture->width = screenWidth;
        picture->height = screenHeight;
        picture->pixels.assign(picture->bytesPerRow() * screenHeight, 0xf0);
        for (int y = 0; y < screenHeight; ++y) {
            auto* row = picture->pixels.data() + y * picture->bytesPerRow();
            const bool bar = (y + 24 * i) % 240 < 60;
            for (int x = 0; x < screenWidth; ++x) {
                row[4 * x] = static_cast<std::uint8_t>(bar ? 20 : (x * 255 / screenWidth));
                row[4 * x + 1] = static_cast<std::uint8_t>(bar ? 90 : (y * 255 / screenHeight));
                row[4 * x + 2] = static_cast<std::uint8_t>(bar ? 200 : 128);
                row[4 * x + 3] = 255;
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

void RecorderEncodesScreenFrames(benchmark::State& state) {
    const auto pictures = movingPictures(bench::count(10, 2));
    char folder[] = "/tmp/tolvane-bench-recording-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("can't make a temporary folder");
    std::int64_t frames = 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        // Pictures arrive 1/60 s apart on the recorder's clock, whatever
        // the encoder's pace.
        auto clock = std::make_shared<ManualClock>();
        Clock::setShared(clock);
        ScreenRecorder recorder(std::filesystem::path(folder) / "bench.mp4", RecordingFormat::mp4);
        const auto start = SteadyClock::now();
        const double cpuStart = processCPUSeconds();
        const int count = bench::count(120, 12);
        for (int i = 0; i < count; ++i) {
            clock->advance(std::chrono::nanoseconds(1'000'000'000 / 60));
            MirrorFrame frame;
            frame.picture = pictures[i % pictures.size()];
            recorder.append(frame);
            // Each picture is waited for, so none is dropped and the rate is
            // what the encoder keeps up with.
            const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
            while (recorder.isWriting() && SteadyClock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        recorder.finish();
        Clock::setShared(nullptr);
        wall += std::chrono::duration<double>(SteadyClock::now() - start).count();
        cpu += processCPUSeconds() - cpuStart;
        frames += count;
    }
    std::filesystem::remove_all(folder);
    state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
    state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(frames) * 1000;
}
BENCHMARK(RecorderEncodesScreenFrames)->Iterations(bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
