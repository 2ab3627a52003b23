// The Android engine on a virtual phone through Debian's real adb server,
// over loopback, with the test app in front (1080 x 2424 pixels, H.264 at
// that size):
// - TapToChangedFrame: from the engine's tap(_:) call on the counter button
//   to the first picture on the mirror surface whose counter area differs
//   from the one before the tap (the surface polled every 0.1 ms). A tap
//   holds the finger down 0.05 s by design and the phone counts when the
//   finger lifts, so "after_lift" splits off the part from the up message
//   to that picture: the phone drawing and encoding, adb carrying the
//   packet, our decoding and showing. Manual time; mean ("_mean_ms"),
//   standard deviation ("_sd_ms") and percentiles as counters.
// - ScreenshotFromStream: a PNG of the mirror surface's latest frame, the
//   way the screenshot tool makes one (the surface's snapshot, encoded as
//   PNG by ImageEncoding; "snapshot" and "encode" split it), beside
//   ScreencapThroughAdb: `adb exec-out screencap -p` through the same adb
//   server for the same phone. The second reports "ratio", its mean over
//   the first's.
//
// - TypeTextClearingTheField and FillTheField: the test app's name field
//   holding text, emptied and typed into by type_text with clear, then by
//   fill naming the field by its label, through the tools' handlers on the
//   engine (the tests' agent host); each reports its median and p90, and
//   fill its median over type_text's ("ratio"). fill taps the field and
//   checks the tap put the cursor there, so it costs a tap and a reading
//   more; a fill that takes more than twice type_text's median fails.
//
// The mirroring server's file is a placeholder the phone takes; the device
// program is the one built beside this program.
//
//   scripts/build-release AndroidEngineBench tolvane-androiddevice && build-release/bin/AndroidEngineBench
//
// Measured on the shared 15-core machine (-O2), 200 taps, 50 pictures each:
//   load 5.5 / 4.8:  tap 87.3 / 87.4 ms mean (sd 18.1 / 6.2, p50 85.6 / 86.5,
//                    p99 129 / 117), after lift 36.9 / 37.0 ms (p50 35.2 / 36.1)
//   load 9.3:        stream PNG 29.1 ms (snapshot 4.2 + encode 24.9, sd 4.8)
//                    against screencap 145 ms (sd 17.4): 5.0 times faster
//   load 10.6:       tap 96.5 ms (sd 8.4), after lift 46.1 ms (p50 43.8);
//                    stream PNG 35.8 ms (snapshot 5.0 + encode 30.8) against
//                    screencap 153 ms: 4.3 times faster
//   CI build (unoptimised), load 6-9, 15 rounds each: type_text with clear
//                    1080 ms (p50), fill 1130 ms: ratio 1.05, where fill
//                    took 1734 ms (1.61) while it waited for the screen to
//                    settle after its tap (600 ms of the difference)
// The 50 ms of a tap's hold come before anything can change. After the
// lift nearly all of the time is the virtual phone's software encoder: each
// 1080 x 2424 picture costs it about 12 ms of RGB to YUV conversion and
// 20-25 ms of x264 (ultrafast, zero latency), timed apart from the engine;
// pacing the surface's frames or not makes no difference. A stream PNG is
// deflate's time over 10 MB of pixels: libpng's fastest settings on the
// same frame take 31-38 ms, so a tenth of screencap's time is out of reach
// for a PNG encoded this way. Of screencap's time, an `adb exec-out true`
// takes 7 ms; the rest is the phone drawing its screen and writing the PNG
// at libpng's default level.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchAndroid.h"
#include "BenchFigures.h"
#include "BenchRun.h"
#include "android/ADBCommands.h"
#include "android/ScrcpyConnection.h"
#include "android/UIAutomatorTree.h"
#include "androidengine/AndroidEngine.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "media/ImageEncoding.h"
#include "mirror/SampleBufferSurface.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using bench::fail;

constexpr const char* app = "com.vantorel.tolvane.testapp";

// One phone and a live engine on it for the whole program.
struct EngineRig {
    bench::AndroidRig phones{1};
    std::shared_ptr<AndroidEngine> engine;
    Rect counter;  // the counter button in screen pixels

    EngineRig() {
        const auto server = phones.home / "scrcpy-server";
        std::ofstream(server, std::ios::binary) << std::string("PK\x03\x04placeholder", 15);
        UserDefaults::standard()->setArguments({{ScrcpyConnection::serverPathKey, server.string()}});
        phones.shell(0, "settings put system accelerometer_rotation 0; settings put system user_rotation 0");
        phones.shell(0, std::string("am start -n ") + app + "/.MainActivity");

        AndroidPhone facts;
        facts.id = "BENCH0";
        facts.deviceName = "Bench Pixel";
        facts.links = {AndroidPhone::Link{false, phones.serials[0], AndroidPhone::State::online}};
        engine = AndroidEngine::make(DeviceRecord(facts), AndroidEngine::Parts{nullptr, nullptr, nullptr, phones.sdk});
        engine->setOnStatusChange([](const EngineStatus&) {});
        engine->start();
        if (engine->status().phase != EngineStatus::Phase::streaming) fail("no mirror: " + engine->status().message);
        for (int i = 0; i < 600 && !(engine->video()->latest() && engine->displayFacts().display()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!engine->video()->latest() || !engine->displayFacts().display()) fail("no picture from the mirror");

        const auto xml = ADBCommands(phones.sdk).execOut("uiautomator dump /dev/tty", phones.serials[0], 30);
        if (auto frame = bench::elementFrame(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()),
                                             std::string(app) + ":id/counter"))
            counter = *frame;
        if (!(counter.size.width > 0)) fail("the test app's counter is not on the screen");
    }
    ~EngineRig() {
        engine->stop();
        engine->released(6);
    }

    NormalizedPoint counterMiddle() const {
        const Size screen = engine->displayFacts().display()->pixels;
        return {(counter.origin.x + counter.size.width / 2) / screen.width,
                (counter.origin.y + counter.size.height / 2) / screen.height};
    }
    // The bytes of the counter's area in a picture of the surface.
    std::vector<std::uint8_t> counterPixels(const PixelBuffer& picture) const {
        const Size screen = engine->displayFacts().display()->pixels;
        const double sx = picture.width / screen.width, sy = picture.height / screen.height;
        const int x0 = int(counter.origin.x * sx), x1 = int((counter.origin.x + counter.size.width) * sx);
        const int y0 = int(counter.origin.y * sy), y1 = int((counter.origin.y + counter.size.height) * sy);
        std::vector<std::uint8_t> bytes;
        for (int y = std::max(0, y0); y < std::min(picture.height, y1); ++y) {
            const auto* row = picture.row(y);
            bytes.insert(bytes.end(), row + 4 * std::max(0, x0), row + 4 * std::min(picture.width, x1));
        }
        return bytes;
    }
};

EngineRig& rig() {
    static EngineRig instance;
    return instance;
}

void TapToChangedFrame(benchmark::State& state) {
    auto& r = rig();
    const auto& surface = *r.engine->video();
    const auto point = r.counterMiddle();
    std::vector<double> total, afterLift;
    for (auto _ : state) {
        const auto before = r.counterPixels(*surface.latest());
        auto serial = surface.frameSerial();
        const auto start = SteadyClock::now();
        r.engine->tap(point);
        const auto lifted = SteadyClock::now();
        const auto deadline = start + std::chrono::seconds(5);
        bool changed = false;
        while (!changed && SteadyClock::now() < deadline) {
            if (surface.frameSerial() == serial) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            serial = surface.frameSerial();
            changed = r.counterPixels(*surface.latest()) != before;
        }
        const auto shown = SteadyClock::now();
        if (!changed) {
            state.SkipWithError("no picture showed the new count within 5 s");
            break;
        }
        total.push_back(std::chrono::duration<double>(shown - start).count());
        afterLift.push_back(std::chrono::duration<double>(shown - lifted).count());
        state.SetIterationTime(total.back());
    }
    bench::countMilliseconds(state, "tap", total);
    bench::countMilliseconds(state, "after_lift", afterLift);
}
BENCHMARK(TapToChangedFrame)->UseManualTime()->Iterations(bench::iterations(200))->Unit(benchmark::kMillisecond);

double streamScreenshotMean = 0;

void ScreenshotFromStream(benchmark::State& state) {
    auto& r = rig();
    std::vector<double> seconds, snapshots, encodings;
    std::size_t size = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        // Released each round, so every snapshot is converted afresh.
        const auto picture = r.engine->video()->snapshot();
        const auto taken = SteadyClock::now();
        const auto png = picture ? ImageEncoding::encode(*picture, std::nullopt, std::nullopt, ImageType::png, 0.8)
                                 : std::nullopt;
        const auto encoded = SteadyClock::now();
        seconds.push_back(std::chrono::duration<double>(encoded - start).count());
        snapshots.push_back(std::chrono::duration<double>(taken - start).count());
        encodings.push_back(std::chrono::duration<double>(encoded - taken).count());
        state.SetIterationTime(seconds.back());
        if (!png) {
            state.SkipWithError("no PNG from the stream");
            break;
        }
        size = png->size();
    }
    bench::countMilliseconds(state, "png", seconds);
    state.counters["snapshot_mean_ms"] = bench::mean(snapshots) * 1000;
    state.counters["encode_mean_ms"] = bench::mean(encodings) * 1000;
    state.counters["png_kb"] = double(size) / 1024;
    streamScreenshotMean = bench::mean(seconds);
}
BENCHMARK(ScreenshotFromStream)->UseManualTime()->Iterations(bench::iterations(50))->Unit(benchmark::kMillisecond);

void ScreencapThroughAdb(benchmark::State& state) {
    auto& r = rig();
    const ADBCommands adb(r.phones.sdk);
    std::vector<double> seconds;
    std::size_t size = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        const auto png = adb.execOut("screencap -p", r.phones.serials[0], 30);
        seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.SetIterationTime(seconds.back());
        size = png.size();
    }
    // The phone's answer is a whole picture of the screen.
    const auto png = adb.execOut("screencap -p", r.phones.serials[0], 30);
    const auto picture = ImageEncoding::decodePNG(png);
    if (!picture || picture->width != int(r.engine->displayFacts().display()->pixels.width))
        state.SkipWithError("screencap gave no picture of the screen");
    bench::countMilliseconds(state, "screencap", seconds);
    state.counters["png_kb"] = double(size) / 1024;
    if (streamScreenshotMean > 0) state.counters["ratio"] = bench::mean(seconds) / streamScreenshotMean;
}
BENCHMARK(ScreencapThroughAdb)->UseManualTime()->Iterations(bench::iterations(50))->Unit(benchmark::kMillisecond);

// One tool call's handler through the tools' context on the rig's engine.
struct ToolsOnRig {
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    TolvaneTools::ToolContext context{host, std::make_shared<TolvaneTools::Listings>(), {}};

    explicit ToolsOnRig(EngineRig& r) {
        host->records = {r.engine->device()};
        host->selected = r.engine->device().udid.text();
        host->engines[r.engine->device().udid.text()] = r.engine;
    }
};

ToolsOnRig& tools() {
    static ToolsOnRig instance(rig());
    return instance;
}

double typeTextClearMedian = 0;
constexpr const char* fieldText = "Ada Lovelace";

void TypeTextClearingTheField(benchmark::State& state) {
    auto& t = tools();
    // The field takes the cursor and holds text once, before the rounds.
    TolvaneTools::fill({{"field", "Name"}, {"text", "held"}}, t.context);
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        TolvaneTools::typeTextTool({{"text", fieldText}, {"clear", true}}, t.context);
        seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.SetIterationTime(seconds.back());
    }
    bench::countMilliseconds(state, "type_text", seconds);
    typeTextClearMedian = bench::percentile(seconds, 0.5);
}
BENCHMARK(TypeTextClearingTheField)->UseManualTime()->Iterations(bench::iterations(15))->Unit(benchmark::kMillisecond);

void FillTheField(benchmark::State& state) {
    auto& t = tools();
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        TolvaneTools::fill({{"field", "Name"}, {"text", fieldText}}, t.context);
        seconds.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.SetIterationTime(seconds.back());
    }
    bench::countMilliseconds(state, "fill", seconds);
    // What was timed is a fill that did its work: the field holds the text.
    const auto tree = rig().engine->accessibilityTree(true);
    if (std::none_of(tree.nodes.begin(), tree.nodes.end(),
                     [](const AccessibilityTree::Node& node) { return node.isFocused && node.value == fieldText; }))
        state.SkipWithError("the field doesn't hold the filled text");
    if (typeTextClearMedian > 0) {
        const double ratio = bench::percentile(seconds, 0.5) / typeTextClearMedian;
        state.counters["ratio"] = ratio;
        // Medians of several rounds each, so a busy machine slows both alike.
        if (!bench::briefRun() && ratio > 2)
            state.SkipWithError("fill took more than twice as long as type_text with clear");
    }
}
BENCHMARK(FillTheField)->UseManualTime()->Iterations(bench::iterations(15))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
