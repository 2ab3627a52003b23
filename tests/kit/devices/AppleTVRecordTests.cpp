// An Apple TV's device record built from CoreDevice's listing of it: what
// the listing replaces, what the record keeps, and what reaching the TV (or
// not) does to the record.
#include <gtest/gtest.h>

#include "devices/CoreDeviceInfo.h"
#include "devices/DeviceRecord.h"

namespace tolvane {
namespace {

CoreDeviceInfo listedTV(std::optional<std::string> name, bool paired, bool reachable) {
    CoreDeviceInfo info;
    info.udid = DeviceIdentifier("TV-1");
    info.name = std::move(name);
    info.deviceType = "appleTV";
    info.platform = "tvOS";
    info.identifier = DeviceIdentifier("CD-TV-1");
    info.paired = paired;
    if (reachable) {
        info.transport = "localNetwork";
        info.state = "connected";
    }
    return info;
}

TEST(AppleTVRecord, TheListingUpdatesTheRecordAndTheReachDecidesTheRest) {
    DeviceRecord existing("TV-1", "Den");
    existing.productType = "AppleTV11,1";
    existing.osVersion = "26.0";
    existing.probe = DeviceProbe{};
    existing.probe->connected = true;

    struct Case {
        const char* what;
        const DeviceRecord* existing;
        CoreDeviceInfo listing;
        std::string name;
        std::optional<std::string> productType;
        bool reachable;
        bool keepsProbe;
    };
    auto withProduct = listedTV(std::string("Living Room"), true, true);
    withProduct.productType = "AppleTV14,1";
    withProduct.osVersion = "27.0";
    const Case cases[] = {
        {"a new TV without a name", nullptr, listedTV(std::nullopt, false, false), "Apple TV", std::nullopt, false,
         false},
        {"a new TV with an empty name", nullptr, listedTV(std::string(), false, false), "Apple TV", std::nullopt,
         false, false},
        {"an empty name keeps the record's", &existing, listedTV(std::string(), true, true), "Den",
         std::string("AppleTV11,1"), true, true},
        {"the listing's name and product replace the record's", &existing, withProduct, "Living Room",
         std::string("AppleTV14,1"), true, true},
        {"a TV out of reach loses its readiness answer", &existing, listedTV(std::string("Den"), true, false), "Den",
         std::string("AppleTV11,1"), false, false},
        {"an unpaired TV is not reached", &existing, listedTV(std::string("Den"), false, true), "Den",
         std::string("AppleTV11,1"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = DeviceRecord::tvRecord(c.existing, c.listing);
        EXPECT_EQ(record.udid.text(), "TV-1");
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.productType, c.productType);
        EXPECT_EQ(record.deviceClass, "AppleTV");
        ASSERT_TRUE(record.tv);
        EXPECT_EQ(*record.tv, (TVStatus{c.listing.paired, c.reachable, DeviceIdentifier("CD-TV-1")}));
        EXPECT_EQ(record.coreDeviceWiFi, c.reachable);
        EXPECT_EQ(record.probe.has_value(), c.keepsProbe);
        EXPECT_TRUE(record.isTV());
    }
    EXPECT_EQ(DeviceRecord::tvRecord(&existing, withProduct).osVersion, "27.0");
    EXPECT_EQ(DeviceRecord::tvRecord(&existing, listedTV(std::string("Den"), true, true)).osVersion, "26.0");
}

}  // namespace
}  // namespace tolvane
