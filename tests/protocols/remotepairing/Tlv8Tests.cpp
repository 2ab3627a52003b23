#include <gtest/gtest.h>

#include "HexBytes.h"
#include "QuellinkFailure.h"
#include "foundation/Base64.h"
#include "protocols/remotepairing/Opack.h"
#include "protocols/remotepairing/PeerDevice.h"
#include "protocols/remotepairing/Tlv8.h"

namespace tolvane::quellink::remotepairing {
namespace {

using testing::hexBytes;
using testing::quellinkFailure;
using Type = PairingDataComponentType;

TEST(Tlv8, ReadsItemsAsTheyStand) {
    struct Case {
        const char* hex;
        std::vector<TLV8Entry> items;
    };
    const Case cases[] = {
        {"06 01 02", {{Type::State, {2}}}},
        {"06 01 02 09", {{Type::State, {2}}}},  // a lone last byte is ignored
        {"FF 00", {{Type::Separator, {}}}},
        {"1D 00", {{Type::AppInfo, {}}}},
        {"03 01 AA 03 02 BB CC 06 00", {{Type::PublicKey, {0xAA}}, {Type::PublicKey, {0xBB, 0xCC}}, {Type::State, {}}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tlv::deserializeTlv8(hexBytes(c.hex)), c.items) << c.hex;
}

TEST(Tlv8, RefusesCutValuesAndUnknownTypes) {
    struct Case {
        const char* hex;
        const char* debug;
    };
    const Case cases[] = {
        {"06 02 02", "RemotePairing(MalformedTlv)"},
        {"1E 00", "RemotePairing(UnknownTlv(30))"},
        {"FE 00", "RemotePairing(UnknownTlv(254))"},
        // The length is checked before the type.
        {"1E 05 00", "RemotePairing(MalformedTlv)"},
    };
    for (const auto& c : cases) {
        auto error = quellinkFailure([&] { tlv::deserializeTlv8(hexBytes(c.hex)); });
        EXPECT_EQ(error.debugText(), c.debug) << c.hex;
    }
    auto unknown = quellinkFailure([] { tlv::deserializeTlv8(hexBytes("1E 00")); });
    EXPECT_STREQ(unknown.what(), "Unknown TLV: 30");
}

TEST(Tlv8, JoinsSplitsAndWrites) {
    std::vector<std::uint8_t> wire{0x03, 0xFF};
    wire.insert(wire.end(), 255, 0x11);
    wire.insert(wire.end(), {0x03, 0x81});
    wire.insert(wire.end(), 129, 0x22);
    auto items = tlv::deserializeTlv8(wire);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(tlv::collectComponentData(items, Type::PublicKey).size(), 384u);
    EXPECT_TRUE(tlv::collectComponentData(items, Type::Salt).empty());
    EXPECT_EQ(tlv::serializeTlv8(items), wire);

    EXPECT_TRUE(responder::chunkTlv(Type::Info, {}).empty());
    EXPECT_TRUE(tlv::serializeTlv8(responder::chunkTlv(Type::Info, {})).empty());
    std::vector<std::uint8_t> value(511, 7);
    auto chunks = responder::chunkTlv(Type::Info, value);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].data.size(), 255u);
    EXPECT_EQ(chunks[2].data.size(), 1u);
    EXPECT_EQ(responder::chunkTlv(Type::Info, std::vector<std::uint8_t>(510, 7)).size(), 2u);
    EXPECT_EQ(tlv::collectComponentData(chunks, Type::Info), value);

    EXPECT_EQ(TLV8Entry({Type::State, {2}}).debugText(), "TLV8Entry { tlv_type: State, data: [2] }");
    EXPECT_STREQ(pairingDataComponentTypeName(Type::MfiAuthTokenUuid), "MfiAuthTokenUuid");
}

TEST(Tlv8, StateAndErrorChecks) {
    EXPECT_NO_THROW(responder::expectState({{{Type::State, {4}}, {Type::State, {2}}}}, 4));
    struct Case {
        std::vector<TLV8Entry> items;
        const char* text;
    };
    const Case cases[] = {
        {{{Type::State, {2}}}, "unexpected response from device: unexpected pair-setup state: expected 4, got Some(2)"},
        {{{Type::State, {}}}, "unexpected response from device: unexpected pair-setup state: expected 4, got None"},
        {{{Type::Salt, {1}}}, "unexpected response from device: unexpected pair-setup state: expected 4, got None"},
    };
    for (const auto& c : cases) {
        auto error = quellinkFailure([&] { responder::expectState(c.items, 4); });
        EXPECT_STREQ(error.what(), c.text);
    }
    EXPECT_NO_THROW(responder::ensureNoError({{{Type::State, {2}}}}));
    auto error = quellinkFailure([] { responder::ensureNoError({{{Type::ErrorResponse, {2, 1}}}}); });
    EXPECT_STREQ(error.what(), "unexpected response from device: device returned pairing error: [2, 1]");
}

PlistDictionary deviceInfo() {
    return {{"altIRK", PropertyList::Data(16, 0x42)},
            {"accountID", "ACCOUNT"},
            {"model", "iPhone18,3"},
            {"name", "Virtual iPhone"},
            {"remotepairing_udid", "00008140-0011223344556677"},
            {"extra", 1}};
}

std::vector<TLV8Entry> infoItems(const PlistDictionary& info) {
    return responder::chunkTlv(Type::Info, opack::plistToOpack(PropertyList(info)));
}

TEST(PeerDeviceRecord, ReadsTheDevicesInfo) {
    auto peer = peerDevice::parsePeerDeviceFromTlv(infoItems(deviceInfo()));
    EXPECT_EQ(peer, (PeerDevice{PropertyList::Data(16, 0x42), "ACCOUNT", "iPhone18,3", "Virtual iPhone",
                                "00008140-0011223344556677"}));

    auto fifteen = deviceInfo();
    fifteen.set("altIRK", PropertyList::Data(15, 0));
    auto nameless = deviceInfo();
    nameless.set("name", 5);
    auto noIrk = deviceInfo();
    noIrk.set("altIRK", "text");
    auto withTrailing = opack::plistToOpack(PropertyList(deviceInfo()));
    withTrailing.insert(withTrailing.end(), {0x01, 0x01});
    struct Case {
        std::vector<TLV8Entry> items;
        const char* message;
    };
    const Case cases[] = {
        {infoItems(fifteen), "invalid altIRK length in peer device info: expected 16 bytes, got 15"},
        {infoItems(nameless), "missing string field `name` in peer device info"},
        {infoItems(noIrk), "missing data field `altIRK` in peer device info"},
        {{{Type::State, {6}}}, "missing info payload in pair record response"},
        {{{Type::Info, {0x09}}}, "info OPACK payload is not a dictionary"},
        {{{Type::Info, {0x34}}},
         "failed to parse OPACK info payload from pair record response: unsupported OPACK tag: 0x34"},
        {responder::chunkTlv(Type::Info, withTrailing),
         "failed to parse OPACK info payload from pair record response: unexpected trailing bytes after OPACK payload: 2"},
        {[] {
             auto items = infoItems(deviceInfo());
             items.push_back({Type::ErrorResponse, {2}});
             return items;
         }(),
         "TLV error response in pair record save"},
    };
    for (const auto& c : cases) {
        auto error = quellinkFailure([&] { peerDevice::parsePeerDeviceFromTlv(c.items); });
        EXPECT_EQ(error.kind(), QuellinkError::Kind::UnexpectedResponse);
        EXPECT_EQ(error.text(), c.message);
    }
}

TEST(PeerDeviceRecord, AuthTagIsSipHashOfTheIdentifier) {
    // SipHash-2-4 of the empty message under the key 00 01 ... 0F is
    // 0x726fdb47dd0e0e31 (the reference vectors); the tag is its low 48 bits.
    std::array<std::uint8_t, 16> key{};
    for (int i = 0; i < 16; ++i) key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    auto tag = peerDevice::computeAuthTag(key, {});
    EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.end()), hexBytes("DB 47 DD 0E 0E 31"));

    auto identifier = hexBytes("41 42 43");
    auto text = base64Encode(peerDevice::computeAuthTag(key, identifier));
    EXPECT_EQ(text.size(), 8u);
    EXPECT_TRUE(PeerDevice::validateAuthTag(key, identifier, text));
    EXPECT_FALSE(PeerDevice::validateAuthTag(key, hexBytes("41 42"), text));
    EXPECT_FALSE(PeerDevice::validateAuthTag(std::span(key).first(15), identifier, text));
    EXPECT_FALSE(PeerDevice::validateAuthTag(key, identifier, "AAAAAAAAAAAA"));  // 9 bytes
    EXPECT_FALSE(PeerDevice::validateAuthTag(key, identifier, "not base64"));
}

TEST(PeerDeviceRecord, AdvertisesTheDefaultHost) {
    responder::PairableHostInfo host;
    auto records = host.mdnsTxtRecords(hexBytes("49 44"));
    ASSERT_EQ(records.size(), 7u);
    auto text = [&](std::size_t i) { return std::string(records[i].second.begin(), records[i].second.end()); };
    std::vector<std::string> keys;
    for (const auto& [key, value] : records) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "identifier", "authTag", "model", "flags", "ver", "minVer"}));
    EXPECT_EQ(text(0), "quellink-rs");
    EXPECT_EQ(text(1), "ID");
    EXPECT_TRUE(PeerDevice::validateAuthTag(host.irk, hexBytes("49 44"), text(2)));
    EXPECT_EQ(text(3), "Mac17,7");
    EXPECT_EQ(text(4), "1");
    EXPECT_EQ(text(5), "26");
    EXPECT_EQ(text(6), "17");
}

}  // namespace
}  // namespace tolvane::quellink::remotepairing
