// The system gestures an engine sends a virtual iPhone open the panels the
// phone's home process draws, as its reading shows, and Home closes them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "EngineTestSupport.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class SystemGesturesOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override { bootLive("Gesture Phone"); }

    bool reads(const std::string& label) {
        for (const auto& node : engine->accessibilityTree(true).nodes)
            if (node.label == label) return true;
        return false;
    }
};

TEST_F(SystemGesturesOnAVirtualPhone, EachGestureOpensItsPanelAndHomeClosesIt) {
    openTestApp();
    struct Case {
        SystemGesture gesture;
        const char* shows;
    };
    // Over the app, then (Home leaves the App Switcher for it) over the Home Screen.
    for (const auto& c : {Case{SystemGesture::controlCenter, "Airplane Mode"},
                          Case{SystemGesture::notificationCenter, "No Older Notifications"},
                          Case{SystemGesture::appSwitcher, "App Switcher"},
                          Case{SystemGesture::spotlight, "Siri Suggestions"}}) {
        SCOPED_TRACE(std::string(title(c.gesture)));
        engine->perform(c.gesture);
        EXPECT_TRUE(testing::waitUntil([&] { return reads(c.shows); }, 10s));
        // The reading is one the system tells for Control Center by its modules.
        EXPECT_EQ(engine->accessibilityTree(true).showsControlCenter(), c.gesture == SystemGesture::controlCenter);
        engine->press(HardwareButton::home);
        EXPECT_TRUE(testing::waitUntil([&] { return !reads(c.shows); }, 10s));
    }
}

}  // namespace
}  // namespace tolvane
