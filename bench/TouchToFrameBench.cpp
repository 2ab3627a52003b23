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
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "VirtualIPhone.h"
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

// Decodes the session's access units as they come and keeps the newest
// frame's thumbnail with the time it was decoded.
class Mirror {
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
        std::lock_guard lock(self->mutex_);
        if (kind == TB_EVENT_STATE && code == TB_STATE_INPUT_READY) self->inputReady_ = true;
        self->changed_.notify_all();
    }

    bool waitInputReady(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return inputReady_ && count_ > 0; });
    }
    // The newest frame's thumbnail and number.
    std::pair<Thumbnail, std::uint64_t> newest() {
        std::lock_guard lock(mutex_);
        return {newest_, count_};
    }
    // When the first frame after `after` that differs from `before` was
    // decoded, or nothing within the limit.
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

  private:
    static constexpr double changedAbove = 12;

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
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            ++count_;
            newest_ = thumbnail;
            recent_.push_back({count_, std::move(thumbnail), now});
            if (recent_.size() > 64) recent_.erase(recent_.begin());
            changed_.notify_all();
        }
    }

    struct Decoded {
        std::uint64_t number;
        Thumbnail thumbnail;
        Clock::time_point when;
    };

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inputReady_ = false;
    std::uint64_t count_ = 0;
    Thumbnail newest_;
    std::vector<Decoded> recent_;
};

// The middle of the test app's icon, as fractions of the screen 0 to 65535.
std::pair<std::uint16_t, std::uint16_t> testAppIcon(VirtualIPhone& phone) {
    const auto home = nlohmann::json::parse(phone.control("screen").substr(3));
    for (const auto& icon : home["iconFrames"]) {
        if (icon["bundle"] != "com.vantorel.tolvane.testapp") continue;
        const auto& frame = icon["frame"];
        const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
        const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
        return {std::uint16_t(std::lround(x / home["size"][0].get<double>() * 65535)),
                std::uint16_t(std::lround(y / home["size"][1].get<double>() * 65535))};
    }
    return {32768, 32768};
}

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
    const auto icon = testAppIcon(phone);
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
BENCHMARK(BM_InputToChangedFrame)->ArgName("h264")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
