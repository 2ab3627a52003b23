#include <gtest/gtest.h>

#include "QuellinkFailure.h"
#include "foundation/LittleEndian.h"
#include "protocols/quellink/Log.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdRawPacket.h"
#include "protocols/usbmux/UsbmuxdServer.h"

namespace tolvane::quellink {
namespace {

using testing::quellinkFailure;
using PacketBytes = std::vector<std::uint8_t>;

TEST(RawPacket, HeaderIsFourLittleEndianNumbersBeforeTheXml) {
    auto packet = RawPacket::make(PlistDictionary{}, 1, 8, 0x01020304);
    const auto xml = PropertyList(PlistDictionary{}).xml();
    EXPECT_EQ(packet.size, 16 + xml.size());
    auto bytes = packet.bytes();
    ASSERT_EQ(bytes.size(), packet.size);
    EXPECT_EQ(loadLittleEndian<std::uint32_t>(bytes.data()), packet.size);
    EXPECT_EQ(PacketBytes(bytes.begin() + 4, bytes.begin() + 16),
              (PacketBytes{1, 0, 0, 0, 8, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), xml);

    // Read back, with bytes after the packet ignored.
    bytes.push_back(0xEE);
    auto back = RawPacket::fromBytes(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->plist, PlistDictionary{});
    EXPECT_EQ(back->tag, 0x01020304u);
    EXPECT_EQ(back->size, packet.size);
}

TEST(RawPacket, ShortOrInconsistentBytesFailWithAWarning) {
    auto good = RawPacket::make(PlistDictionary{{"A", 1}}, 1, 8, 0).bytes();
    PacketBytes onlyHeader(16, 0);
    storeLittleEndian<std::uint32_t>(onlyHeader.data(), 16);
    PacketBytes claimsMore(100, 0);
    storeLittleEndian<std::uint32_t>(claimsMore.data(), 1000);
    PacketBytes claimsLess = good;
    storeLittleEndian<std::uint32_t>(claimsLess.data(), 8);
    PacketBytes notAPlist = good;
    notAPlist[16] = 'X';
    const struct {
        const char* what;
        PacketBytes bytes;
        const char* warning;
    } cases[] = {
        {"fewer than 16 bytes", PacketBytes(15, 0), "Not enough data to parse a raw packet header"},
        {"a size of 1000 over 100 bytes", claimsMore, "Not enough data to parse a raw packet body"},
        {"a size below the header", claimsLess, "Not enough data to parse a raw packet body"},
        {"an empty body", onlyHeader, "Failed to parse packet plist"},
        {"a body that is no plist", notAPlist, "Failed to parse packet plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log::LogCapture capture;
        EXPECT_FALSE(RawPacket::fromBytes(c.bytes));
        EXPECT_EQ(capture.texts(log::Level::warning), std::vector<std::string>{c.warning});
    }
}

TEST(UsbmuxdServerRequest, DecodesEveryRequestKind) {
    using R = UsbmuxdServerRequest;
    const struct {
        PlistDictionary request;
        R decoded;
    } cases[] = {
        {{{"MessageType", "ListDevices"}}, {R::ListDevices{}}},
        {{{"MessageType", "Listen"}, {"Other", 1}}, {R::Listen{}}},
        {{{"MessageType", "ReadBUID"}}, {R::ReadBuid{}}},
        {{{"MessageType", "ReadPairRecord"}, {"PairRecordID", "UDID"}}, {R::ReadPairRecord{"UDID"}}},
        {{{"MessageType", "SavePairRecord"}, {"PairRecordData", PacketBytes{1}}, {"PairRecordID", "UDID"}, {"DeviceID", 4}},
         {R::SavePairRecord{{1}, "UDID", 4}}},
        // Optional keys of the wrong type count as absent.
        {{{"MessageType", "SavePairRecord"}, {"PairRecordData", PacketBytes{1}}, {"PairRecordID", 5}, {"DeviceID", -4}},
         {R::SavePairRecord{{1}, std::nullopt, std::nullopt}}},
        {{{"MessageType", "Connect"}, {"DeviceID", 3}, {"PortNumber", 0x7EF2}}, {R::Connect{3, 62078}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PropertyList(c.request).xml());
        EXPECT_EQ(R::decode(c.request), c.decoded);
    }
}

TEST(UsbmuxdServerRequest, RefusesRequestsThatLackOrMistypeTheirKeys) {
    const struct {
        PlistDictionary request;
        const char* debug;
    } cases[] = {
        {{}, "Usbmuxd(MissingField(\"MessageType\"))"},
        {{{"MessageType", 1}}, "Usbmuxd(UnexpectedFieldType(\"MessageType\"))"},
        {{{"MessageType", "Dance"}}, "Usbmuxd(UnknownMessageType(\"Dance\"))"},
        {{{"MessageType", "ReadPairRecord"}}, "Usbmuxd(MissingField(\"PairRecordID\"))"},
        {{{"MessageType", "ReadPairRecord"}, {"PairRecordID", PacketBytes{}}}, "Usbmuxd(UnexpectedFieldType(\"PairRecordID\"))"},
        {{{"MessageType", "SavePairRecord"}}, "Usbmuxd(MissingField(\"PairRecordData\"))"},
        {{{"MessageType", "Connect"}, {"PortNumber", 1}}, "Usbmuxd(MissingField(\"DeviceID\"))"},
        {{{"MessageType", "Connect"}, {"DeviceID", -1}, {"PortNumber", 1}}, "Usbmuxd(UnexpectedFieldType(\"DeviceID\"))"},
        {{{"MessageType", "Connect"}, {"DeviceID", 1}}, "Usbmuxd(MissingField(\"PortNumber\"))"},
        {{{"MessageType", "Connect"}, {"DeviceID", 1}, {"PortNumber", "62078"}},
         "Usbmuxd(UnexpectedFieldType(\"PortNumber\"))"},
        {{{"MessageType", "Connect"}, {"DeviceID", 1}, {"PortNumber", std::uint64_t(1) << 63}},
         "Usbmuxd(UnexpectedFieldType(\"PortNumber\"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(quellinkFailure([&] { UsbmuxdServerRequest::decode(c.request); }).debugText(), c.debug);
    }
}

TEST(UsbmuxdServerRequest, PortsComeBackToHostOrder) {
    EXPECT_EQ(getPort(PlistDictionary{{"PortNumber", 0x7EF2}}), 62078);
    EXPECT_EQ(getPort(PlistDictionary{{"PortNumber", 0x10000 + 0x7EF2}}), 62078);  // low 16 bits
    EXPECT_EQ(swapPortBytes(62078), 32498);
}

TEST(UsbmuxdServerResponse, EncodesEveryAnswerKind) {
    using A = UsbmuxdServerResponse;
    PlistDictionary ready{{"Anything", "goes"}};
    const struct {
        A answer;
        PlistDictionary dictionary;
    } cases[] = {
        {{A::Result{3}}, {{"MessageType", "Result"}, {"Number", 3}}},
        {{A::DeviceList{{PlistDictionary{{"DeviceID", 1}}}}}, {{"DeviceList", PropertyList::Array{PlistDictionary{{"DeviceID", 1}}}}}},
        {{A::PairRecord{{1, 2}}}, {{"PairRecordData", PacketBytes{1, 2}}}},
        {{A::Buid{"BUID-1"}}, {{"BUID", "BUID-1"}}},
        {{ready}, ready},
        {{A::Detached{-2}}, {{"MessageType", "Detached"}, {"DeviceID", -2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PropertyList(c.dictionary).xml());
        auto answer = c.answer;
        EXPECT_EQ(std::move(answer).intoDictionary(), c.dictionary);
    }
    auto packet = A{A::Result{0}}.intoPacket(9);
    EXPECT_EQ(packet.version, 1u);
    EXPECT_EQ(packet.message, 8u);
    EXPECT_EQ(packet.tag, 9u);
    EXPECT_EQ(RawPacket::fromBytes(packet.bytes())->plist, (PlistDictionary{{"MessageType", "Result"}, {"Number", 0}}));
}

}  // namespace
}  // namespace tolvane::quellink
