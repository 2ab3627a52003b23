// A real iPhone's radios are switched in its Settings app the way a person
// would. The phone here is a virtual one whose engine is passed off as a
// real device's: Settings' Wi-Fi and Bluetooth pages, their switches and
// the question before Bluetooth goes off are the device's own, so the
// switch's value, the alert and the app in front show what the taps did.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "EngineTestSupport.h"
#include "engine/LinkReporting.h"
#include "foundation/UserDefaults.h"
#include "tools/ConnectivityTool.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace tt = TolvaneTools;

// The simulator's engine as the engine of a real iPhone on the cable: the
// operations Settings is driven with go to the virtual device.
class CableLinkedPhone : public DeviceEngine, public LinkReporting {
public:
    CableLinkedPhone(std::shared_ptr<SimulatorEngine> inner, DeviceRecord record)
        : inner_(std::move(inner)), record_(std::move(record)) {}

    EngineKind kind() const override { return EngineKind::native; }
    const DeviceRecord& device() const override { return record_; }
    std::string link() const override { return "USB"; }

    std::shared_ptr<MirrorSurface> surface() const override { return inner_->surface(); }
    EngineStatus status() const override { return inner_->status(); }
    StatusCallback onStatusChange() const override { return inner_->onStatusChange(); }
    void setOnStatusChange(StatusCallback callback) override { inner_->setOnStatusChange(std::move(callback)); }
    std::optional<std::int64_t> orientationTurns() const override { return inner_->orientationTurns(); }
    void start() override {}
    void stop() override {}
    void touch(TouchPhase phase, NormalizedPoint at, double time) override { inner_->touch(phase, at, time); }
    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override { inner_->scroll(at, delta, phase); }
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override { inner_->magnify(at, scale, phase); }
    void key(const KeyInput& input) override { inner_->key(input); }
    void tap(NormalizedPoint point) override { inner_->tap(point); }
    void doubleTap(NormalizedPoint point) override { inner_->doubleTap(point); }
    void longPress(NormalizedPoint point, double duration) override { inner_->longPress(point, duration); }
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override {
        inner_->swipe(points, duration, holdAtEnd);
    }
    void pinch(NormalizedPoint center, double scale, double duration) override {
        inner_->pinch(center, scale, duration);
    }
    void type(const std::string& text) override { inner_->type(text); }
    void press(HardwareButton button) override { inner_->press(button); }
    using DeviceEngine::press;
    void perform(SystemGesture gesture) override { inner_->perform(gesture); }
    std::optional<RotationNote> rotate(DeviceOrientation orientation) override { return inner_->rotate(orientation); }
    void settle() override { inner_->settle(); }
    Size screenSize() override { return inner_->screenSize(); }
    std::vector<UIElementInfo> elements() override { return inner_->elements(); }
    AccessibilityTree accessibilityTree(bool current) override { return inner_->accessibilityTree(current); }
    std::optional<AccessibilityTree> newerAccessibilityTree(const AccessibilityTree& than, double within) override {
        return inner_->newerAccessibilityTree(than, within);
    }
    std::optional<bool> isLocked() override { return inner_->isLocked(); }
    void launchApp(const std::string& bundleID) override { inner_->launchApp(bundleID); }
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool relaunch) override {
        inner_->launchApp(bundleID, arguments, environment, relaunch);
    }
    using DeviceEngine::launchApp;
    void terminateApp(const std::string& bundleID) override { inner_->terminateApp(bundleID); }
    bool openURL(const std::string& url) override { return inner_->openURL(url); }
    std::vector<DeviceCtl::AppInfo> listApps() override { return inner_->listApps(); }
    using DeviceEngine::listApps;
    std::optional<std::string> processPath(std::int64_t pid) override { return inner_->processPath(pid); }

private:
    std::shared_ptr<SimulatorEngine> inner_;
    DeviceRecord record_;
};

class ConnectivityOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override {
        UserDefaults::setStandardForTesting(UserDefaults::inMemory());
        bootLive("Radio Phone");
        DeviceRecord record(udid, "Radio Phone");
        record.deviceClass = "iPhone";
        record.productType = "iPhone18,1";
        record.usbDeviceID = 3;
        phone = std::make_shared<CableLinkedPhone>(engine, record);
    }
    void TearDown() override {
        VirtualPhoneEngine::TearDown();
        UserDefaults::setStandardForTesting(nullptr);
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
