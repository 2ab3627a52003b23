// How the virtual iPhone's sender cuts access units into RTP payloads: the
// forms are the ones the host's depacketizers take, and what they rebuild
// is the access unit that went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HexBytes.h"
#include "appledevice/RtpSender.h"
#include "protocols/displaystream/H264.h"
#include "protocols/displaystream/Hevc.h"
#include "protocols/displaystream/Rtp.h"

namespace tolvane::appledevice {
namespace {

using tolvane::testing::annexBText;
using tolvane::testing::hexBytes;
using tolvane::testing::hexText;

std::vector<std::string> payloadTexts(const std::vector<RtpPayload>& payloads) {
    std::vector<std::string> out;
    for (const auto& payload : payloads) out.push_back((payload.marker ? "M " : "") + hexText(payload.bytes));
    return out;
}

TEST(RtpPacketizing, SmallUnitsShareAnAggregationPacketAndBigOnesAreFragmented) {
    // SPS, PPS and a short IDR fit one STAP-A of 20 bytes.
    auto stap = packetize(VideoCodec::H264, hexBytes(annexBText({"67 42 00 1F", "68 CE 3C 80", "65 88 84"})), 20);
    EXPECT_EQ(payloadTexts(stap), (std::vector<std::string>{"M 78 00 04 67 42 00 1F 00 04 68 CE 3C 80 00 03 65 88 84"}));
    // With 12 bytes the SPS goes alone and the PPS and IDR share one; three-
    // byte start codes are read as well.
    auto split = packetize(VideoCodec::H264, hexBytes("00 00 01 67 42 00 1F 00 00 01 68 CE 3C 80 00 00 00 01 65 88 84"), 12);
    EXPECT_EQ(payloadTexts(split),
              (std::vector<std::string>{"67 42 00 1F", "M 78 00 04 68 CE 3C 80 00 03 65 88 84"}));
    // An 11-byte IDR in 6-byte payloads: FU-A with start, middle and end.
    auto fu = packetize(VideoCodec::H264, hexBytes(annexBText({"65 01 02 03 04 05 06 07 08 09 0A"})), 6);
    EXPECT_EQ(payloadTexts(fu),
              (std::vector<std::string>{"7C 85 01 02 03 04", "7C 05 05 06 07 08", "M 7C 45 09 0A"}));
    // HEVC: an AP (type 48, lowest temporal id) and FU (type 49).
    auto ap = packetize(VideoCodec::Hevc, hexBytes(annexBText({"40 01 0C", "42 01 01"})), 20);
    EXPECT_EQ(payloadTexts(ap), (std::vector<std::string>{"M 60 01 00 03 40 01 0C 00 03 42 01 01"}));
    auto hevcFu = packetize(VideoCodec::Hevc, hexBytes(annexBText({"26 01 01 02 03 04 05 06 07"})), 6);
    EXPECT_EQ(payloadTexts(hevcFu),
              (std::vector<std::string>{"62 01 93 01 02 03", "62 01 13 04 05 06", "M 62 01 53 07"}));
}

TEST(RtpPacketizing, TheDepacketizersRebuildWhatWasCut) {
    // Units of many sizes, each filled with a count so a misplaced byte shows.
    auto unitOf = [](std::vector<std::uint8_t> header, std::size_t size) {
        std::vector<std::uint8_t> unit = header;
        for (std::size_t i = unit.size(); i < size; ++i) unit.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        return unit;
    };
    struct Case {
        VideoCodec codec;
        std::vector<std::vector<std::uint8_t>> units;
    };
    const std::vector<Case> cases{
        {VideoCodec::H264, {unitOf({0x67}, 12), unitOf({0x68}, 5), unitOf({0x65}, 4000), unitOf({0x65}, 700)}},
        {VideoCodec::H264, {unitOf({0x41}, 1200), unitOf({0x41}, 1201), unitOf({0x41}, 2)}},
        {VideoCodec::Hevc, {unitOf({0x40, 0x01}, 20), unitOf({0x42, 0x01}, 40), unitOf({0x44, 0x01}, 8),
                            unitOf({0x26, 0x01}, 5000)}},
        {VideoCodec::Hevc, {unitOf({0x02, 0x01}, 1199), unitOf({0x02, 0x01}, 3), unitOf({0x02, 0x01}, 2500)}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> accessUnit;
        for (const auto& unit : c.units) {
            accessUnit.insert(accessUnit.end(), {0, 0, 0, 1});
            accessUnit.insert(accessUnit.end(), unit.begin(), unit.end());
        }
        auto payloads = packetize(c.codec, accessUnit, 1200);
        ASSERT_FALSE(payloads.empty());
        std::vector<std::uint8_t> rebuilt;
        quellink::displaystream::h264::H264Depacketizer h264;
        quellink::displaystream::hevc::HevcDepacketizer hevc;
        std::uint16_t sequence = 0;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            EXPECT_LE(payloads[i].bytes.size(), 1200u);
            EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size());
            // Through a whole RTP packet, as the wire carries it.
            auto datagram = rtpPacket(100, payloads[i].marker, sequence, 9000, 7, payloads[i].bytes);
            auto packet = quellink::displaystream::rtp::RtpPacket::parse(datagram);
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->sequenceNumber, sequence);
            EXPECT_EQ(packet->marker, payloads[i].marker);
            if (c.codec == VideoCodec::H264)
                h264.push(packet->payload);
            else
                hevc.push(sequence, 9000, packet->payload);
            ++sequence;
        }
        rebuilt = c.codec == VideoCodec::H264 ? h264.takeOutput() : hevc.takeOutput();
        EXPECT_EQ(hexText(rebuilt), hexText(accessUnit));
    }
}

}  // namespace
}  // namespace tolvane::appledevice
