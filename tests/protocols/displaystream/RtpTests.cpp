#include <gtest/gtest.h>

#include "HexBytes.h"
#include "protocols/displaystream/Rtp.h"

namespace tolvane::quellink::displaystream::rtp {
namespace {

using testing::hexBytes;

TEST(RtpHeader, TheFixedHeaderIsRead) {
    const auto datagram = hexBytes("80 FB 12 34 00 01 5F 90 DE AD BE EF 65 88");
    auto packet = RtpPacket::parse(datagram);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->marker);
    EXPECT_EQ(packet->payloadType, 123);
    EXPECT_EQ(packet->sequenceNumber, 0x1234);
    EXPECT_EQ(packet->timestamp, 90000u);
    EXPECT_EQ(packet->ssrc, 0xDEADBEEFu);
    EXPECT_FALSE(packet->padding);
    EXPECT_FALSE(packet->extension);
    ASSERT_EQ(packet->payload.size(), 2u);
    EXPECT_EQ(packet->payload[0], 0x65);
    // A view into the datagram, not a copy.
    EXPECT_EQ(packet->payload.data(), datagram.data() + 12);

    auto empty = RtpPacket::parse(hexBytes("80 64 00 01 00 00 00 02 00 00 00 03"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->payload.empty());
    EXPECT_FALSE(empty->marker);
    EXPECT_EQ(empty->payloadType, 100);
}

TEST(RtpHeader, CsrcsExtensionAndPaddingAreTakenOff) {
    // CC 2, X and P set: two CSRCs, a one-word extension, 3 bytes of padding.
    const auto datagram = hexBytes(
        "B2 64 00 01 00 00 00 02 00 00 00 03 00 00 00 0A 00 00 00 0B BE DE 00 01 01 02 03 04 41 42 00 00 03");
    auto packet = RtpPacket::parse(datagram);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->csrcs, (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(packet->extensionProfile, 0xBEDE);
    EXPECT_EQ(std::vector<std::uint8_t>(packet->extensionData.begin(), packet->extensionData.end()),
              hexBytes("01 02 03 04"));
    EXPECT_EQ(std::vector<std::uint8_t>(packet->payload.begin(), packet->payload.end()), hexBytes("41 42"));
}

TEST(RtpHeader, MalformedDatagramsAreRejected) {
    for (const char* hex : {
             "",
             "80 64 00 01 00 00 00 02 00 00 00",                                // 11 bytes
             "40 64 00 01 00 00 00 02 00 00 00 03",                             // version 1
             "C0 64 00 01 00 00 00 02 00 00 00 03",                             // version 3
             "82 64 00 01 00 00 00 02 00 00 00 03 00 00 00 01",                 // CC 2 in 16 bytes
             "81 64 00 01 00 00 00 02 00 00 00 03 00 00 00",                    // CC 1, 15 bytes
             "90 64 00 01 00 00 00 02 00 00 00 03 BE DE 00",                    // extension header cut
             "90 64 00 01 00 00 00 02 00 00 00 03 BE DE 00 02 00 00 00 00",     // extension data cut
             "A0 64 00 01 00 00 00 02 00 00 00 03 41 00",                       // padding count 0
             "A0 64 00 01 00 00 00 02 00 00 00 03 41 03",                       // more padding than payload
         }) {
        EXPECT_FALSE(RtpPacket::parse(hexBytes(hex))) << hex;
    }
    // Padding that takes the whole payload is fine.
    auto allPadding = RtpPacket::parse(hexBytes("A0 64 00 01 00 00 00 02 00 00 00 03 00 02"));
    ASSERT_TRUE(allPadding);
    EXPECT_TRUE(allPadding->payload.empty());
}

}  // namespace
}  // namespace tolvane::quellink::displaystream::rtp
