// The screen stream's receive tasks on a loopback UDP flow, against a
// device played by the test: what reaches the video callback, and what the
// device hears back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexBytes.h"
#include "KernelTunnelPair.h"
#include "Link.h"
#include "StreamCatcher.h"
#include "StreamLoopback.h"
#include "TaskHandle.h"
#include "TestSupport.h"
#include "VideoReceive.h"
#include "appledevice/RtpSender.h"
#include "protocols/displaystream/Rtcp.h"

namespace tolvane::bridge::stream {
namespace {

using namespace std::chrono_literals;
namespace rtcp = quellink::displaystream::rtcp;
using tolvane::testing::hexBytes;
using tolvane::testing::hexText;
using tolvane::testing::annexBText;
using tolvane::testing::runUntil;
using tolvane::testing::StreamCatcher;
using tolvane::testing::StreamLoopback;

constexpr std::uint32_t deviceSsrc = 0x00005EED;
constexpr std::uint32_t hostSsrc = 0x00000B0B;


std::vector<std::uint8_t> senderReportAt(std::uint32_t ntpSeconds, std::uint32_t rtp) {
    auto word = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    };
    return tolvane::testing::concatBytes(
        {hexBytes("80 c8 00 06 00 00 5E ED"), word(ntpSeconds), word(0), word(rtp), word(1), word(2)});
}

// The device's side of one receive task.
struct ReceiveRig {
    StreamLoopback loop;
    StreamCatcher catcher;
    std::shared_ptr<Health> health = std::make_shared<Health>();
    KeyframeSender keyframes;
    TaskHandle task;
    std::uint16_t hostPort = 0;

    explicit ReceiveRig(bool h264 = true) {
        Udp socket = loop.bind();
        hostPort = socket.localPort();
        auto [sender, requests] = KeyframeRequests::make(loop.io.get_executor());
        keyframes = std::move(sender);
        task = TaskHandle::spawn(loop.io.get_executor(),
                                 receiveVideo(std::move(socket), catcher.callbacks(), std::move(requests), health,
                                              hostSsrc, h264));
    }

    void rtp(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const char* payload,
             std::uint8_t type = 123) {
        loop.sendToHost(appledevice::rtpPacket(type, marker, sequence, timestamp, deviceSsrc, hexBytes(payload)),
                        hostPort);
    }
    bool waitUnits(std::size_t count) {
        return runUntil(loop.io, [&] { return catcher.units.size() >= count; });
    }
    // What the device hears until `enough` says so (each datagram as hex).
    std::vector<std::string> hear(const std::function<bool(const std::vector<std::string>&)>& enough) {
        std::vector<std::string> heard;
        while (!enough(heard)) {
            auto datagram = loop.receive();
            if (!datagram) {
                ADD_FAILURE() << "the device heard nothing more";
                break;
            }
            heard.push_back(hexText(*datagram));
        }
        return heard;
    }
};

bool has(const std::vector<std::string>& heard, const std::string& datagram) {
    return std::find(heard.begin(), heard.end(), datagram) != heard.end();
}
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
std::size_t countStarting(const std::vector<std::string>& heard, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), [&](auto& h) { return startsWith(h, prefix); }));
}
const std::string frameAckStart = "80 CC 00 03";
const std::string rctlStart = "80 CC 00 07";
const std::string livenessStart = "81 C9 00 07";  // a receiver report with one block
// A liveness report: a receiver report with a block and the description,
// no picture loss indication behind them.
std::size_t livenessReports(const std::vector<std::string>& heard) {
    return static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), [](auto& h) {
        return startsWith(h, livenessStart) && h.find("81 CE") == std::string::npos;
    }));
}

TEST(VideoReceive, H264AccessUnitsReachTheVideoCallbackAndTheDeviceIsAnswered) {
    tolvane::testing::ScopedEnv rtcpOn("TOLVANE_RTCP", nullptr);
    ReceiveRig rig;
    // Two sender reports a second apart, 90,000 ticks apart.
    rig.loop.sendToHost(senderReportAt(1000, 0), rig.hostPort);
    rig.loop.sendToHost(senderReportAt(1001, 90000), rig.hostPort);
    // SPS and PPS aggregated, the IDR in two fragments; then a slice.
    rig.rtp(100, 3000, false, "78 00 04 67 42 00 1F 00 04 68 CE 3C 80");
    rig.rtp(101, 3000, false, "7C 85 88 84");
    rig.rtp(102, 3000, true, "7C 45 00 11");
    rig.rtp(103, 6000, true, "41 9A 02");
    ASSERT_TRUE(rig.waitUnits(2));
    EXPECT_EQ(hexText(rig.catcher.units[0].bytes), annexBText({"67 42 00 1F", "68 CE 3C 80", "65 88 84 00 11"}));
    EXPECT_EQ(rig.catcher.units[0].timestamp, 3000u);
    EXPECT_EQ(rig.catcher.units[0].codec, 2u);
    EXPECT_EQ(hexText(rig.catcher.units[1].bytes), annexBText({"41 9A 02"}));
    EXPECT_EQ(rig.catcher.units[1].timestamp, 6000u);
    EXPECT_EQ(rig.health->frames, 2u);
    EXPECT_EQ(rig.health->packets, 4u);
    EXPECT_EQ(rig.health->lost, 0);

    auto logs = rig.catcher.texts(TB_EVENT_LOG);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "the device's RTP clock runs at 90000 Hz"), 1);
    bool clock = false;
    for (const auto& event : rig.catcher.events)
        if (event.kind == TB_EVENT_DEVICE_CLOCK) clock = event.code == 90000 && event.text.empty();
    EXPECT_TRUE(clock);

    // Both frames acknowledged, receiver control every 50 ms and a liveness
    // report, all to the port the device sent from.
    const std::string ack3000 = hexText(rtcp::buildFrameAck(hostSsrc, 3000));
    const std::string ack6000 = hexText(rtcp::buildFrameAck(hostSsrc, 6000));
    auto heard = rig.hear([&](const auto& heard) {
        return has(heard, ack3000) && has(heard, ack6000) && countStarting(heard, rctlStart) > 0 &&
               livenessReports(heard) > 0;
    });
    for (const auto& datagram : heard) {
        if (!startsWith(datagram, livenessStart)) continue;
        // The block names the device's stream and its highest number.
        EXPECT_NE(datagram.find("00 00 5E ED 00 00 00 00 00 00 00 6"), std::string::npos) << datagram;
        EXPECT_NE(datagram.find("74 6F 6C 76 61 6E 65 40 6D 61 63"), std::string::npos) << datagram;  // tolvane@mac
    }

    // Another payload type is dropped and logged once.
    rig.rtp(104, 9000, true, "41 9A 03", 100);
    rig.rtp(105, 9000, true, "41 9A 03", 100);
    rig.rtp(104, 9000, true, "41 9A 04");
    ASSERT_TRUE(rig.waitUnits(3));
    logs = rig.catcher.texts(TB_EVENT_LOG);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "ignoring RTP payload type 100"), 1);

    // Ending the task says nothing.
    rig.task.end();
    ASSERT_TRUE(runUntil(rig.loop.io, [&] { return rig.task.finished(); }));
    EXPECT_TRUE(rig.catcher.texts(TB_EVENT_ERROR).empty());
    EXPECT_FALSE(rig.health->closed);
}

TEST(VideoReceive, AnAccessUnitWhoseMarkerIsLostGoesOutWhenTheWaitEndsAndAsksForAKeyFrame) {
    tolvane::testing::ScopedEnv rtcpOn("TOLVANE_RTCP", nullptr);
    ReceiveRig rig;
    rig.rtp(10, 1000, false, "41 01");
    // 11, the first picture's last packet with the marker, never comes.
    rig.rtp(12, 2000, true, "41 03");
    ASSERT_TRUE(rig.waitUnits(2));
    EXPECT_EQ(hexText(rig.catcher.units[0].bytes), annexBText({"41 01"}));
    EXPECT_EQ(rig.catcher.units[0].timestamp, 1000u);
    EXPECT_EQ(hexText(rig.catcher.units[1].bytes), annexBText({"41 03"}));
    EXPECT_EQ(rig.health->lost, 1);

    const std::string ack1000 = hexText(rtcp::buildFrameAck(hostSsrc, 1000));
    const std::string ack2000 = hexText(rtcp::buildFrameAck(hostSsrc, 2000));
    auto heard = rig.hear([&](const auto& heard) {
        return std::any_of(heard.begin(), heard.end(), [](auto& h) { return h.find("81 CE 00 02") != std::string::npos; });
    });
    EXPECT_TRUE(has(heard, ack2000));
    // The picture without its marker was not completed, so not acknowledged.
    EXPECT_FALSE(has(heard, ack1000));
    // The request: receiver report, description, PLI and FIR for the device's stream.
    const std::string& request = heard.back();
    EXPECT_NE(request.find("81 CE 00 02 00 00 0B 0B 00 00 5E ED"), std::string::npos) << request;
    EXPECT_NE(request.find("84 CE 00 04 00 00 0B 0B 00 00 00 00 00 00 5E ED 01"), std::string::npos) << request;
}

TEST(VideoReceive, TheEnginesKeyFrameRequestsGoOutOnceTheStreamIsKnown) {
    ReceiveRig rig;
    // Nothing is known of the device's stream yet: dropped.
    rig.keyframes.request();
    rig.rtp(1, 1000, true, "41 01");
    ASSERT_TRUE(rig.waitUnits(1));
    rig.keyframes.request();
    auto heard = rig.hear([&](const auto& heard) {
        return std::any_of(heard.begin(), heard.end(), [](auto& h) { return h.find("81 CE 00 02") != std::string::npos; });
    });
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](auto& h) { return h.find("84 CE") != std::string::npos; }), 1);
    // With every sender gone the task goes on.
    rig.keyframes = KeyframeSender();
    rig.rtp(2, 2000, true, "41 02");
    ASSERT_TRUE(rig.waitUnits(2));
    EXPECT_FALSE(rig.task.finished());
}

TEST(VideoReceive, WithRtcpOffOnlyLivenessReportsAndKeyFrameRequestsGoOut) {
    tolvane::testing::ScopedEnv rtcpOff("TOLVANE_RTCP", "0");
    ReceiveRig rig;
    rig.rtp(1, 1000, false, "41 01");
    rig.rtp(3, 2000, true, "41 03");
    ASSERT_TRUE(rig.waitUnits(2));
    auto heard = rig.hear([&](const auto& heard) {
        return livenessReports(heard) >= 1 &&
               std::any_of(heard.begin(), heard.end(), [](auto& h) { return h.find("81 CE 00 02") != std::string::npos; });
    });
    EXPECT_EQ(countStarting(heard, frameAckStart), 0u);
    EXPECT_EQ(countStarting(heard, rctlStart), 0u);
}

// Neither RTP nor RTCP, a datagram still shows the device is there: the
// health record's time moves and liveness reports go to its port.
TEST(VideoReceive, AnyDatagramIsASignOfLife) {
    ReceiveRig rig;
    const auto created = rig.health->lastPacket;
    rig.loop.sendToHost({'h', 'e', 'l', 'l', 'o'}, rig.hostPort);
    ASSERT_TRUE(runUntil(rig.loop.io, [&] { return rig.health->lastPacket != created; }));
    auto heard = rig.hear([](const auto& heard) { return !heard.empty(); });
    // A receiver report without blocks (no stream known), then the description.
    EXPECT_TRUE(startsWith(heard[0], "80 C9 00 01 00 00 0B 0B 81 CA")) << heard[0];
    EXPECT_EQ(rig.health->packets, 0u);
    EXPECT_TRUE(rig.catcher.units.empty());
}

TEST(VideoReceive, HevcAccessUnitsGetDelimitersAfterTheFirst) {
    ReceiveRig rig(false);
    // VPS, SPS and PPS aggregated, then an IDR; then a trailing picture.
    rig.rtp(7, 100, false, "60 01 00 04 40 01 0C 01 00 04 42 01 01 60 00 04 44 01 C1 72", 100);
    rig.rtp(8, 100, true, "26 01 AF 09", 100);
    rig.rtp(9, 200, true, "02 01 D0 11", 100);
    // H.264's payload type on an HEVC stream is dropped.
    rig.rtp(10, 300, true, "41 01");
    ASSERT_TRUE(rig.waitUnits(2));
    EXPECT_EQ(hexText(rig.catcher.units[0].bytes), annexBText({"40 01 0C 01", "42 01 01 60", "44 01 C1 72", "26 01 AF 09"}));
    EXPECT_EQ(rig.catcher.units[0].codec, 1u);
    EXPECT_EQ(hexText(rig.catcher.units[1].bytes), "00 00 00 01 46 01 50 " + annexBText({"02 01 D0 11"}));
    ASSERT_TRUE(runUntil(rig.loop.io, [&] {
        auto logs = rig.catcher.texts(TB_EVENT_LOG);
        return std::count(logs.begin(), logs.end(), "ignoring RTP payload type 123") == 1;
    }));
}

TEST(VideoReceive, TheAudioLegIsAnsweredWithLivenessReports) {
    StreamLoopback loop;
    Udp socket = loop.bind();
    auto port = socket.localPort();
    TaskHandle task = TaskHandle::spawn(loop.io.get_executor(), drainAudio(std::move(socket), hostSsrc));
    loop.sendToHost(appledevice::rtpPacket(101, false, 65535, 0, 0xA0D10, hexBytes("01 02")), port);
    loop.sendToHost(appledevice::rtpPacket(101, false, 2, 0, 0xA0D10, hexBytes("01 02")), port);
    std::optional<std::vector<std::uint8_t>> report;
    // The first report may come before the second packet was read.
    for (int i = 0; i < 3; ++i) {
        report = loop.receive();
        ASSERT_TRUE(report);
        if (hexText(*report).find("00 01 00 02") != std::string::npos) break;
    }
    std::vector<rtcp::ReportBlock> block{rtcp::ReportBlock{0xA0D10, 0, 0, 65536 + 2, 0, 0, 0}};
    const char name[] = "tolvane@mac";
    EXPECT_EQ(hexText(*report),
              hexText(rtcp::buildLiveness(hostSsrc, std::span(reinterpret_cast<const std::uint8_t*>(name), 11), block)));
}

// On the software tunnel's stack, the end of the tunnel is the end of the
// video task, told as an error event and in the health record; the audio
// task ends without a word.
TEST(VideoReceive, TheTunnelsEndEndsTheVideoTaskWithAnErrorEvent) {
    if (auto reason = appledevice::KernelTunnel::unavailableReason())
        GTEST_SKIP() << "no TUN interface in a private network namespace here: " << *reason;
    asio::io_context io;
    tolvane::testing::KernelTunnelPair pair(io);
    Link link(Link::Software{*pair.stack});
    Udp video = tolvane::testing::runOn(io, link.bindUdp());
    Udp audio = tolvane::testing::runOn(io, link.bindUdp());
    StreamCatcher catcher;
    auto health = std::make_shared<Health>();
    auto [keyframes, requests] = KeyframeRequests::make(io.get_executor());
    TaskHandle videoTask = TaskHandle::spawn(
        io.get_executor(), receiveVideo(std::move(video), catcher.callbacks(), std::move(requests), health, hostSsrc, true));
    TaskHandle audioTask = TaskHandle::spawn(io.get_executor(), drainAudio(std::move(audio), hostSsrc));
    pair.endPump();
    ASSERT_TRUE(runUntil(io, [&] { return videoTask.finished() && audioTask.finished(); }));
    auto errors = catcher.texts(TB_EVENT_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(startsWith(errors[0], "video receive failed: ")) << errors[0];
    EXPECT_NE(errors[0].find("adapter closed"), std::string::npos) << errors[0];
    EXPECT_EQ(catcher.events.size(), 1u);
    EXPECT_EQ(catcher.events[0].code, TB_FAILURE_OTHER);
    EXPECT_TRUE(health->closed);
}

}  // namespace
}  // namespace tolvane::bridge::stream
