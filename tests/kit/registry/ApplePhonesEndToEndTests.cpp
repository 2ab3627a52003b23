// The app's registry with every device source and the virtual iPhone on its
// own usbmuxd socket: the phone appears with the facts lockdown tells
// without a session, and with the readiness the bridge's probe finds.
#include <gtest/gtest.h>

#include "AppleRegistry.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceIssue.h"
#include "devicetools/DeviceListTool.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::AppleRegistry;
using tolvane::testing::VirtualIPhone;
using tolvane::testing::waitUntil;

TEST(ApplePhonesEndToEnd, TheVirtualIPhoneIsListedWithItsNameModelVersionAndReadiness) {
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    options.ios = "27.1";
    VirtualIPhone phone(options);
    AppleRegistry app(phone);

    const auto listed = app.once(phone.udid(), [](const DeviceRecord& r) { return r.osVersion.has_value(); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "Lab iPhone");
    EXPECT_EQ(listed->productType, "iPhone18,3");
    EXPECT_EQ(listed->osVersion, "27.1");
    EXPECT_EQ(listed->muxDeviceID(), 1);

    // The bridge's readiness probe reaches it through the same usbmuxd: paired,
    // trusted, Developer Mode on.
    const auto probed =
        app.once(phone.udid(), [](const DeviceRecord& r) { return r.probe && r.probe->trusted; });
    ASSERT_TRUE(probed && probed->probe)
        << (probed && probed->probe && probed->probe->error ? *probed->probe->error : "");
    EXPECT_TRUE(probed->probe->connected);
    EXPECT_EQ(probed->probe->paired, true);
    EXPECT_EQ(probed->probe->trusted, true);
    EXPECT_EQ(probed->probe->developerMode, true);
    EXPECT_EQ(probed->probe->wifiConnections, false);
    EXPECT_EQ(probed->probe->lockdownError, std::nullopt);
    EXPECT_EQ(probed->issue(false), std::nullopt);

    // Unplugged: usbmuxd tells the registry, which drops it.
    phone.control("detach");
    EXPECT_TRUE(waitUntil([&] { return !app.record(phone.udid()).has_value(); }, 60s));
}

TEST(ApplePhonesEndToEnd, TheVirtualIPhoneIsNamedByTheCatalogueFromTheProductTypeItReports) {
    VirtualIPhone::Options options;
    options.model = "iPhone18,1";
    VirtualIPhone phone(options);
    AppleRegistry app(phone);

    const auto listed = app.once(phone.udid(), [](const DeviceRecord& r) { return r.productType.has_value(); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->productType, "iPhone18,1");
    EXPECT_EQ(listed->marketingName(), "iPhone 17 Pro");
    // What list_devices and the console show as the device's model.
    EXPECT_EQ(TolvaneTools::model(*listed), "iPhone 17 Pro (iPhone18,1)");
}

TEST(ApplePhonesEndToEnd, AnUntrustedIPhoneIsListedAsNotTrusted) {
    VirtualIPhone::Options options;
    options.trust = VirtualIPhone::Trust::leaveAlone;
    VirtualIPhone phone(options);
    AppleRegistry app(phone);
    const auto probed = app.once(phone.udid(), [](const DeviceRecord& r) { return r.probe.has_value(); });
    ASSERT_TRUE(probed && probed->probe);
    EXPECT_TRUE(probed->probe->connected);
    EXPECT_EQ(probed->probe->paired, false);
    const auto issue = probed->issue(false);
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->kind(), DeviceIssue::Case::notTrusted);
}
