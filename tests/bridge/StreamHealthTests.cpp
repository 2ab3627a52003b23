#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexBytes.h"
#include "StreamHealth.h"
#include "StreamLoopback.h"
#include "protocols/displaystream/Rtcp.h"

namespace tolvane::bridge::stream {
namespace {

using namespace std::chrono_literals;
namespace rtcp = quellink::displaystream::rtcp;
using tolvane::testing::StreamLoopback;
using tolvane::testing::runOn;

TEST(StreamLateness, TheClockRateComesFromSenderReportsASecondApart) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint32_t, double>> reports;  // RTP timestamp, NTP seconds
        std::optional<double> rate;                             // from the last report
    };
    const std::vector<Case> cases{
        {"half a second apart gives nothing", {{1000, 100.0}, {46000, 100.5}}, std::nullopt},
        {"not near a standard rate", {{1000, 100.0}, {46000, 100.5}, {99000, 101.2}}, 98000 / 1.2},
        {"snapped to 90 kHz", {{1000, 100.0}, {46000, 100.5}, {109000, 101.2}}, 90000.0},
        {"within 2 % of 48 kHz", {{0, 10.0}, {48700, 11.0}}, 48000.0},
        {"44.1 kHz before 48 kHz", {{0, 10.0}, {44500, 11.0}}, 44100.0},
        // A report behind the first one restarts the measurement from it.
        {"restart after RTP going back", {{50000, 100.0}, {10000, 100.2}, {100000, 101.2}}, 90000.0},
        {"restart after NTP going back", {{0, 100.0}, {1000, 99.0}, {91000, 100.0}}, 90000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lateness lateness;
        std::optional<double> rate;
        for (const auto& [rtp, ntp] : c.reports) rate = lateness.senderReport(rtp, ntp);
        if (c.rate) {
            ASSERT_TRUE(rate);
            EXPECT_NEAR(*rate, *c.rate, 0.01);
        } else {
            EXPECT_FALSE(rate);
        }
    }
    // Once known, the rate never changes and is not given again.
    Lateness lateness;
    lateness.senderReport(0, 10.0);
    ASSERT_TRUE(lateness.senderReport(90000, 11.0));
    EXPECT_FALSE(lateness.senderReport(900000, 12.0));
    EXPECT_EQ(lateness.rate(), 90000.0);
}

TEST(StreamLateness, FramesAreMeasuredAgainstTheBestArrivalForTheirMediaTime) {
    Clock::time_point start{};
    Lateness lateness(start);
    lateness.senderReport(0, 0.0);
    lateness.senderReport(90000, 1.0);
    // Offsets of 0.100, 0.100 and 0.130 s, a 30th of a second apart.
    const std::uint32_t step = 3000;
    auto at = [&](double seconds) { return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); };
    EXPECT_EQ(lateness.frame(0, at(0.100)), Clock::duration::zero());
    EXPECT_EQ(lateness.frame(step, at(0.100 + 1 / 30.0)), Clock::duration::zero());
    auto late = lateness.frame(2 * step, at(0.130 + 2 / 30.0));
    EXPECT_NEAR(std::chrono::duration<double>(late).count(), 0.03, 0.001);
    // A timestamp wrapping past 2^32 unwraps forward.
    Lateness wrapping(start);
    wrapping.senderReport(0, 0.0);
    wrapping.senderReport(90000, 1.0);
    wrapping.frame(0xFFFFF000u, at(1.0));
    EXPECT_EQ(wrapping.frame(0xFFFFF000u + 90000u, at(2.0)), Clock::duration::zero());
}

TEST(StreamLateness, FramesBeforeTheRateIsKnownAreRememberedUpToALimit) {
    Clock::time_point start{};
    // Frame i carries i * 3000 ticks (a 30th of a second at 90 kHz).
    auto mediaTime = [&](std::size_t i, double lateBy) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / 30.0 + lateBy));
    };
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    Lateness lateness(start);
    const std::size_t early = Lateness::pendingLimit + 5;
    // The first frames come 0.2 s after their media time, the last five
    // (past the limit, so never remembered) right on it.
    for (std::size_t i = 0; i < early; ++i) {
        double lateBy = i < Lateness::pendingLimit ? 0.2 : 0.0;
        EXPECT_EQ(lateness.frame(static_cast<std::uint32_t>(i * 3000), mediaTime(i, lateBy)), Clock::duration::zero());
    }
    EXPECT_EQ(lateness.pendingFrames(), Lateness::pendingLimit);
    lateness.senderReport(0, 0.0);
    ASSERT_TRUE(lateness.senderReport(90000, 1.0));
    EXPECT_EQ(lateness.pendingFrames(), 0u);
    // The base is the remembered frames' 0.2 s: a frame 0.25 s after its
    // media time is 0.05 s late, one on time is not late at all.
    EXPECT_NEAR(seconds(lateness.frame(static_cast<std::uint32_t>(early * 3000), mediaTime(early, 0.25))), 0.05, 0.005);
    EXPECT_EQ(lateness.frame(static_cast<std::uint32_t>((early + 1) * 3000), mediaTime(early + 1, 0.0)),
              Clock::duration::zero());
    // That frame became the new base.
    EXPECT_NEAR(seconds(lateness.frame(static_cast<std::uint32_t>((early + 2) * 3000), mediaTime(early + 2, 0.1))), 0.1,
                0.005);
}

TEST(StreamFeedback, TheSequenceTrackerCountsWrapsLossesAndLatecomers) {
    struct Case {
        std::string name;
        std::vector<std::uint16_t> numbers;
        std::uint32_t cycles;
        std::uint16_t highest;
        std::int64_t lost;
    };
    const std::vector<Case> cases{
        {"across the wrap", {65534, 65535, 0, 1}, 65536, 1, 0},
        {"a gap of two", {10, 13}, 0, 13, 2},
        {"a latecomer takes one off", {10, 13, 12}, 0, 13, 1},
        {"a duplicate of the highest changes nothing", {10, 11, 11}, 0, 11, 0},
        {"a very old number is not a latecomer", {5000, 3000}, 0, 5000, 0},
        {"a gap across the wrap", {65535, 2}, 65536, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feedback feedback;
        Health health;
        for (std::uint16_t n : c.numbers) feedback.track(n, health);
        EXPECT_EQ(feedback.cycles, c.cycles);
        EXPECT_EQ(feedback.highestSequence, c.highest);
        EXPECT_EQ(health.lost, c.lost);
        EXPECT_EQ(health.packets, c.numbers.size());
        EXPECT_EQ(feedback.firstSequence, c.numbers.front());
    }
}

TEST(StreamFeedback, TheReportBlockCarriesTheLastSenderReportAndTheDelaySinceIt) {
    Feedback feedback;
    Clock::time_point now{};
    EXPECT_TRUE(feedback.reportBlock(now).empty());
    Health health;
    feedback.remoteSsrc = 0xCAFE;
    feedback.track(65535, health);
    feedback.track(3, health);
    auto before = feedback.reportBlock(now);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0], (rtcp::ReportBlock{0xCAFE, 0, 0, 65536 + 3, 0, 0, 0}));

    feedback.lastSenderReport.emplace(0x12345678u, now);
    auto after = feedback.reportBlock(now + 500ms);
    EXPECT_EQ(after[0].lastSenderReport, 0x12345678u);
    EXPECT_EQ(after[0].delaySinceSenderReport, 32768u);
    // A report from the future (a clock read earlier) gives no negative delay.
    EXPECT_EQ(feedback.reportBlock(now - 1s)[0].delaySinceSenderReport, 0u);
}

// What the device received, as RTCP packet types in order (the byte 1 of
// each packet of each compound), with a marker datagram ending the list.
std::vector<std::string> receivedUntilMarker(StreamLoopback& loop) {
    std::vector<std::string> out;
    for (;;) {
        auto datagram = loop.receive();
        if (!datagram) {
            ADD_FAILURE() << "no marker datagram";
            return out;
        }
        if (*datagram == std::vector<std::uint8_t>{'e', 'n', 'd'}) return out;
        out.push_back(tolvane::testing::hexText(*datagram));
    }
}

TEST(StreamFeedback, KeyFrameRequestsAreRateLimitedAndAcknowledgementsFollowTheRtcpSwitch) {
    StreamLoopback loop;
    Udp socket = loop.bind();
    Feedback feedback;
    feedback.ownSsrc = 0x01020304;
    const std::vector<std::uint8_t> marker{'e', 'n', 'd'};
    auto endList = [&] { runOn(loop.io, send(marker, socket, loop.devicePort())); };

    Clock::time_point t0{};
    // Before the device has sent anything every packet is dropped.
    runOn(loop.io, acknowledge(std::vector<std::uint32_t>{1, 2}, socket, feedback, true, true, t0));
    EXPECT_FALSE(loop.receive(0ms));

    feedback.peerPort = loop.devicePort();
    // No request without the stream's SSRC; acknowledgements go out.
    runOn(loop.io, acknowledge(std::vector<std::uint32_t>{0xAABBCCDD}, socket, feedback, true, true, t0));
    endList();
    EXPECT_EQ(receivedUntilMarker(loop),
              std::vector<std::string>{tolvane::testing::hexText(rtcp::buildFrameAck(0x01020304, 0xAABBCCDD))});

    feedback.remoteSsrc = 0x0A0B0C0D;
    runOn(loop.io, requestKeyframe(socket, feedback, t0));
    runOn(loop.io, requestKeyframe(socket, feedback, t0 + 100ms));
    runOn(loop.io, requestKeyframe(socket, feedback, t0 + 600ms));
    endList();
    auto requests = receivedUntilMarker(loop);
    ASSERT_EQ(requests.size(), 2u);
    auto blocks = feedback.reportBlock(t0);
    const char cname[] = "tolvane@mac";
    auto name = std::span(reinterpret_cast<const std::uint8_t*>(cname), sizeof(cname) - 1);
    EXPECT_EQ(requests[0], tolvane::testing::hexText(rtcp::buildKeyframeRequest(0x01020304, name, 0x0A0B0C0D, blocks, 1)));
    EXPECT_EQ(requests[1], tolvane::testing::hexText(rtcp::buildKeyframeRequest(0x01020304, name, 0x0A0B0C0D, blocks, 2)));

    // RTCP off: no acknowledgement, but a loss still asks for a key frame.
    runOn(loop.io, acknowledge(std::vector<std::uint32_t>{7, 8}, socket, feedback, false, true, t0 + 2s));
    endList();
    auto quiet = receivedUntilMarker(loop);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].substr(0, 5), "81 C9");
    EXPECT_EQ(feedback.keyframeRequests, 3);
}

}  // namespace
}  // namespace tolvane::bridge::stream
