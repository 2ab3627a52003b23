// The live stream of a phone's screen at 1179 x 2556 pixels (encoded at
// 886 x 1920), fed 30 pictures a second as a mirror hands them over, with
// the app's settings (one-second segments):
// - ChangeToSegment: from handing over a picture unlike those before it to
//   the first media segment stored after it, the one that holds it (manual
//   time per change; the goal is under 2 s). The changes fall at random
//   places within a segment.
// - EncoderCPU: the process's CPU seconds per second of stream while
//   pictures come at 30 a second, each a little different from the one
//   before ("cpu_per_stream_second"; handing them over costs next to
//   nothing).
//
//   build-release/bin/LiveStreamBench
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchRun.h"
#include "foundation/Clock.h"
#include "livestream/LiveStream.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int benchWidth = 1179, benchHeight = 2556;

// A screen with a gradient and a bar at `bar` (rows), in shade `shade`.
MirrorFrame benchScreen(int bar, int shade) {
    auto image = std::make_shared<RGBAImage>();
    image->width = benchWidth;
    image->height = benchHeight;
    image->pixels.resize(image->bytesPerRow() * benchHeight);
    for (int y = 0; y < benchHeight; ++y)
        for (int x = 0; x < benchWidth; ++x) {
            auto* pixel = &image->pixels[(static_cast<std::size_t>(y) * benchWidth + x) * 4];
            const bool onBar = y >= bar && y < bar + 120;
            pixel[0] = static_cast<std::uint8_t>(onBar ? 255 - shade : (x / 5 + shade));
            pixel[1] = static_cast<std::uint8_t>(onBar ? 40 : (y / 10 + shade));
            pixel[2] = static_cast<std::uint8_t>(onBar ? 200 : shade);
            pixel[3] = 255;
        }
    return MirrorFrame{std::shared_ptr<const RGBAImage>(image)};
}

double benchProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Two sets of screens, each with its bar in six places: the usual ones
// and, in other colours, the changed ones. Made once.
struct BenchScreens {
    std::vector<MirrorFrame> usual, changed;
    static const BenchScreens& shared() {
        static const BenchScreens screens = [] {
            BenchScreens made;
            for (int i = 0; i < 6; ++i) {
                made.usual.push_back(benchScreen(200 + i * 300, 40));
                made.changed.push_back(benchScreen(200 + i * 300, 160));
            }
            return made;
        }();
        return screens;
    }
};

// Hands a stream pictures 30 times a second from a thread of its own,
// cycling through the usual or the changed screens.
class BenchFeeder {
public:
    explicit BenchFeeder(LiveStream& stream) : stream_(stream), thread_([this] { run(); }) {}
    ~BenchFeeder() {
        done_ = true;
        thread_.join();
    }
    void setChanged(bool changed) { showsChanged_ = changed; }

private:
    void run() {
        const auto& screens = BenchScreens::shared();
        auto next = SteadyClock::now();
        for (std::size_t i = 0; !done_; ++i) {
            const auto& frames = showsChanged_ ? screens.changed : screens.usual;
            stream_.append(frames[i % frames.size()]);
            next += std::chrono::microseconds(33'333);
            std::this_thread::sleep_until(next);
        }
    }

    LiveStream& stream_;
    std::atomic<bool> showsChanged_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void ChangeToSegment(benchmark::State& state) {
    BenchScreens::shared();
    LiveStream stream(LiveStream::Settings{}, "bench", [] { return hostMediaTime(); });
    BenchFeeder feeder(stream);
    if (!stream.waitForPlaylist(std::chrono::seconds(30))) {
        state.SkipWithError("no playlist");
        return;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> offset(0, 999);
    bool changed = false;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(offset(random)));
        const auto made = stream.segmentsMade();
        const auto start = SteadyClock::now();
        changed = !changed;
        feeder.setChanged(changed);
        while (stream.segmentsMade() <= made) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
}
BENCHMARK(ChangeToSegment)->UseManualTime()->Iterations(bench::iterations(20))->Unit(benchmark::kMillisecond);

void EncoderCPU(benchmark::State& state) {
    const double streamSeconds = bench::count(5.0, 0.5);
    BenchScreens::shared();
    for (auto _ : state) {
        LiveStream stream(LiveStream::Settings{}, "bench", [] { return hostMediaTime(); });
        const double cpuBefore = benchProcessSeconds();
        {
            BenchFeeder feeder(stream);
            std::this_thread::sleep_for(std::chrono::duration<double>(streamSeconds));
        }
        state.counters["cpu_per_stream_second"] = (benchProcessSeconds() - cpuBefore) / streamSeconds;
        state.counters["segments"] = double(stream.segmentsMade());
    }
}
BENCHMARK(EncoderCPU)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tolvane
