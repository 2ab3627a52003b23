#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuellinkFailure.h"
#include "protocols/hid/HidClients.h"
#include "protocols/xpc/XPCObject.h"

namespace tolvane::quellink::hid {
namespace {

using testing::quellinkFailure;
using xpc::XPCObject;

std::string debugOf(xpc::XPCDictionary message) { return XPCObject(std::move(message)).debugText(); }

TEST(HidMessages, IndigoEventsNameTheirFeatureEventAndKeysInOrder) {
    struct Case {
        const char* what;
        xpc::XPCDictionary message;
        std::string expected;
    };
    const Case cases[] = {
        {"a button press", indigo::button(12, 233, true),
         R"(Dictionary({"messageType": String("IndigoButtonEvent"), "payload": Dictionary({"state": UInt64(1), "usagePage": UInt64(12), "usageCode": UInt64(233)}), "featureIdentifier": String("com.apple.coredevice.feature.remote.hid.button")}))"},
        {"a key release: state last, no usage page", indigo::keyboard(4, false),
         R"(Dictionary({"messageType": String("IndigoKeyboardButtonEvent"), "payload": Dictionary({"usageCode": UInt64(4), "state": UInt64(2)}), "featureIdentifier": String("com.apple.coredevice.feature.remote.hid.keyboard")}))"},
        {"a scroll", indigo::scroll(0.0, 1.5, -2.0, 2, 0, 0),
         R"(Dictionary({"messageType": String("IndigoScrollEvent"), "payload": Dictionary({"point": Dictionary({"x": Double(0.0), "y": Double(1.5), "z": Double(-2.0)}), "phase": UInt64(2), "momentum": UInt64(0), "target": UInt64(0)}), "featureIdentifier": String("com.apple.coredevice.feature.remote.hid.scroll")}))"},
        {"one digitizer point: four keys", indigo::digitizer({0.25, 0.5}, std::nullopt, 0, 3, 1),
         R"(Dictionary({"messageType": String("IndigoDigitizerEvent"), "payload": Dictionary({"pointOne": Dictionary({"x": Double(0.25), "y": Double(0.5)}), "eventType": UInt64(0), "edge": UInt64(3), "target": UInt64(1)}), "featureIdentifier": String("com.apple.coredevice.feature.remote.hid.digitizer")}))"},
        {"two digitizer points: pointTwo second", indigo::digitizer({0.25, 0.5}, DigitizerPoint{1.0, 0.0}, 1, 0, 2),
         R"(Dictionary({"messageType": String("IndigoDigitizerEvent"), "payload": Dictionary({"pointOne": Dictionary({"x": Double(0.25), "y": Double(0.5)}), "pointTwo": Dictionary({"x": Double(1.0), "y": Double(0.0)}), "eventType": UInt64(1), "edge": UInt64(0), "target": UInt64(2)}), "featureIdentifier": String("com.apple.coredevice.feature.remote.hid.digitizer")}))"},
        {"a vendor-defined report, bytes unchanged", indigo::vendorDefined(0xFF61, 0x5B, 0, {0x81, 0x00}),
         R"(Dictionary({"messageType": String("IndigoVendorDefinedEvent"), "payload": Dictionary({"usagePage": UInt64(65377), "usage": UInt64(91), "version": UInt64(0), "data": Data([129, 0])}), "featureIdentifier": String("com.apple.coredevice.feature.remote.hid.vendordefined")}))"},
    };
    for (const Case& c : cases) EXPECT_EQ(debugOf(c.message), c.expected) << c.what;
}

TEST(HidMessages, UniversalRequestsWrapTheirPayloadInTheRequestEnvelope) {
    EXPECT_EQ(debugOf(buildSendReportRequest(257, {9, 1})),
              R"(Dictionary({"featureIdentifier": String("com.apple.coredevice.feature.remote.universalhidservice"), "messageType": String("Request"), "payload": Dictionary({"send": Dictionary({"_0": Data([9, 1]), "_1": UInt64(257)})})}))");
    EXPECT_EQ(debugOf(buildSendReportRequest(7, {})),
              R"(Dictionary({"featureIdentifier": String("com.apple.coredevice.feature.remote.universalhidservice"), "messageType": String("Request"), "payload": Dictionary({"send": Dictionary({"_0": Data([]), "_1": UInt64(7)})})}))");
    EXPECT_EQ(debugOf(buildConnectedServicesRequest()),
              R"(Dictionary({"featureIdentifier": String("com.apple.coredevice.feature.remote.universalhidservice"), "messageType": String("Request"), "payload": Dictionary({"connectedServices": Dictionary({})})}))");
}

PropertyList service(PlistDictionary entry) { return PropertyList(std::move(entry)); }

PropertyList reply(PropertyList::Array services) {
    return PropertyList(PlistDictionary{{"connectedServices", PropertyList(std::move(services))}});
}

TEST(HidMessages, ConnectedServicesAreReadInTheirOrder) {
    PropertyList listed = reply({
        service({{"_ServiceID", PropertyList(257)},
                 {"Product", PropertyList("touchscreen(ABC)")},
                 {"PrimaryUsage", PropertyList(4)},
                 {"PrimaryUsagePage", PropertyList(13)},
                 {"Transport", PropertyList("SPI")}}),
        service({{"_ServiceID", PropertyList(std::uint64_t{0xFFFF'FFFF'FFFF'FFFF})}}),
        service({{"_ServiceID", PropertyList(3)},
                 {"Product", PropertyList(std::string(256, 'p'))},
                 {"PrimaryUsage", PropertyList(0xFFFF)}}),
    });
    std::vector<HidSurface> surfaces = parseHidSurfaces(listed);
    ASSERT_EQ(surfaces.size(), 3u);
    EXPECT_EQ(surfaces[0], (HidSurface{257, "touchscreen(ABC)", 4, 13}));
    EXPECT_TRUE(surfaces[0].isTouchscreen());
    EXPECT_EQ(surfaces[1], (HidSurface{0xFFFF'FFFF'FFFF'FFFF, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(surfaces[1].isTouchscreen());
    EXPECT_EQ(surfaces[2].product->size(), 256u);
    EXPECT_TRUE(parseHidSurfaces(reply({})).empty());

    PropertyList::Array many;
    for (int i = 1; i <= 256; ++i) many.push_back(service({{"_ServiceID", PropertyList(i)}}));
    EXPECT_EQ(parseHidSurfaces(reply(many)).size(), 256u);
}

TEST(HidMessages, AFaultyConnectedServicesReplyFailsWhole) {
    const std::string missing = "CoreDevice(MissingField(\"connectedServices\"))";
    const std::string malformed = "CoreDevice(MalformedField(\"connectedServices\"))";
    PropertyList::Array tooMany;
    for (int i = 1; i <= 257; ++i) tooMany.push_back(service({{"_ServiceID", PropertyList(i)}}));
    struct Case {
        const char* what;
        PropertyList reply;
        const std::string& debug;
    };
    const Case cases[] = {
        {"an empty dictionary", PropertyList(PlistDictionary{}), missing},
        {"an array", PropertyList(PropertyList::Array{}), missing},
        {"a dictionary in place of the list", PropertyList(PlistDictionary{{"connectedServices", PropertyList(PlistDictionary{})}}), malformed},
        {"an entry that is no dictionary", reply({PropertyList(1)}), malformed},
        {"no service id", reply({service({{"Product", PropertyList("x")}})}), malformed},
        {"service id 0", reply({service({{"_ServiceID", PropertyList(0)}})}), malformed},
        {"a negative service id", reply({service({{"_ServiceID", PropertyList(-1)}})}), malformed},
        {"a service id as text", reply({service({{"_ServiceID", PropertyList("5")}})}), malformed},
        {"a repeated service id", reply({service({{"_ServiceID", PropertyList(5)}}), service({{"_ServiceID", PropertyList(5)}})}), malformed},
        {"an empty product", reply({service({{"_ServiceID", PropertyList(5)}, {"Product", PropertyList("")}})}), malformed},
        {"a 257-byte product", reply({service({{"_ServiceID", PropertyList(5)}, {"Product", PropertyList(std::string(257, 'p'))}})}), malformed},
        {"a line feed in the product", reply({service({{"_ServiceID", PropertyList(5)}, {"Product", PropertyList("a\nb")}})}), malformed},
        {"a C1 control in the product", reply({service({{"_ServiceID", PropertyList(5)}, {"Product", PropertyList("a\xC2\x85")}})}), malformed},
        {"a product that is no text", reply({service({{"_ServiceID", PropertyList(5)}, {"Product", PropertyList(1)}})}), malformed},
        {"usage 0x10000", reply({service({{"_ServiceID", PropertyList(5)}, {"PrimaryUsage", PropertyList(0x10000)}})}), malformed},
        {"a negative usage page", reply({service({{"_ServiceID", PropertyList(5)}, {"PrimaryUsagePage", PropertyList(-13)}})}), malformed},
        {"257 entries", reply(tooMany), malformed},
    };
    for (const Case& c : cases) {
        QuellinkError error = quellinkFailure([&] { parseHidSurfaces(c.reply); });
        EXPECT_EQ(error.debugText(), c.debug) << c.what;
    }
    EXPECT_STREQ(quellinkFailure([&] { parseHidSurfaces(cases[0].reply); }).what(),
                 "device response missing required field `connectedServices`");
    EXPECT_STREQ(quellinkFailure([&] { parseHidSurfaces(cases[2].reply); }).what(),
                 "device response field `connectedServices` had an unexpected type or shape");
}

}  // namespace
}  // namespace tolvane::quellink::hid
