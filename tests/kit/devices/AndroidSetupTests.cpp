#include <gtest/gtest.h>

#include "devices/AndroidSetup.h"

using namespace tolvane;

TEST(AndroidSetup, StepsFollowTheMakersMenus) {
    const std::string generic = AndroidSetup::usbDebuggingSteps(std::nullopt);
    EXPECT_NE(generic.find("Developer options (in Settings \u203A System on most phones)"), std::string::npos);
    struct Row {
        std::optional<std::string> maker;
        const char* phrase;  // what only this maker's text says
    };
    const Row rows[] = {
        {"samsung", "Settings \u203A About phone \u203A Software information"},
        {"google", "Settings \u203A System \u203A Developer options"},
        {"xiaomi", "tap OS version seven times"},
        {"redmi", "tap OS version seven times"},
        {"poco", "USB debugging (Security settings)"},
        {"oneplus", "Settings \u203A About device \u203A Version"},
        {"oppo", "Settings \u203A About device \u203A Version"},
        {"realme", "(Settings \u203A System, or Additional settings)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(*row.maker);
        auto text = AndroidSetup::usbDebuggingSteps(row.maker);
        EXPECT_NE(text.find(row.phrase), std::string::npos);
        EXPECT_NE(text, generic);
        EXPECT_TRUE(text.ends_with("Tolvane continues on its own."));
    }
    // The caller lower-cases; anything else, and makers without their own menus, get the generic text.
    for (const char* maker : {"Samsung", "motorola", "vivo", "nothing", ""})
        EXPECT_EQ(AndroidSetup::usbDebuggingSteps(std::string(maker)), generic);

    EXPECT_NE(AndroidSetup::usbModeSteps().find("(\u201CCharging this device via USB\u201D)"), std::string::npos);
    EXPECT_EQ(&AndroidSetup::usbModeSteps(), &AndroidSetup::usbModeSteps());  // worked out once
    EXPECT_TRUE(AndroidSetup::inputBlockedSteps().ends_with("Then click Reconnect."));
}
