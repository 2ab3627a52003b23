#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexBytes.h"
#include "StreamFrames.h"

namespace tolvane::bridge::stream {
namespace {

using tolvane::testing::annexBText;
using tolvane::testing::hexBytes;
using tolvane::testing::hexText;

// What the assembler hands the sink, as "timestamp: bytes".
struct FramesRig {
    explicit FramesRig(bool h264) : frames(h264) {}
    Frames frames;
    std::vector<std::string> delivered;
    FrameSink sink = [this](std::span<const std::uint8_t> unit, std::uint32_t timestamp) {
        delivered.push_back(std::to_string(timestamp) + ": " + hexText(unit));
    };
    bool packet(std::uint32_t timestamp, bool marker, const char* payload, bool lost = false) {
        return frames.packet(timestamp, marker, hexBytes(payload), lost, sink);
    }
};

TEST(StreamFrames, AMarkerCompletesAnAccessUnitAndANewTimestampEndsOneWithout) {
    FramesRig rig(true);
    EXPECT_FALSE(rig.packet(1000, false, "67 42 00 1F"));
    EXPECT_TRUE(rig.packet(1000, true, "65 88"));
    // The marker of 2000 never comes: its bytes go out when 3000 begins.
    EXPECT_FALSE(rig.packet(2000, false, "41 01"));
    EXPECT_FALSE(rig.packet(3000, false, "41 02"));
    EXPECT_TRUE(rig.packet(3000, true, "41 03"));
    // A marker on a packet that produced nothing completes nothing.
    EXPECT_FALSE(rig.packet(4000, true, "7C 05 00"));
    EXPECT_EQ(rig.delivered, (std::vector<std::string>{"1000: " + annexBText({"67 42 00 1F", "65 88"}),
                                                       "2000: " + annexBText({"41 01"}),
                                                       "3000: " + annexBText({"41 02", "41 03"})}));
}

TEST(StreamFrames, ALossStartsTheDepacketizerAfresh) {
    // H.264: a fragment in progress is dropped; the parameter sets stay.
    FramesRig h264(true);
    h264.packet(1000, false, "67 42 00 1F");
    h264.packet(1000, true, "68 CE");
    h264.packet(1500, true, "41 00");
    h264.packet(2000, false, "7C 85 01");
    h264.packet(2000, true, "7C 45 02", true);
    h264.packet(3000, true, "65 03");
    EXPECT_EQ(h264.delivered.back(), "3000: " + annexBText({"67 42 00 1F", "68 CE", "65 03"}));

    // HEVC: everything is forgotten, so the first picture after the loss
    // gets no delimiter and no stored parameter sets.
    FramesRig hevc(false);
    hevc.packet(1, false, "40 01 0C");
    hevc.packet(1, true, "26 01 AA");
    hevc.packet(2, true, "02 01 BB");
    hevc.packet(3, true, "26 01 CC", true);
    EXPECT_EQ(hevc.delivered, (std::vector<std::string>{"1: " + annexBText({"40 01 0C", "26 01 AA"}),
                                                        "2: 00 00 00 01 46 01 50 " + annexBText({"02 01 BB"}),
                                                        "3: " + annexBText({"26 01 CC"})}));
}

TEST(StreamFrames, AnAccessUnitPastTheCapIsDroppedWholeAndCounted) {
    FramesRig rig(true);
    // Slices of 60,000 bytes until the access unit would pass the cap.
    std::vector<std::uint8_t> slice(60000, 0x9A);
    slice[0] = 0x41;
    const std::size_t slices = maxAccessUnitBytes / (slice.size() + 4) + 2;
    for (std::size_t i = 0; i < slices; ++i) rig.frames.packet(5000, false, slice, false, rig.sink);
    EXPECT_FALSE(rig.frames.packet(5000, true, slice, false, rig.sink));
    EXPECT_TRUE(rig.delivered.empty());
    EXPECT_EQ(rig.frames.buffered(), 0u);
    EXPECT_EQ(rig.frames.takeDropped(), 1u);
    EXPECT_EQ(rig.frames.takeDropped(), 0u);
    // The next access unit is whole again.
    EXPECT_TRUE(rig.packet(6000, true, "41 01"));
    EXPECT_EQ(rig.delivered, std::vector<std::string>{"6000: " + annexBText({"41 01"})});
}

TEST(StreamFrames, AFragmentPastItsCapIsDropped) {
    // One NAL unit rebuilt from FU-A fragments larger than any picture.
    quellink::displaystream::h264::H264Depacketizer depacketizer;
    std::vector<std::uint8_t> fragment(60000, 0x11);
    fragment[0] = 0x7C;
    fragment[1] = 0x85;
    depacketizer.push(fragment);
    fragment[1] = 0x05;
    for (std::size_t sent = 0; sent <= quellink::displaystream::maxFragmentBytes; sent += fragment.size())
        depacketizer.push(fragment);
    fragment[1] = 0x45;
    depacketizer.push(fragment);
    EXPECT_TRUE(depacketizer.takeOutput().empty());
    depacketizer.push(hexBytes("41 01"));
    EXPECT_EQ(hexText(depacketizer.takeOutput()), annexBText({"41 01"}));
}

}  // namespace
}  // namespace tolvane::bridge::stream
