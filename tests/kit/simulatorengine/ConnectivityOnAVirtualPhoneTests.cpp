// A real iPhone's radios are switched in its Settings app the way a person
// would. The phone here is a virtual one whose engine is passed off as a
// real device's: Settings' Wi-Fi and Bluetooth pages, their switches and
// the question before Bluetooth goes off are the device's own, so the
// switch's value, the alert and the app in front show what the taps did.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "devicetools/ConnectivityTool.h"
#include "engine/LinkReporting.h"
#include "EngineTestSupport.h"
#include "foundation/UserDefaults.h"
#include "RealKindPhone.h"
#include "StandardDefaults.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace tt = TolvaneTools;

// The simulator's engine as the engine of a real iPhone on the cable: the
// operations Settings is driven with go to the virtual device.
class CableLinkedPhone : public testing::RealKindPhone, public LinkReporting {
public:
    using RealKindPhone::RealKindPhone;
    std::string link() const override { return "USB"; }
};

class ConnectivityOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    const tolvane::testing::StandardDefaults standardDefaults;
    void SetUp() override {
        bootLive("Radio Phone");
        DeviceRecord record(udid, "Radio Phone");
        record.deviceClass = "iPhone";
        record.productType = "iPhone18,1";
        record.usbDeviceID = 3;
        phone = std::make_shared<CableLinkedPhone>(engine, record);
    }
    void TearDown() override {
        VirtualPhoneEngine::TearDown();
    }

    // What the device's own reading shows of a switch: "1", "0", or none.
    std::optional<std::string> switchValue(const std::string& id) {
        const auto found = element(id);
        return found ? found->value : std::nullopt;
    }

    std::shared_ptr<CableLinkedPhone> phone;
};

TEST_F(ConnectivityOnAVirtualPhone, SettingsTurnsTheRadiosOffAndOnAndTheTestAppComesBack) {
    openTestApp();

    EXPECT_FALSE(tt::switchInSettings(DeviceRadio::wifi, false, phone->device(), phone));
    // Bluetooth asks first; its Turn Off is tapped for the agent.
    EXPECT_FALSE(tt::switchInSettings(DeviceRadio::bluetooth, false, phone->device(), phone));
    EXPECT_TRUE(testing::waitUntil([&] { return element("name").has_value(); }, 10s))
        << "the test app is in front again";

    // The device keeps what Settings set: its pages read off.
    sims.run({"simctl", "openurl", udid, "prefs:root=WIFI"});
    EXPECT_TRUE(testing::waitUntil([&] { return switchValue("wifiSwitch") == "0"; }, 10s));
    sims.run({"simctl", "openurl", udid, "prefs:root=Bluetooth"});
    EXPECT_TRUE(testing::waitUntil([&] { return switchValue("bluetoothSwitch") == "0"; }, 10s));

    // Already off: nothing is tapped, and Settings, in front before, stays.
    EXPECT_TRUE(tt::switchInSettings(DeviceRadio::bluetooth, false, phone->device(), phone));
    EXPECT_FALSE(tt::switchInSettings(DeviceRadio::bluetooth, true, phone->device(), phone));
    EXPECT_TRUE(testing::waitUntil([&] { return switchValue("bluetoothSwitch") == "1"; }, 10s));
}

}  // namespace
}  // namespace tolvane
