// An agent's session on a virtual iPhone, through nothing but the device
// engine interface: every step is judged by what the phone itself shows
// (its accessibility answers, its pictures, its stand-in state), never by
// what the engine believes it sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "kit/simulatorengine/EngineTestSupport.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* sessionTestApp = "com.vantorel.tolvane.testapp";

class AgentSessionOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override { bootLive("Session Phone"); }

    // Where to touch an element of the engine's own tree, as a point of the picture.
    NormalizedPoint target(DeviceEngine& device, const std::string& name) {
        const auto tree = device.accessibilityTree(true);
        const auto size = device.screenSize();
        for (const auto& node : tree.nodes) {
            if (node.identifier != name && node.label != name) continue;
            const auto at = node.tapPoint();
            if (at) return {at->x / size.width, at->y / size.height};
        }
        ADD_FAILURE() << "the engine's tree has no " << name;
        return {0.5, 0.5};
    }
    std::string shown(const std::string& name) {
        const auto e = element(name);
        return e ? e->value.value_or("") : "(not shown)";
    }
    std::vector<std::uint8_t> picture(DeviceEngine& device) {
        const auto image = device.surface()->snapshot();
        return image ? image->pixels : std::vector<std::uint8_t>{};
    }
};

TEST_F(AgentSessionOnAVirtualPhone, TouchesTypingButtonsAppsTurnsAndLocationAllShowOnThePhone) {
    DeviceEngine& device = *engine;

    device.launchApp(sessionTestApp);
    ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));

    // A tap counts, and the next screenshot shows something new.
    const auto before = picture(device);
    device.tap(target(device, "counter"));
    EXPECT_TRUE(testing::waitUntil([&] { return shown("counter") == "1"; }, 10s)) << shown("counter");
    EXPECT_TRUE(testing::waitUntil([&] { return picture(device) != before; }, 10s));

    // Typing into the text field: keys, and an emoji the keys can't type.
    device.tap(target(device, "name"));
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto field = element("name");
        return field && field->isFocused;
    }, 10s));
    device.type("Hi 👋 there");
    EXPECT_TRUE(testing::waitUntil([&] { return shown("name") == "Hi 👋 there"; }, 10s)) << shown("name");

    // Home, then the app again, ended: the home screen stays in front.
    device.press(HardwareButton::home);
    EXPECT_TRUE(testing::waitUntil([&] { return !element("counter") && element("Tolvane Test"); }, 10s));
    device.launchApp(sessionTestApp);
    EXPECT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    device.terminateApp(sessionTestApp);
    EXPECT_TRUE(testing::waitUntil([&] { return !element("counter") && element("Tolvane Test"); }, 10s));

    // A turn: the phone reads landscape and draws its screen anew.
    const auto upright = picture(device);
    device.rotate(DeviceOrientation::landscapeLeft);
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto size = device.screenSize();
        return size.width > size.height;
    }, 10s));
    EXPECT_TRUE(testing::waitUntil([&] { return picture(device) != upright; }, 10s));

    // A location the simulator takes, as its stand-in keeps it.
    device.setLocation(51.5072, -0.1276);
    const auto location = nlohmann::json::parse(
        testing::readFile(sims.home() / "devices" / udid / "runtime" / "location.json"));
    EXPECT_EQ(location["latitude"], 51.5072);
    EXPECT_EQ(location["longitude"], -0.1276);
}

}  // namespace
}  // namespace tolvane
