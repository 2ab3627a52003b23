// The emulator's own screen stream into the mirror surface at 1080 x 2424:
// the stand-in emulator's screen service (grpc++) serves a virtual phone in
// this process with the test app in front; EmulatorScreen reads it with the
// framework's HTTP/2 client, turns each RGB888 reply into a pooled BGRA
// picture and enqueues it on a SampleBufferSurface, as the Android engine
// does.
// - TapToFrame: a tap on the test app's counter, then the wait until the
//   next picture is on the surface, over and over: "fps", the frames per
//   second of this loop; "reader_cpu_ms", the CPU time (user + system,
//   getrusage RUSAGE_THREAD) the stream's reader thread spends per frame:
//   reading 7.9 MB of HTTP/2 DATA, putting the message together, reading
//   its fields and converting the picture; "process_cpu_ms", the whole
//   process's per frame, which also holds the phone drawing its screen and
//   grpc++ sending it; "frame_ms", the loop's time per frame.
// - ConvertPicture and ReadMessages split the reader's share: one picture
//   converted, and one 7.9 MB message read over a socket pair from a peer
//   that writes as fast as it can.
//
//   scripts/build-release EmulatorScreenBench && build-release/bin/EmulatorScreenBench
//
// Measured on the shared 15-core machine (-O2), load 4-5:
//   TapToFrame       28-32 frames a second (31.7-35.8 ms a frame); reader
//                    10.4-12.5 ms CPU a frame, process 30-32 ms
//   ConvertPicture   4.5-5.8 ms (swscale's RGB24 to BGRA)
//   ReadMessages     4.1-4.4 ms a message, 2.4-3.7 ms of it the reader's CPU
// The loop is bound by the phone drawing its screen with Cairo and grpc++
// sending 7.9 MB: the process spends about three times the reader's CPU.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchAndroid.h"
#include "BenchFigures.h"
#include "BenchRun.h"
#include "androiddevice/PhoneDevice.h"
#include "androiddevice/PhoneScreen.h"
#include "androiddevice/PhoneState.h"
#include "android/GRPCServerStream.h"
#include "androidengine/EmulatorScreen.h"
#include "emulator/ScreenService.h"
#include "mirror/SampleBufferSurface.h"
#include "platform/SocketIO.h"

namespace tolvane {
namespace {

using bench::fail;

constexpr const char* app = "com.vantorel.tolvane.testapp";

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One phone, its screen service and a running stream for the whole program.
struct StreamRig {
    std::filesystem::path home = std::filesystem::temp_directory_path() /
                                 ("tolvane-emulator-bench-" + std::to_string(::getpid()));
    std::unique_ptr<androiddevice::PhoneDevice> phone;
    std::unique_ptr<emulator::ScreenService> service;
    std::shared_ptr<SampleBufferSurface> surface = std::make_shared<SampleBufferSurface>();
    std::unique_ptr<EmulatorScreen> screen;
    double counterX = 0, counterY = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t frames = 0;
    double readerCPU = 0;  // the reader thread's CPU seconds at its last frame

    StreamRig() {
        std::filesystem::create_directories(home / "running");
        androiddevice::PhoneOptions options;
        options.home = home / "phone";
        phone = std::make_unique<androiddevice::PhoneDevice>(options);
        if (!phone->screen().launch(app)) fail("the test app is not on the phone");
        service = std::make_unique<emulator::ScreenService>(*phone, 0, emulator::ScreenServiceAuth{});
        std::ofstream(home / "running" / ("pid_" + std::to_string(::getpid()) + ".ini"))
            << "port.serial=5554\ngrpc.port=" << service->port() << "\ncmdline=\"emulator\" \"-avd\" \"Bench\"\n";

        if (auto counter = bench::elementFrame(phone->screen().uiAutomatorXml(), std::string(app) + ":id/counter")) {
            counterX = counter->origin.x + counter->size.width / 2;
            counterY = counter->origin.y + counter->size.height / 2;
        }
        if (counterX <= 0) fail("the test app's counter is not on the screen");

        screen = std::make_unique<EmulatorScreen>(home / "running");
        screen->start(
            "emulator-5554",
            [this](const EmulatorFrame& frame) {
                if (frame.picture) surface->enqueue(frame.picture, frame.presentationTime);
                const double cpu = cpuSeconds(RUSAGE_THREAD);
                std::lock_guard lock(mutex);
                ++frames;
                readerCPU = cpu;
                changed.notify_all();
            },
            [](const std::string& text) { fail("the stream ended: " + text); });
        const auto picture = surface->latest();
        if (!picture || picture->width != 1080 || picture->height != 2424) fail("no 1080 x 2424 picture");
    }
    ~StreamRig() {
        screen->stop();
        service->stop();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
};

StreamRig& rig() {
    static StreamRig instance;
    return instance;
}

void TapToFrame(benchmark::State& state) {
    auto& r = rig();
    std::int64_t frames = 0;
    double readerCPU = 0;
    double processCPU = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::unique_lock lock(r.mutex);
        const auto seen = r.frames;
        const double readerBefore = r.readerCPU;
        lock.unlock();
        const double processBefore = cpuSeconds(RUSAGE_SELF);
        r.phone->screen().tap(r.counterX, r.counterY);
        lock.lock();
        if (!r.changed.wait_for(lock, std::chrono::seconds(10), [&] { return r.frames > seen; }))
            fail("no picture after a tap");
        frames += r.frames - seen;
        readerCPU += r.readerCPU - readerBefore;
        lock.unlock();
        processCPU += cpuSeconds(RUSAGE_SELF) - processBefore;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["fps"] = double(frames) / elapsed;
    state.counters["frame_ms"] = elapsed / double(frames) * 1000;
    state.counters["reader_cpu_ms"] = readerCPU / double(frames) * 1000;
    state.counters["process_cpu_ms"] = processCPU / double(frames) * 1000;
}
BENCHMARK(TapToFrame)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(200))->UseRealTime();

// The reader's share that is the picture alone: one 1080 x 2424 RGB888
// picture into a pooled BGRA buffer.
void ConvertPicture(benchmark::State& state) {
    std::vector<std::uint8_t> rgb(1080 * 2424 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 31);
    RGBFrameConverter converter;
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(rgb.data(), 1080, 2424));
}
BENCHMARK(ConvertPicture)->Unit(benchmark::kMillisecond);

// The reader's share that is HTTP/2 and gRPC: 7.9 MB messages over a
// loopback socket from a peer that writes them as fast as they go.
void ReadMessages(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("socketpair");
    std::atomic<bool> done{false};
    std::thread peer([&] {
        std::vector<std::uint8_t> message(1080 * 2424 * 3 + 5);
        message[1] = std::uint8_t((message.size() - 5) >> 24), message[2] = std::uint8_t((message.size() - 5) >> 16);
        message[3] = std::uint8_t((message.size() - 5) >> 8), message[4] = std::uint8_t(message.size() - 5);
        std::vector<std::uint8_t> frames;
        for (std::size_t at = 0; at < message.size(); at += GRPCServerStream::largestFrame) {
            const auto length = std::min(GRPCServerStream::largestFrame, message.size() - at);
            const auto frame = http2Frame(0, 0, 1, std::span(message).subspan(at, length));
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        try {
            while (!done) writeAll(ends[0], frames);
        } catch (const std::exception&) {
        }
    });
    std::thread drain([&] {  // the client's window updates
        std::uint8_t sink[4096];
        while (::read(ends[0], sink, sizeof sink) > 0) {
        }
    });
    std::int64_t messages = 0;
    double cpu = 0;
    std::thread reader([&] {
        const double before = cpuSeconds(RUSAGE_THREAD);
        GRPCServerStream::readFrames(ends[1], [&](std::span<const std::uint8_t>) {
            ++messages;
            cpu = cpuSeconds(RUSAGE_THREAD) - before;
        });
    });
    for (auto _ : state) {
        const auto seen = messages;
        while (messages == seen) std::this_thread::yield();
    }
    done = true;
    ::shutdown(ends[1], SHUT_RDWR);
    ::shutdown(ends[0], SHUT_RDWR);
    reader.join();
    peer.join();
    drain.join();
    ::close(ends[0]);
    ::close(ends[1]);
    state.counters["reader_cpu_ms"] = messages ? cpu / double(messages) * 1000 : 0;
}
BENCHMARK(ReadMessages)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(100))->UseRealTime();

}  // namespace
}  // namespace tolvane
