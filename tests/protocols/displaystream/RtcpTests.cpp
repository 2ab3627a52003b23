#include <gtest/gtest.h>

#include <string>

#include "HexBytes.h"
#include "protocols/displaystream/Rtcp.h"

namespace tolvane::quellink::displaystream::rtcp {
namespace {

using testing::hexBytes;
using testing::hexText;

std::span<const std::uint8_t> text(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

#define EXPECT_BYTES(actual, hex) EXPECT_EQ(hexText(actual), hexText(hexBytes(hex)))

TEST(RtcpPackets, ReceiverReportsCarryTheirBlocksAndAtMost31) {
    EXPECT_BYTES(buildReceiverReport(0x11223344, {}), "80 c9 00 01 11 22 33 44");

    ReportBlock block{0xAABBCCDD, 7, (1u << 24) + 5, 0x0001FFFE, 9, 0x12345678, 0x8000};
    std::vector<ReportBlock> one{block};
    // Only the low 24 bits of the cumulative loss go out.
    EXPECT_BYTES(buildReceiverReport(1, one),
                 "81 c9 00 07 00 00 00 01 AA BB CC DD 07 00 00 05 00 01 FF FE 00 00 00 09 12 34 56 78 00 00 80 00");

    std::vector<ReportBlock> many(32, block);
    auto report = buildReceiverReport(1, many);
    EXPECT_EQ(report.size(), 8u + 24u * 31u);
    EXPECT_EQ(report[0], 0x80 + 31);
    EXPECT_EQ(report[2] << 8 | report[3], 187);
}

TEST(RtcpPackets, SourceDescriptionsEndInAZeroByteAndPadToAWord) {
    struct Case {
        std::string name;
        std::size_t size;
    };
    for (const Case& c : {Case{"tolvane@mac", 24}, Case{std::string(13, 'x'), 24}, Case{std::string(14, 'x'), 28}}) {
        auto sdes = buildSdes(0x01020304, text(c.name));
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sdes.size(), c.size);
        EXPECT_EQ(sdes[2] << 8 | sdes[3], static_cast<int>(c.size / 4 - 1));
        EXPECT_EQ(sdes[9], c.name.size());
        for (std::size_t i = 10 + c.name.size(); i < sdes.size(); ++i) EXPECT_EQ(sdes[i], 0) << i;
    }
    EXPECT_BYTES(buildSdes(0x01020304, text("tolvane@mac")),
                 "81 ca 00 05 01 02 03 04 01 0b 74 6f 6c 76 61 6e 65 40 6d 61 63 00 00 00");
    // A name past 255 bytes is cut.
    auto longName = buildSdes(1, text(std::string(300, 'n')));
    EXPECT_EQ(longName[9], 255);
    EXPECT_EQ(longName.size(), 268u);
}

TEST(RtcpPackets, FeedbackAndDeviceOwnPacketsAreByteExact) {
    EXPECT_BYTES(buildPli(0x01020304, 0x0A0B0C0D), "81 ce 00 02 01 02 03 04 0A 0B 0C 0D");
    EXPECT_BYTES(buildFir(0x01020304, 0x0A0B0C0D, 0x2A),
                 "84 ce 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 2A 00 00 00");
    // Each value is cut to its low 16 bits.
    EXPECT_BYTES(buildRctl(0x01020304, 0x0001ABCD, 0x00020077, 0x00031234),
                 "80 cc 00 07 01 02 03 04 52 43 54 4C 85 00 00 04 00 77 00 00 00 00 00 00 AB CD 00 00 12 34 00 00");
    EXPECT_BYTES(buildFrameAck(0x01020304, 0xDEADBEEF), "80 cc 00 03 01 02 03 04 00 00 00 05 DE AD BE EF");
}

TEST(RtcpPackets, CompoundsHoldTheirPartsInOrder) {
    std::vector<ReportBlock> blocks{ReportBlock{0x0A0B0C0D, 0, 0, 0x00010005, 0, 0, 0}};
    auto liveness = buildLiveness(0x01020304, text("tolvane@mac"), blocks);
    auto expectedLiveness = testing::concatBytes({buildReceiverReport(0x01020304, blocks),
                                                  buildSdes(0x01020304, text("tolvane@mac"))});
    EXPECT_EQ(hexText(liveness), hexText(expectedLiveness));
    EXPECT_EQ(liveness.size(), 32u + 24u);

    auto request = buildKeyframeRequest(0x01020304, text("tolvane@mac"), 0x0A0B0C0D, blocks, 3);
    auto expectedRequest = testing::concatBytes(
        {expectedLiveness, buildPli(0x01020304, 0x0A0B0C0D), buildFir(0x01020304, 0x0A0B0C0D, 3)});
    EXPECT_EQ(hexText(request), hexText(expectedRequest));
}

TEST(RtcpPackets, IsRtcpLooksAtTheSecondByte) {
    struct Case {
        const char* hex;
        bool rtcp;
    };
    for (const Case& c : {Case{"", false}, Case{"80", false}, Case{"80 c8", true}, Case{"80 ce", true},
                          Case{"80 c7", false}, Case{"80 cf", false}, Case{"80 64", false}, Case{"80 e4", false},
                          Case{"80 7b", false}, Case{"80 fb", false}}) {
        EXPECT_EQ(isRtcp(hexBytes(c.hex)), c.rtcp) << c.hex;
    }
}

TEST(RtcpPackets, TheFirstSenderReportOfACompoundIsRead) {
    const auto sr = hexBytes("80 c8 00 06 01 02 03 04 83 AA 7E 80 40 00 00 00 00 01 5F 90 00 00 00 00 00 00 00 00");
    auto report = SenderReport::parseFirst(sr);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ssrc, 0x01020304u);
    EXPECT_EQ(report->ntpSeconds, 0x83AA7E80u);
    EXPECT_EQ(report->ntpFraction, 0x40000000u);
    EXPECT_EQ(report->ntpMiddle, 0x7E804000u);
    EXPECT_EQ(report->rtpTimestamp, 90000u);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> datagram;
        std::optional<SenderReport> expected;
    };
    const auto rr = buildReceiverReport(9, {});
    const std::vector<Case> cases{
        {"empty", {}, std::nullopt},
        {"three words give no RTP timestamp", hexBytes("80 c8 00 03 00 00 00 07 00 00 00 01 00 02 00 00"),
         SenderReport{7, 1, 0x00020000, 0x00010002, std::nullopt}},
        {"two words are skipped for the next packet",
         testing::concatBytes({hexBytes("80 c8 00 02 00 00 00 07 00 00 00 01"), sr}), report},
        {"after a receiver report", testing::concatBytes({rr, sr}), report},
        {"a packet claiming more than is left hides what follows",
         testing::concatBytes({rr, hexBytes("81 ca 00 09 00 00 00 01"), sr}), std::nullopt},
        {"only receiver reports", testing::concatBytes({rr, rr}), std::nullopt},
        {"a trailing stub of three bytes", testing::concatBytes({rr, hexBytes("80 c8 00")}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SenderReport::parseFirst(c.datagram), c.expected) << c.name;
}

}  // namespace
}  // namespace tolvane::quellink::displaystream::rtcp
