// The virtual iPhone's RTP sender and the bridge's receive task on one
// loopback flow: the access units the video callback gets decode, with
// libavcodec, back to what the device's screen shows.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "StreamCatcher.h"
#include "StreamLoopback.h"
#include "TaskHandle.h"
#include "TestSupport.h"
#include "VideoReceive.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/RtpSender.h"

namespace tolvane::bridge::stream {
namespace {

using appledevice::VideoCodec;
using tolvane::testing::runUntil;

// Decodes access units and hands back pictures as 4-byte BGRx pixels.
class PictureDecoder {
public:
    explicit PictureDecoder(VideoCodec codec) {
        const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        context_ = avcodec_alloc_context3(decoder);
        // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in
        // a constructor.
        EXPECT_EQ(avcodec_open2(context_, decoder, nullptr), 0);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~PictureDecoder() {
        // The scaler is still null if no picture was ever decoded; sws_freeContext accepts that.
        sws_freeContext(scaler_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    // The pictures this unit completed.
    std::vector<appledevice::ScreenPicture> decode(const std::vector<std::uint8_t>& unit) {
        std::vector<appledevice::ScreenPicture> out;
        // The packet only borrows the unit's bytes for the call. The cast is needed because
        // AVPacket's data pointer isn't const.
        packet_->data = const_cast<std::uint8_t*>(unit.data());
        packet_->size = static_cast<int>(unit.size());
        // A unit the decoder rejects yields no pictures and doesn't fail the test by itself; the
        // caller goes on with the next unit.
        if (avcodec_send_packet(context_, packet_) < 0) return out;
        // One unit may complete no picture or several, so the decoder is drained until it has
        // nothing more to give.
        while (avcodec_receive_frame(context_, frame_) == 0) {
            appledevice::ScreenPicture picture{frame_->width, frame_->height, {}};
            picture.pixels.resize(static_cast<std::size_t>(picture.width * picture.height * 4));
            // Returns the same scaler while size and format stay as they were, and otherwise frees
            // it and makes a new one. The result must therefore be stored back, or the member
            // would point at freed memory.
            scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height,
                                           static_cast<AVPixelFormat>(frame_->format), frame_->width, frame_->height,
                                           AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
            // BGR0 is a packed format, so the first plane holds everything and the others stay
            // null.
            std::uint8_t* planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
            int strides[4] = {picture.width * 4, 0, 0, 0};
            sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
            out.push_back(std::move(picture));
        }
        return out;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
};

// The screen's picture scaled to the stream's size.
appledevice::ScreenPicture scaled(const appledevice::ScreenPicture& source, int width, int height) {
    appledevice::ScreenPicture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
    // The source is already BGR0, so only the size changes. Using the same bilinear flag and pixel
    // layout as the decoder lets the two results be compared byte by byte.
    SwsContext* scaler = sws_getContext(source.width, source.height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_BGR0,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
    const std::uint8_t* in[4] = {source.pixels.data(), nullptr, nullptr, nullptr};
    int inStride[4] = {source.width * 4, 0, 0, 0};
    std::uint8_t* planes[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler, in, inStride, 0, source.height, planes, strides);
    sws_freeContext(scaler);
    return out;
}

// Mean difference per colour byte; lossy coding keeps it small.
double difference(const appledevice::ScreenPicture& a, const appledevice::ScreenPicture& b) {
    // Pictures of different sizes can't be compared pixel by pixel; 255, the largest possible
    // mean, makes them fail any threshold.
    if (a.width != b.width || a.height != b.height) return 255;
    double sum = 0;
    std::size_t count = 0;
    // Steps a pixel at a time and leaves out the fourth byte, which is padding. Two pixels that
    // differ by 6 in a single colour give a sum of 6 over 6 bytes, a mean of 1.
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c, ++count) sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
    return sum / static_cast<double>(count);
}

int boundUdpSocket() {
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and the kernel picks a free one. Tests can then run side
    // by side without a fixed port.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// The parameter is the codec, so the same body runs once for H.264 and once for HEVC.
class RtpStream : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(RtpStream, TheDevicesScreenArrivesAsAccessUnitsThatDecodeToIt) {
    tolvane::testing::ScopedEnv rtcpOn("TOLVANE_RTCP", nullptr);
    const VideoCodec codec = GetParam();
    const bool h264 = codec == VideoCodec::H264;
    tolvane::testing::TempDir home;
    appledevice::DeviceScreen screen(home.path(), "iPhone18,3");
    // Taken before streaming starts, as the reference for the first decoded picture.
    const appledevice::ScreenPicture first = screen.picture();
    // A quarter of the screen, in whole 16-pixel blocks.
    const int width = first.width / 4 / 16 * 16, height = first.height / 4 / 16 * 16;

    tolvane::testing::StreamLoopback loop;
    tolvane::testing::StreamCatcher catcher;
    // Bound before the sender is configured, because the sender needs this port as its
    // destination.
    Udp socket = loop.bind();
    appledevice::RtpSenderSettings settings;
    settings.codec = codec;
    // Both sizes are already multiples of 16. The divisions are whole-number ones: a screen 1206
    // pixels wide would give 301, then 18 blocks, then 288.
    settings.width = width;
    settings.height = height;
    settings.payloadType = h264 ? 123 : 100;
    settings.ssrc = 0x51DE;
    settings.hostAddress = "::1";
    // Must be read before the socket is moved into the receive task below.
    settings.hostPort = socket.localPort();
    settings.socket = boundUdpSocket();
    // Declared after the screen it draws from, so it is also destroyed before it.
    appledevice::RtpSender sender(screen, settings);

    // Shared with the receive task, so the test can still read the counts at the end.
    auto health = std::make_shared<Health>();
    // The two ends of one channel: the test asks through keyframes, and the receive task takes the
    // other end.
    auto [keyframes, requests] = KeyframeRequests::make(loop.io.get_executor());
    TaskHandle task = TaskHandle::spawn(
        loop.io.get_executor(),
        receiveVideo(std::move(socket), catcher.callbacks(), std::move(requests), health, 0x0B0B, h264));
    // Started last. The receiving socket is already bound, so the kernel holds early packets until
    // the task reads them.
    sender.start();

    PictureDecoder decoder(codec);
    std::size_t decodedUnits = 0;
    std::optional<appledevice::ScreenPicture> latest;
    // Decodes only what arrived since the previous call. The index lives outside the lambda
    // because units must reach the decoder once each and in order, as later pictures build on
    // earlier ones. Once a picture exists this returns true every time, so a wait for new content
    // needs a condition of its own. The units are read without a lock, so the callbacks must run
    // on this thread, inside runUntil.
    auto decodeNew = [&] {
        for (; decodedUnits < catcher.units.size(); ++decodedUnits) {
            // The callback reports 2 for H.264 and 1 for HEVC.
            EXPECT_EQ(catcher.units[decodedUnits].codec, h264 ? 2u : 1u);
            for (auto& picture : decoder.decode(catcher.units[decodedUnits].bytes)) latest = std::move(picture);
        }
        return latest.has_value();
    };
    // ASSERT, since the lines below dereference the picture.
    ASSERT_TRUE(runUntil(loop.io, decodeNew));
    EXPECT_EQ(latest->width, width);
    EXPECT_EQ(latest->height, height);
    EXPECT_LT(difference(*latest, scaled(first, width, height)), 8.0);

    // A change of the screen is on the stream soon after.
    screen.showAlert({"Trust This Computer?", "Your settings and data will be accessible.", {"Trust", "Don't Trust"}, {}});
    const appledevice::ScreenPicture changed = scaled(screen.picture(), width, height);
    // Guards the next wait: if the alert changed the picture by less than the threshold, the old
    // picture would pass as the new one.
    ASSERT_GT(difference(changed, scaled(first, width, height)), 8.0);
    ASSERT_TRUE(runUntil(loop.io, [&] { return decodeNew() && difference(*latest, changed) < 8.0; }));

    // The engine's key-frame request reaches the device, which answers with one.
    const auto keyFramesBefore = sender.counters().keyFrames;
    keyframes.request();
    ASSERT_TRUE(runUntil(loop.io, [&] {
        auto counts = sender.counters();
        return counts.keyFrameRequests >= 1 && counts.keyFrames > keyFramesBefore;
    }));
    // The device hears frame acknowledgements and receiver control, and the
    // host learns the device's clock from its sender reports.
    ASSERT_TRUE(runUntil(loop.io, [&] {
        auto counts = sender.counters();
        bool clock = std::any_of(catcher.events.begin(), catcher.events.end(),
                                 [](auto& e) { return e.kind == TB_EVENT_DEVICE_CLOCK && e.code == 90000; });
        return counts.frameAcknowledgements > 0 && counts.receiverControls > 0 && counts.receiverReports > 0 && clock;
    }));
    EXPECT_EQ(health->lost, 0);
    // At least, not exactly: the last two waits run the loop without decoding, so units may have
    // arrived since decodedUnits last moved.
    EXPECT_GE(health->frames, decodedUnits);
    sender.stop();
}

// The last argument names the two runs, so a failure shows the codec instead of an index.
INSTANTIATE_TEST_SUITE_P(Codecs, RtpStream, ::testing::Values(VideoCodec::H264, VideoCodec::Hevc),
                         [](const auto& info) { return info.param == VideoCodec::H264 ? "H264" : "Hevc"; });

}  // namespace
}  // namespace tolvane::bridge::stream
