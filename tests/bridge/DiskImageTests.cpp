#include <gtest/gtest.h>

#include "DiskImage.h"
#include "SessionTestTunnel.h"

namespace tolvane::bridge::ddi {
namespace {

using bridge::testing::handshakeWith;

TEST(DiskImage, AnAppleTvIsKnownByItsClassOrElseItsProductType) {
    struct Case {
        std::optional<std::string> deviceClass;
        std::optional<std::string> productType;
        bool tv;
    };
    const Case cases[] = {
        {"AppleTV", std::nullopt, true},
        {"appletv", "iPhone18,3", true},       // the class decides
        {"iPhone", "AppleTV14,1", false},      // the class decides
        {std::nullopt, "AppleTV14,1", true},
        {std::nullopt, "AppleTV", true},
        {std::nullopt, "appletv14,1", false},  // letter case as written
        {std::nullopt, "Apple", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTv(c.deviceClass, c.productType), c.tv)
            << c.deviceClass.value_or("-") << " " << c.productType.value_or("-");
}

TEST(DiskImage, TheDeviceHasItsDeveloperServicesWithTheDisplayService) {
    EXPECT_TRUE(mounted(handshakeWith({"com.apple.coredevice.displayservice"})));
    EXPECT_FALSE(mounted(handshakeWith({"com.apple.coredevice.appservice"})));
}

TEST(DiskImage, XcodesFolderFollowsThePlatform) {
    EXPECT_EQ(xcodeDdi(handshakeWith({}, {{"DeviceClass", "iPhone"}})),
              "/Library/Developer/DeveloperDiskImages/iOS_DDI/Restore");
    EXPECT_EQ(xcodeDdi(handshakeWith({}, {{"DeviceClass", "AppleTV"}})),
              "/Library/Developer/DeveloperDiskImages/tvOS_DDI/Restore");
    EXPECT_EQ(xcodeDdi(handshakeWith({}, {{"ProductType", "Watch7,1"}})),
              "/Library/Developer/DeveloperDiskImages/watchOS_DDI/Restore");
}

}  // namespace
}  // namespace tolvane::bridge::ddi
