// The simulator accessibility reader, run against the device's own
// accessibility service: what a reading of the virtual device gives.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "ScriptedAccessibilityDevice.h"
#include "ServedAccessibilityDevice.h"
#include "foundation/DispatchQueue.h"
#include "private/TLSimulatorAccessibility.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "private/VirtualDeviceProtocol.h"
#include "simdevice/DeviceServices.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using priv::XpcValue;

struct ReadDevice : HostedDevice {
    ReadDevice() {
        device().setShellProcess(77);
        device().launchApp(testAppBundleID, 4242);
    }
    std::vector<XpcValue> read() {
        auto platform = std::make_shared<tolvane::testing::AccessibilityOnlyPlatform>(
            std::make_shared<priv::VirtualAccessibilityTranslation>());
        std::int64_t truncated = -1;
        std::optional<priv::PlatformError> error;
        auto elements = priv::TLReadSimulatorAccessibility(platform, std::make_shared<ServedAccessibilityDevice>(device()),
                                                           3000, false, &truncated, &error, 2);
        EXPECT_FALSE(error) << (error ? error->localizedDescription : "");
        EXPECT_EQ(truncated, 0);
        return elements.value_or(std::vector<XpcValue>());
    }
    // The first element read with this identifier, else this label.
    static XpcValue find(const std::vector<XpcValue>& elements, const std::string& name) {
        for (const auto& key : {"identifier", "label"})
            for (const auto& e : elements)
                if (e[key].asString() && *e[key].asString() == name) return e;
        ADD_FAILURE() << "no element " << name;
        return {};
    }
};

TEST(AccessibilityReading, TheTestAppReadsAsItsElementsAndATapShowsInTheNextReading) {
    ReadDevice phone;
    auto elements = phone.read();
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(*elements[0]["role"].asString(), "AXApplication");
    EXPECT_EQ(*elements[0]["label"].asString(), "Tolvane Test");
    EXPECT_EQ(elements[0]["pid"].asInt64(), 4242);
    const auto counter = ReadDevice::find(elements, "counter");
    EXPECT_EQ(*counter["value"].asString(), "0");
    EXPECT_EQ(counter["automationType"].asInt64(), 9);
    EXPECT_EQ(counter["parent"].asInt64(), 0);
    EXPECT_EQ(*ReadDevice::find(elements, "name")["placeholder"].asString(), "Your name");
    EXPECT_EQ(*ReadDevice::find(elements, "volume")["value"].asString(), "50%");
    phone.tap("counter");
    EXPECT_EQ(*ReadDevice::find(phone.read(), "counter")["value"].asString(), "1");
}

TEST(AccessibilityReading, AnAlertIsFoundOverTheAppAsARootOfItsOwn) {
    ReadDevice phone;
    phone.tap("hello");
    const auto elements = phone.read();
    const auto window = ReadDevice::find(elements, "Hello");  // its title; the window comes just before
    std::optional<std::int64_t> windowIndex;
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i]["role"].asString() && *elements[i]["role"].asString() == "AXWindow") windowIndex = i;
    ASSERT_TRUE(windowIndex);
    EXPECT_EQ(*elements[*windowIndex]["subrole"].asString(), "AXDialog");
    EXPECT_EQ(elements[*windowIndex]["parent"].asInt64(), 0);  // read as a root under the app
    EXPECT_EQ(elements[*windowIndex]["depth"].asInt64(), 1);
    EXPECT_EQ(ReadDevice::find(elements, "OK")["parent"].asInt64(), windowIndex);
    EXPECT_EQ(window["parent"].asInt64(), windowIndex);
}

TEST(AccessibilityReading, TheKeyboardIsReadWithItsKeys) {
    ReadDevice phone;
    phone.tap("name");
    const auto elements = phone.read();
    const auto shift = ReadDevice::find(elements, "shift");
    EXPECT_EQ(shift["automationType"].asInt64(), 20);
    const auto group = elements.at(*shift["parent"].asInt64());
    EXPECT_EQ(group["automationType"].asInt64(), 19);
    EXPECT_EQ(ReadDevice::find(elements, "name")["focused"].asBool(), true);
    EXPECT_TRUE(ReadDevice::find(elements, "Next keyboard")["traits"].asUint64());
}

}  // namespace
}  // namespace tolvane::simdevice
