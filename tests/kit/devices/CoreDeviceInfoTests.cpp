#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "devices/CoreDeviceInfo.h"

using namespace tolvane;

TEST(CoreDeviceInfo, ReachableOverWiFi) {
    CoreDeviceInfo reachable;
    reachable.udid = DeviceIdentifier("00008110-001A2B3C4D5E601E");
    reachable.deviceType = "iPhone";
    reachable.paired = true;
    reachable.transport = "localNetwork";
    reachable.state = "connected";
    EXPECT_TRUE(reachable.reachableOverWiFi());

    const std::function<void(CoreDeviceInfo&)> breaks[] = {
        [](CoreDeviceInfo& d) { d.paired = false; },
        [](CoreDeviceInfo& d) { d.transport = "wired"; },
        [](CoreDeviceInfo& d) { d.transport.reset(); },
        [](CoreDeviceInfo& d) { d.state = "unavailable"; },
        [](CoreDeviceInfo& d) { d.state.reset(); },
        [](CoreDeviceInfo& d) { d.deviceType = "appleWatch"; },
        [](CoreDeviceInfo& d) { d.deviceType = "iphone"; },
    };
    for (std::size_t i = 0; i < std::size(breaks); ++i) {
        SCOPED_TRACE(i);
        auto d = reachable;
        breaks[i](d);
        EXPECT_FALSE(d.reachableOverWiFi());
    }
    auto iPad = reachable;
    iPad.deviceType = "iPad";
    EXPECT_TRUE(iPad.reachableOverWiFi());
}

TEST(CoreDeviceInfo, ListedTVsShowEachTVOnce) {
    auto tv = [](std::string udid, std::optional<std::string> name, bool advertised, bool paired) {
        CoreDeviceInfo info;
        info.udid = DeviceIdentifier(udid);
        info.name = std::move(name);
        info.identifier = DeviceIdentifier(advertised ? udid : "ID-" + udid);
        info.paired = paired;
        info.productType = "AppleTV14,1";
        return info;
    };
    auto udids = [](const std::vector<CoreDeviceInfo>& shown) {
        std::vector<std::string> out;
        for (const auto& info : shown) out.push_back(info.udid.text());
        return out;
    };
    CoreDeviceInfo phone;
    phone.udid = DeviceIdentifier("PHONE");
    phone.deviceType = "iPhone";

    // Paired: the real entry replaces its advertised twin (names alike once
    // case and punctuation are set aside).
    EXPECT_EQ(udids(CoreDeviceInfo::listedTVs(
                  {phone, tv("ADV", "living-room", true, false), tv("REAL", "Living Room", false, true)})),
              std::vector<std::string>{"REAL"});
    // Not paired yet: the advertised entry stands for it.
    EXPECT_EQ(udids(CoreDeviceInfo::listedTVs(
                  {tv("ADV", "living-room", true, false), tv("REAL", "Living Room", false, false)})),
              std::vector<std::string>{"ADV"});
    // A different model, a nameless advertisement, a paired advertisement.
    auto other = tv("OTHER", "Living Room", false, true);
    other.productType = "AppleTV11,1";
    EXPECT_EQ(udids(CoreDeviceInfo::listedTVs({tv("ADV", "Living Room", true, false), other,
                                               tv("NAMELESS", std::nullopt, true, false),
                                               tv("PAIRED-ADV", "Den", true, true)})),
              (std::vector<std::string>{"OTHER", "ADV", "NAMELESS"}));
}

namespace {

using nlohmann::json;

// One entry in devicectl's flat layout.
json flatEntry(const std::string& udid, const std::string& deviceType, const json& connection) {
    return {{"capabilities", json::array({{{"name", "Acquire Usage Assertion"}}})},
            {"connectionProperties", connection},
            {"deviceProperties",
             {{"name", "Lab iPhone"}, {"osVersionNumber", "27.0"}, {"developerModeStatus", "enabled"}}},
            {"hardwareProperties",
             {{"reality", "physical"}, {"udid", udid}, {"deviceType", deviceType}, {"productType", "iPhone18,1"},
              {"platform", "iOS"}}},
            {"identifier", "6C1E2F3A-0B4D-4E5F-8A9B-0C1D2E3F4A5B"},
            {"visibilityClass", "default"}};
}

std::vector<CoreDeviceInfo> parseOne(const json& entry) {
    return CoreDeviceInfo::parse(json{{"devices", json::array({entry})}});
}

}  // namespace

TEST(CoreDeviceInfo, ParsesTheFlatLayoutAndTellsWiFiReach) {
    const json wifi = {{"pairingState", "paired"}, {"transportType", "localNetwork"}, {"tunnelState", "connected"}};
    auto listed = parseOne(flatEntry("00008110-001A2B3C4D5E601E", "iPhone", wifi));
    ASSERT_EQ(listed.size(), 1u);
    const auto& info = listed[0];
    EXPECT_EQ(info.udid.text(), "00008110-001A2B3C4D5E601E");
    EXPECT_EQ(info.name, "Lab iPhone");
    EXPECT_EQ(info.productType, "iPhone18,1");
    EXPECT_EQ(info.osVersion, "27.0");
    EXPECT_EQ(info.deviceType, "iPhone");
    EXPECT_EQ(info.platform, "iOS");
    EXPECT_EQ(info.identifier->text(), "6C1E2F3A-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(info.visibility, "default");
    EXPECT_EQ(info.authentication, std::nullopt);  // read only from the newer layout
    EXPECT_EQ(info.shape, std::nullopt);           // TVs only
    EXPECT_TRUE(info.paired);
    EXPECT_EQ(info.transport, "localNetwork");
    EXPECT_EQ(info.state, "connected");
    EXPECT_EQ(info.developerMode, true);
    EXPECT_TRUE(info.reachableOverWiFi());

    for (const json& changed : {json{{"tunnelState", "unavailable"}}, json{{"tunnelState", nullptr}},
                                json{{"transportType", "wired"}}}) {
        auto connection = wifi;
        connection.update(changed);
        if (connection["tunnelState"].is_null()) connection.erase("tunnelState");
        auto other = parseOne(flatEntry("U", "iPhone", connection));
        ASSERT_EQ(other.size(), 1u) << changed;
        EXPECT_FALSE(other[0].reachableOverWiFi()) << changed;
    }
}

TEST(CoreDeviceInfo, TheNewerLayoutWinsOverTheFlatOne) {
    json entry = flatEntry("FLAT-UDID", "iPhone", {{"pairingState", "unpaired"}, {"transportType", "wired"}});
    entry["properties"] = {
        {"hardware", {{"reality", "physical"}, {"udid", "NEW-UDID"}, {"deviceType", "iPad"}}},
        {"connection",
         {{"pairingState", "paired"}, {"transportType", "localNetwork"}, {"state", "connected"},
          {"authenticationType", "manualPairing"}}},
        {"software", {{"osVersionNumber", {{"stringValue", "27.1"}}}}},
        {"state", {{"name", "Desk iPad"}, {"visibilityClass", "hidden"}, {"developerModeStatus", {{"disabled", {}}}}}},
    };
    auto listed = parseOne(entry);
    ASSERT_EQ(listed.size(), 1u);
    const auto& info = listed[0];
    EXPECT_EQ(info.udid.text(), "NEW-UDID");
    EXPECT_EQ(info.name, "Desk iPad");
    EXPECT_EQ(info.productType, "iPhone18,1");  // only the flat layout has it
    EXPECT_EQ(info.osVersion, "27.1");
    EXPECT_EQ(info.deviceType, "iPad");
    EXPECT_EQ(info.visibility, "hidden");
    EXPECT_EQ(info.authentication, "manualPairing");
    EXPECT_TRUE(info.paired);
    EXPECT_EQ(info.state, "connected");
    EXPECT_EQ(info.developerMode, false);
    EXPECT_TRUE(info.reachableOverWiFi());
}

TEST(CoreDeviceInfo, DeveloperModeReadings) {
    struct Case {
        json state;       // properties/state
        json deviceProp;  // deviceProperties/developerModeStatus
        std::optional<bool> expected;
    } cases[] = {
        {{{"developerModeStatus", {{"enabled", false}}}}, "disabled", true},  // the key counts, not its value
        {{{"developerModeStatus", json::object()}}, "enabled", std::nullopt},
        {json::object(), "enabled", true},
        {json::object(), "disabled", false},
        {json::object(), "unknown", std::nullopt},
        {json::object(), 1, std::nullopt},
    };
    for (const auto& c : cases) {
        json entry = flatEntry("U", "iPhone", {{"pairingState", "paired"}});
        entry["deviceProperties"]["developerModeStatus"] = c.deviceProp;
        entry["properties"] = {{"state", c.state}};
        auto listed = parseOne(entry);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].developerMode, c.expected) << c.state << " " << c.deviceProp;
    }
}

TEST(CoreDeviceInfo, WhichEntriesBecomeDevices) {
    auto tvEntry = json{{"hardwareProperties", {{"reality", "physical"}, {"deviceType", "appleTV"}}},
                        {"connectionProperties", {{"pairingState", "unpaired"}}},
                        {"identifier", "TV-IDENT"}};
    auto inferred = json{{"identifier", "ADV-IDENT"}, {"connectionProperties", {{"pairingState", "unpaired"}}}};
    auto virtualPhone = flatEntry("V", "iPhone", json::object());
    virtualPhone["hardwareProperties"]["reality"] = "virtual";
    auto virtualTV = tvEntry;
    virtualTV["hardwareProperties"]["reality"] = "virtual";
    auto noRealityTV = json{{"hardwareProperties", {{"productType", "AppleTV14,1"}}}, {"identifier", "NR-TV"}};
    auto noRealityPhone = json{{"hardwareProperties", {{"udid", "P"}, {"deviceType", "iPhone"}}}};
    auto physicalPhoneWithoutUDID = flatEntry("X", "iPhone", json::object());
    physicalPhoneWithoutUDID["hardwareProperties"].erase("udid");
    auto inferredPaired = inferred;
    inferredPaired["connectionProperties"]["pairingState"] = "paired";
    auto inferredNoState = json{{"identifier", "ADV-IDENT"}};

    struct Case {
        const char* what;
        json entry;
        std::optional<std::string> udid;
    } cases[] = {
        {"a physical TV without UDID takes its identifier", tvEntry, "TV-IDENT"},
        {"an advertised TV is inferred", inferred, "ADV-IDENT"},
        {"a virtual device", virtualPhone, std::nullopt},
        {"a virtual TV", virtualTV, std::nullopt},
        {"a TV without reality", noRealityTV, "NR-TV"},
        {"a phone without reality", noRealityPhone, std::nullopt},
        {"a physical phone without UDID", physicalPhoneWithoutUDID, std::nullopt},
        {"an identifier that is paired", inferredPaired, std::nullopt},
        {"an identifier without pairing state", inferredNoState, std::nullopt},
    };
    for (const auto& c : cases) {
        auto listed = parseOne(c.entry);
        if (!c.udid) {
            EXPECT_TRUE(listed.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(listed.size(), 1u) << c.what;
        EXPECT_EQ(listed[0].udid.text(), *c.udid) << c.what;
        EXPECT_TRUE(listed[0].isTV()) << c.what;
        EXPECT_TRUE(listed[0].isAdvertisedOnly() || *c.udid == "NR-TV") << c.what;
    }
    auto advertised = parseOne(inferred)[0];
    EXPECT_EQ(advertised.deviceType, "appleTV");
    EXPECT_FALSE(advertised.paired);
    EXPECT_EQ(advertised.shape, "top: connectionProperties identifier");

    // "devices" must be a list of objects.
    EXPECT_TRUE(CoreDeviceInfo::parse(json{{"devices", json::array({tvEntry, 7})}}).empty());
    EXPECT_TRUE(CoreDeviceInfo::parse(json{{"devices", tvEntry}}).empty());
    EXPECT_TRUE(CoreDeviceInfo::parse(json::object()).empty());
    EXPECT_EQ(CoreDeviceInfo::parse(json{{"devices", json::array({inferred, virtualPhone, tvEntry})}}).size(), 2u);
}

TEST(CoreDeviceInfo, ATVEntrySaysWhichKeysItHad) {
    json entry = {{"identifier", "TV"},
                  {"visibilityClass", "default"},
                  {"capabilities", json::array({1, 2, 3})},
                  {"properties",
                   {{"hardware", {{"reality", "physical"}, {"platform", "tvOS"}, {"udid", "U"}}},
                    {"connection", {{"transportType", "localNetwork"}, {"pairingState", "paired"}}},
                    {"state", json::object()}}}};
    auto listed = parseOne(entry);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].shape,
              "hardware: platform reality udid; connection: pairingState transportType; "
              "top: identifier visibilityClass; 3 capabilities");
}

TEST(CoreDeviceInfo, WatchAndTVReach) {
    CoreDeviceInfo watch;
    watch.udid = DeviceIdentifier("W");
    watch.productType = "Watch7,1";
    watch.paired = true;
    watch.transport = "localNetwork";
    watch.state = "connected";
    EXPECT_TRUE(watch.isWatch());
    EXPECT_TRUE(watch.watchReachable());
    EXPECT_FALSE(watch.tvReachable());
    for (auto change : std::vector<std::function<void(CoreDeviceInfo&)>>{
             [](CoreDeviceInfo& d) { d.transport = "wired"; },
             [](CoreDeviceInfo& d) { d.transport.reset(); },
             [](CoreDeviceInfo& d) { d.state = "unavailable"; },
             [](CoreDeviceInfo& d) { d.paired = false; },
         }) {
        auto other = watch;
        change(other);
        EXPECT_FALSE(other.watchReachable());
    }

    CoreDeviceInfo tv;
    tv.udid = DeviceIdentifier("T");
    tv.platform = "tvOS";
    tv.paired = true;
    tv.transport = "wired";  // any transport will do for a TV
    tv.state = "connected";
    EXPECT_TRUE(tv.tvReachable());
    EXPECT_FALSE(tv.watchReachable());
    tv.state.reset();
    EXPECT_FALSE(tv.tvReachable());

    EXPECT_TRUE(CoreDeviceInfo::isMissingDevicectl("xcrun: error: unable to find utility \"devicectl\""));
    EXPECT_TRUE(CoreDeviceInfo::isMissingDevicectl("unable to find utility"));
    EXPECT_FALSE(CoreDeviceInfo::isMissingDevicectl("Xcrun: Error"));
}
