// The app's registry and a virtual iPhone with an Apple Watch paired: the
// phone's companion registry names the watch, the registry lists it with
// what the phone tells of it and its status, and the watch leaves with the
// phone. CoreDevice answers through the stand-in devicectl over a Mac that
// knows no device, so only the phone names the watch.
#include <gtest/gtest.h>

#include <string>

#include "AppleRegistry.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "devices/WatchStatus.h"
#include "registry/DeviceRegistry.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

constexpr const char* pairedWatchUDID = "00008301-0012345601A2802E";

TEST(PairedWatchesEndToEnd, TheWatchAnIPhoneNamesIsListedWithItsStatusAndLeavesWithThePhone) {
    tolvane::testing::TempDir macState, simulators;
    tolvane::testing::ScopedEnv xcrun{"TOLVANE_XCRUN", tolvane::testing::binPath("xcrun").string()};
    tolvane::testing::ScopedEnv mac{"TOLVANE_MAC_STATE", macState.path().string()};
    tolvane::testing::ScopedEnv sims{"TOLVANE_SIM_HOME", simulators.path().string()};
    tolvane::testing::VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    tolvane::testing::VirtualIPhone phone(options);
    tolvane::testing::writeFile(phone.home() / "paired-watches.json",
                                std::string(R"([{"udid": ")") + pairedWatchUDID + R"(", "registry": )" +
                                    R"({"DeviceName": "Kim’s Watch", "ProductType": "Watch7,5", "SystemVersion": "11.2"}}])");
    tolvane::testing::AppleRegistry app(phone);

    const auto watch = app.once(pairedWatchUDID, [](const DeviceRecord& r) { return r.watch.has_value(); });
    ASSERT_TRUE(watch && watch->watch) << "the registry never listed the paired watch";
    EXPECT_EQ(watch->name, "Kim’s Watch");
    EXPECT_EQ(watch->productType, "Watch7,5");
    EXPECT_EQ(watch->osVersion, "11.2");
    EXPECT_EQ(watch->deviceClass, "Watch");
    EXPECT_TRUE(watch->isWatch());
    // Named by the phone alone: not paired with this computer, not reached.
    EXPECT_EQ(*watch->watch, (WatchStatus{false, false, false, {"Lab iPhone"}}));
    EXPECT_EQ(DeviceRegistry::watchStatusText(watch->watch),
              "not paired with this computer; paired with Lab iPhone");
    EXPECT_FALSE(watch->coreDeviceWiFi);

    // Unplugged: the phone leaves, and the watch only it named goes with it.
    phone.control("detach");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return !app.record(pairedWatchUDID).has_value(); }, 60s));
}

}  // namespace
