// How long input takes to show on the mirror: from a tap (or the Home
// button) handed to the bridge's C interface to the first frame of the
// device's screen stream, decoded with libavcodec, that shows the change.
// Against the virtual iPhone, reached over its usbmuxd socket and the
// CoreDevice tunnel on this machine: the touch goes through the HID
// service, the device redraws, encodes and sends RTP, and the bridge
// reorders, depacketizes and hands over the access unit.
//
// Iterations alternate: a tap on the test app's icon opens the app, the
// Home button goes back home. A frame counts as changed when its luma
// differs from the frame before the input by more than re-encoding alone
// would make it differ.
//
// And what an agent's tap costs on the mirror, side by side: the engine's
// tap() (finger down, 50 ms, up) on the test app's icon to the first frame
// the engine's mirror surface shows with the app open, on the virtual
// iPhone through the real-device engine (the session, HEVC decoded and
// paced onto the surface) and on a virtual simulator through the simulator
// engine. Only the taps are timed; Home takes each device back untimed.
//
//   build-release/bin/TouchToFrameBench
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchIPhone.h"
#include "BenchRun.h"
#include "BenchSimulators.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "mirror/SampleBufferSurface.h"
#include "tolvane_bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;

// A small grey picture of a decoded frame: every 16th luma sample of every
// 16th row.
using Thumbnail = std::vector<std::uint8_t>;

double difference(const Thumbnail& a, const Thumbnail& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// The thumbnails of the newest frames, each with when it came.
class FrameLog {
  public:
    void add(Thumbnail thumbnail, Clock::time_point when) {
        std::lock_guard lock(mutex_);
        ++count_;
        newest_ = thumbnail;
        recent_.push_back({count_, std::move(thumbnail), when});
        if (recent_.size() > 64) recent_.erase(recent_.begin());
        changed_.notify_all();
    }
    // The newest frame's thumbnail and number.
    std::pair<Thumbnail, std::uint64_t> newest() {
        std::lock_guard lock(mutex_);
        return {newest_, count_};
    }
    // When the first frame after `after` that differs from `before` came,
    // or nothing within the limit.
    std::optional<Clock::time_point> waitChange(const Thumbnail& before, std::uint64_t after,
                                                std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> at;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [number, thumbnail, when] : recent_)
                if (number > after && difference(thumbnail, before) > changedAbove) return (at = when).has_value();
            return false;
        });
        return at;
    }
    // Whether `ready` (checked under the log's lock) holds within the limit,
    // checked again at each frame and at each notify().
    bool waitFor(std::chrono::seconds limit, const std::function<bool(std::uint64_t frames)>& ready) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ready(count_); });
    }
    void notify() {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

  private:
    static constexpr double changedAbove = 12;

    struct Shown {
        std::uint64_t number;
        Thumbnail thumbnail;
        Clock::time_point when;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    Thumbnail newest_;
    std::vector<Shown> recent_;
};

// Decodes the session's access units as they come and keeps the newest
// frames' thumbnails with the time each was decoded.
class Mirror : public FrameLog {
  public:
    ~Mirror() {
        if (context_) avcodec_free_context(&context_);
        if (frame_) av_frame_free(&frame_);
        if (packet_) av_packet_free(&packet_);
    }

    static void onVideo(void* ctx, const unsigned char* bytes, std::uint64_t length, std::uint32_t, std::uint32_t codec) {
        static_cast<Mirror*>(ctx)->decode(bytes, length, codec);
    }
    static void onEvent(void* ctx, std::uint32_t kind, std::int64_t code, const char*) {
        auto* self = static_cast<Mirror*>(ctx);
        if (kind == TB_EVENT_STATE && code == TB_STATE_INPUT_READY) self->inputReady_ = true;
        self->notify();
    }

    bool waitInputReady(std::chrono::seconds limit) {
        return waitFor(limit, [&](std::uint64_t frames) { return inputReady_ && frames > 0; });
    }

  private:
    void decode(const unsigned char* bytes, std::uint64_t length, std::uint32_t codec) {
        if (!context_) {
            const AVCodec* decoder = avcodec_find_decoder(codec == 1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
            context_ = avcodec_alloc_context3(decoder);
            // One thread: frame threads would hold each picture back.
            context_->thread_count = 1;
            context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
            if (!decoder || avcodec_open2(context_, decoder, nullptr) < 0) return;
            frame_ = av_frame_alloc();
            packet_ = av_packet_alloc();
        }
        packet_->data = const_cast<std::uint8_t*>(bytes);
        packet_->size = int(length);
        if (avcodec_send_packet(context_, packet_) < 0) return;
        while (avcodec_receive_frame(context_, frame_) == 0) {
            Thumbnail thumbnail;
            for (int y = 0; y < frame_->height; y += 16)
                for (int x = 0; x < frame_->width; x += 16)
                    thumbnail.push_back(frame_->data[0][std::size_t(y) * std::size_t(frame_->linesize[0]) + std::size_t(x)]);
            add(std::move(thumbnail), Clock::now());
        }
    }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::atomic<bool> inputReady_{false};
};

// The middle of the test app's icon on the virtual iPhone's home screen, as
// fractions of the screen.
tolvane::NormalizedPoint testAppIcon(const VirtualIPhone& phone) {
    const auto home = nlohmann::json::parse(phone.control("screen").substr(3));
    for (const auto& icon : home["iconFrames"]) {
        if (icon["bundle"] != "com.vantorel.tolvane.testapp") continue;
        const auto& frame = icon["frame"];
        const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
        const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
        return {x / home["size"][0].get<double>(), y / home["size"][1].get<double>()};
    }
    return {0.5, 0.5};
}

// A fraction of the screen as the bridge's 0 to 65535.
std::uint16_t contactPlace(double fraction) { return std::uint16_t(std::lround(fraction * 65535)); }

// Argument 1: the offer names H.264 only (TOLVANE_CODEC=h264); 0: the
// device chooses, and the virtual iPhone chooses HEVC.
void BM_InputToChangedFrame(benchmark::State& state) {
    VirtualIPhone phone;
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
    std::optional<ScopedEnv> codec;
    if (state.range(0))
        codec.emplace("TOLVANE_CODEC", "h264");
    else
        codec.emplace("TOLVANE_CODEC", nullptr);
    Mirror mirror;
    TBSession* session = tb_session_new(phone.udid().c_str(), &mirror, &Mirror::onEvent, &Mirror::onVideo, nullptr);
    tb_session_set_transport(session, 1);
    if (tb_session_start(session) != 0 || !mirror.waitInputReady(std::chrono::seconds(90))) {
        tb_session_free(session);
        state.SkipWithError("the session didn't go live with input");
        return;
    }
    const auto place = testAppIcon(phone);
    const std::pair icon{contactPlace(place.x), contactPlace(place.y)};
    bool onHome = true;
    double fastest = 1e9, slowest = 0;
    for (auto _ : state) {
        const auto [before, number] = mirror.newest();
        const auto sent = Clock::now();
        if (onHome) {
            TBContact down{0, 1, icon.first, icon.second};
            TBContact up{0, 0, icon.first, icon.second};
            tb_touch(session, &down, 1);
            tb_touch(session, &up, 1);
        } else {
            tb_button(session, 0x0C, 0x40, true);  // the consumer page's Menu: Home
            tb_button(session, 0x0C, 0x40, false);
        }
        const auto shown = mirror.waitChange(before, number, std::chrono::seconds(10));
        if (!shown) {
            state.SkipWithError("no changed frame within 10 s");
            break;
        }
        const double seconds = std::chrono::duration<double>(*shown - sent).count();
        state.SetIterationTime(seconds);
        fastest = std::min(fastest, seconds);
        slowest = std::max(slowest, seconds);
        onHome = !onHome;
    }
    state.counters["fastest_ms"] = fastest * 1000;
    state.counters["slowest_ms"] = slowest * 1000;
    tb_session_free(session);
}
BENCHMARK(BM_InputToChangedFrame)->ArgName("h264")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(tolvane::bench::iterations(40));

// A frame the mirror surface shows as a thumbnail of its grey levels: every
// 16th pixel of every 16th row.
Thumbnail thumbnailOf(const tolvane::MirrorFrame& frame) {
    Thumbnail thumbnail;
    auto grey = [](const std::uint8_t* p) { return std::uint8_t((p[0] + 2 * p[1] + p[2]) / 4); };
    if (const auto* image = std::get_if<std::shared_ptr<const tolvane::RGBAImage>>(&frame.picture)) {
        if (!*image) return thumbnail;
        const auto& picture = **image;
        for (int y = 0; y < picture.height; y += 16)
            for (int x = 0; x < picture.width; x += 16)
                thumbnail.push_back(grey(picture.pixels.data() + std::size_t(y) * picture.bytesPerRow() + 4 * std::size_t(x)));
        return thumbnail;
    }
    const auto& buffer = std::get<tolvane::MirrorFrame::Buffer>(frame.picture).buffer;
    if (!buffer) return thumbnail;
    const bool planar = tolvane::isPlanarPixelFormat(buffer->pixelFormat);
    for (int y = 0; y < buffer->height; y += 16)
        for (int x = 0; x < buffer->width; x += 16)
            thumbnail.push_back(planar ? buffer->row(y)[x] : grey(buffer->row(y) + 4 * std::size_t(x)));
    return thumbnail;
}

// Logs the thumbnail of each frame a surface shows, and when it came.
class FrameTimes : public tolvane::FrameSink {
public:
    explicit FrameTimes(std::shared_ptr<FrameLog> log) : log_(std::move(log)) {}
    void append(const tolvane::MirrorFrame& frame) override {
        const auto now = Clock::now();
        log_->add(thumbnailOf(frame), now);
    }

private:
    std::shared_ptr<FrameLog> log_;
};

// The engine's tap() on the test app's icon (`icon`, on the home screen)
// to the first frame its mirror surface shows with the app open. Home,
// untimed, goes back after each.
void tapToShownFrame(benchmark::State& state, tolvane::DeviceEngine& engine, tolvane::SampleBufferSurface& surface,
                     tolvane::NormalizedPoint icon) {
    auto frames = std::make_shared<FrameLog>();
    const auto sink = std::make_shared<FrameTimes>(frames);
    surface.addFrameSink(sink);
    // The picture on show before any new frame (a simulator shows frames
    // only when its screen changes).
    if (auto latest = surface.latest())
        frames->add(thumbnailOf(tolvane::MirrorFrame{tolvane::MirrorFrame::Buffer{latest, std::nullopt}}), Clock::now());
    std::vector<double> total, afterLift;
    for (auto _ : state) {
        const auto [before, number] = frames->newest();
        const auto start = Clock::now();
        engine.tap(icon);
        const auto lifted = Clock::now();
        const auto shown = frames->waitChange(before, number, std::chrono::seconds(10));
        if (!shown) {
            state.SkipWithError("no changed frame within 10 s of the tap");
            break;
        }
        total.push_back(std::chrono::duration<double>(*shown - start).count());
        afterLift.push_back(std::chrono::duration<double>(*shown - lifted).count());
        state.SetIterationTime(total.back());

        engine.settle();
        const auto [opened, openedNumber] = frames->newest();
        engine.press(tolvane::HardwareButton::home);
        if (!frames->waitChange(opened, openedNumber, std::chrono::seconds(10))) {
            state.SkipWithError("Home didn't change the picture within 10 s");
            break;
        }
        engine.settle();
    }
    surface.removeFrameSink(sink);
    tolvane::bench::countMilliseconds(state, "tap", total);
    tolvane::bench::countMilliseconds(state, "after_lift", afterLift);
}

// First argument 0: a virtual simulator through the simulator engine; 1:
// the virtual iPhone through the real-device engine, over USB (usbmuxd),
// with the codec the device chooses (HEVC) or, second argument 1, H.264
// only (TOLVANE_CODEC=h264).
void BM_TapToMirrorFrame(benchmark::State& state) {
    if (state.range(0) == 0) {
        tolvane::bench::EnginePhone phone("Bench Simulator");
        phone.engine().press(tolvane::HardwareButton::home);
        // The icon bears the app's name, as does the app's own title: the
        // app's counter gone, the home screen is up.
        const bool home = tolvane::testing::waitUntil(
            [&] {
                for (const auto& e : tolvane::SimulatorAccessibility::read(phone.device(), false).elements)
                    if (e.identifier == "counter") return false;
                return true;
            },
            std::chrono::seconds(10));
        if (!home) {
            state.SkipWithError("Home didn't leave the test app");
            return;
        }
        const auto icon = phone.pointOf(phone.frameOf("Tolvane Test"));
        phone.engine().settle();
        tapToShownFrame(state, phone.engine(), *phone.engine().video(), icon);
        return;
    }
    VirtualIPhone phone;
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    ScopedEnv tunnel{"TOLVANE_TUNNEL", nullptr};
    auto codec = state.range(1) ? ScopedEnv("TOLVANE_CODEC", "h264") : ScopedEnv("TOLVANE_CODEC", nullptr);
    std::shared_ptr<tolvane::NativeEngine> engine;
    try {
        engine = tolvane::bench::liveNativeEngine(tolvane::DeviceRecord(phone.udid(), "Bench iPhone"));
    } catch (const std::exception& failed) {
        state.SkipWithError(failed.what());
        return;
    }
    tapToShownFrame(state, *engine, *engine->video(), testAppIcon(phone));
    engine->stop();
    engine->released(30);
}
BENCHMARK(BM_TapToMirrorFrame)
    ->ArgNames({"iphone", "h264"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tolvane::bench::iterations(40));

}  // namespace
