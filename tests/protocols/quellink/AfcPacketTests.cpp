/*
 * Checks how the packet header derives its two lengths from the sizes of the fixed arguments and
 * the payload, and how it lays the magic and four 64-bit numbers out as 40 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocols/quellink/AfcPacket.h"

namespace tolvane::quellink::afc {
namespace {

TEST(AfcPacketHeader, WritesFiveLittleEndianFieldsAfterTheMagic) {
    // Without fixed arguments or payload both lengths are the header's own.
    auto bare = AfcPacketHeader::forPacket(0x0a, 1, 0, 0);
    EXPECT_EQ(bare.entireLen, 40u);
    EXPECT_EQ(bare.headerPayloadLen, 40u);
    auto bytes = bare.serialize();
    EXPECT_EQ(std::memcmp(bytes.data(), "CFA6LPAA", 8), 0);
    const std::uint8_t lengthAndNumber[] = {40, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0,
                                            1,  0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 8, lengthAndNumber, sizeof lengthAndNumber), 0);

    // The packet number near the top of the 64-bit range shows that no field is cut to 32 bits.
    auto full = AfcPacketHeader::forPacket(0x0102030405060708, 0xfffffffffffffffe, 8, 0x1234);
    EXPECT_EQ(full.headerPayloadLen, 48u);
    EXPECT_EQ(full.entireLen, 48u + 0x1234);
    bytes = full.serialize();
    // 48 + 0x1234 is 0x1264, hence 0x64, 0x12. On the wire the packet number precedes the
    // operation, the reverse of forPacket's arguments.
    const std::uint8_t tail[] = {0x64, 0x12, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0,
                                 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(bytes.data() + 8, tail, sizeof tail), 0);
}

}  // namespace
}  // namespace tolvane::quellink::afc
