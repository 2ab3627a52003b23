// The app's registry and a virtual iPhone with an Apple Watch paired: the
// phone's companion registry names the watch, and the registry lists it
// with what the phone tells of it and its status. CoreDevice answers through
// the stand-in devicectl over the Mac's state in a folder of the test's:
// knowing no device, the watch leaves with the phone; knowing the watch as
// paired on the network, it stays with CoreDevice's view of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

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

// The stand-in Mac tools over a state folder of their own, and a virtual
// iPhone named "Lab iPhone" that names the watch as paired with it.
struct PhoneWithWatch {
    tolvane::testing::TempDir macState, simulators;
    tolvane::testing::ScopedEnv xcrun{"TOLVANE_XCRUN", tolvane::testing::binPath("xcrun").string()};
    tolvane::testing::ScopedEnv mac{"TOLVANE_MAC_STATE", macState.path().string()};
    tolvane::testing::ScopedEnv sims{"TOLVANE_SIM_HOME", simulators.path().string()};
    tolvane::testing::VirtualIPhone phone{named("Lab iPhone")};

    PhoneWithWatch() {
        tolvane::testing::writeFile(phone.home() / "paired-watches.json",
                                    std::string(R"([{"udid": ")") + pairedWatchUDID + R"(", "registry": )" +
                                        R"({"DeviceName": "Kim’s Watch", "ProductType": "Watch7,5", "SystemVersion": "11.2"}}])");
    }
    // CoreDevice on the Mac knows the watch, paired and on the network.
    void macKnowsTheWatch() {
        const nlohmann::json watch{{"udid", pairedWatchUDID}, {"identifier", "5C0A7E11-1C2B-4D3E-8F90-A1B2C3D4E5F6"},
                                   {"name", "Desk Watch"},    {"productType", "Watch7,5"},
                                   {"osVersion", "11.2"},     {"platform", "watchOS"},
                                   {"deviceType", "appleWatch"}, {"transportType", "localNetwork"},
                                   {"pid", ::getpid()}};
        tolvane::testing::writeFile(macState.path() / "coredevice" / (std::string(pairedWatchUDID) + ".json"),
                                    watch.dump());
    }

    static tolvane::testing::VirtualIPhone::Options named(std::string name) {
        tolvane::testing::VirtualIPhone::Options options;
        options.name = std::move(name);
        return options;
    }
};

TEST(PairedWatchesEndToEnd, TheWatchAnIPhoneNamesIsListedWithItsStatusAndLeavesWithThePhone) {
    PhoneWithWatch setup;
    auto& phone = setup.phone;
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

TEST(PairedWatchesEndToEnd, AWatchTheMacAlsoKnowsIsOneRecordThatOutlastsThePhone) {
    PhoneWithWatch setup;
    setup.macKnowsTheWatch();
    tolvane::testing::AppleRegistry app(setup.phone);

    const auto both = app.once(pairedWatchUDID, [](const DeviceRecord& r) { return r.watch && !r.watch->phones.empty(); });
    ASSERT_TRUE(both && both->watch) << "the registry never listed the watch as paired with the phone";
    // CoreDevice's name wins over the phone's; the status joins both views.
    EXPECT_EQ(both->name, "Desk Watch");
    EXPECT_EQ(*both->watch, (WatchStatus{true, true, false, {"Lab iPhone"}}));
    EXPECT_EQ(DeviceRegistry::watchStatusText(both->watch), "reached by CoreDevice over Wi-Fi; paired with Lab iPhone");
    EXPECT_TRUE(both->coreDeviceWiFi);

    setup.phone.control("detach");
    const auto alone = app.once(pairedWatchUDID, [](const DeviceRecord& r) { return r.watch && r.watch->phones.empty(); });
    ASSERT_TRUE(alone && alone->watch);
    EXPECT_EQ(*alone->watch, (WatchStatus{true, true, false, {}}));
    EXPECT_EQ(DeviceRegistry::watchStatusText(alone->watch), "reached by CoreDevice over Wi-Fi");
}

}  // namespace
