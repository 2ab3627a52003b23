// The virtual device's screen as an Apple TV: a focus that the remote's
// buttons and the keyboard's arrows move when they are let go, select
// acting on what has it, Menu going back a step at a time, and the focus
// told in the screen's description.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "appledevice/DeviceScreen.h"

namespace tolvane::appledevice {
namespace {

constexpr std::uint32_t remotePage = 0x01;

struct TVScreen {
    tolvane::testing::TempDir home;
    DeviceScreen screen{home.path(), "AppleTV14,1"};

    nlohmann::json shown() const { return nlohmann::json::parse(screen.describeJson()); }
    std::string focus() const { return shown().value("tvFocus", nlohmann::json()).dump(); }
    // One press of the remote's button with that usage, down and up.
    void remote(std::uint32_t usage) {
        screen.button(remotePage, usage, true);
        screen.button(remotePage, usage, false);
    }
};

TEST(TVScreen, TheRemoteMovesTheFocusSelectsAndGoesBack) {
    TVScreen tv;
    EXPECT_EQ(tv.focus(), "\"Tolvane Test\"");
    const auto icons = tv.shown()["iconFrames"];
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].value("focused", false), true);
    EXPECT_FALSE(icons[1].contains("focused"));

    // Buttons act when let go; the focus stops at the last icon.
    tv.screen.button(remotePage, 0x8A, true);
    EXPECT_EQ(tv.focus(), "\"Tolvane Test\"");
    tv.screen.button(remotePage, 0x8A, false);
    EXPECT_EQ(tv.focus(), "\"Settings\"");
    const auto atEdge = tv.screen.generation();
    tv.remote(0x8A);
    EXPECT_EQ(tv.screen.generation(), atEdge);
    // The keyboard's left arrow is the remote's; Return selects.
    tv.screen.key(0x50, true);
    tv.screen.key(0x50, false);
    EXPECT_EQ(tv.focus(), "\"Tolvane Test\"");
    tv.screen.key(0x28, true);
    tv.screen.key(0x28, false);
    EXPECT_EQ(tv.shown().value("app", ""), "com.vantorel.tolvane.testapp");
    EXPECT_EQ(tv.focus(), "\"Count\"");

    // Down to Show Alert, select opens its alert; Menu closes the alert,
    // then goes home, then does nothing more.
    tv.remote(0x8D);
    EXPECT_EQ(tv.focus(), "\"Show Alert\"");
    tv.remote(0x89);
    EXPECT_TRUE(tv.shown().contains("appAlert"));
    tv.remote(0x86);
    EXPECT_FALSE(tv.shown().contains("appAlert"));
    EXPECT_EQ(tv.shown().value("app", ""), "com.vantorel.tolvane.testapp");
    tv.screen.key(0x29, true);
    tv.screen.key(0x29, false);
    EXPECT_EQ(tv.shown().value("screen", ""), "home");
    const auto atHome = tv.screen.generation();
    tv.remote(0x86);
    EXPECT_EQ(tv.screen.generation(), atHome);

    // Asleep, the remote's buttons do nothing and no focus is told.
    tv.screen.button(0x0C, 0x30, false);
    EXPECT_EQ(tv.shown().value("screen", ""), "asleep");
    EXPECT_FALSE(tv.shown().contains("tvFocus"));
    const auto asleep = tv.screen.generation();
    tv.remote(0x8A);
    tv.remote(0x89);
    EXPECT_EQ(tv.screen.generation(), asleep);
}

}  // namespace
}  // namespace tolvane::appledevice
