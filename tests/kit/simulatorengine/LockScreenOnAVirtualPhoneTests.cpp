// A virtual iPhone locked with a passcode, seen through its engine: the lock
// state SpringBoard reports, the keypad Home brings up, and typing on it;
// and the phone's on-screen keyboard typed on by tapping its keys.
#include <gtest/gtest.h>

#include <chrono>

#include "EngineTestSupport.h"
#include "foundation/TolvaneError.h"
#include "handoffs/LockScreen.h"
#include "handoffs/OnScreenKeys.h"
#include "VirtualDeviceLock.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class LockScreenOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override { bootLive("Locked Phone"); }

    bool keypadShows() {
        return testing::waitUntil(
            [&] {
                try {
                    return TolvaneTools::showsPasscodeKeypad(engine->accessibilityTree(true));
                } catch (const std::exception&) {
                    return false;
                }
            },
            10s);
    }
    bool reportsLocked(bool locked) {
        return testing::waitUntil([&] { return engine->isLocked() == locked; }, 10s);
    }
};

TEST_F(LockScreenOnAVirtualPhone, TheEngineReadsThePasscodeLockAndTheKeypadTakesTypedDigits) {
    EXPECT_EQ(engine->isLocked(), false);
    testing::lockVirtualDevice(sims.home(), udid, "2580");
    EXPECT_EQ(engine->isLocked(), true);

    engine->press(HardwareButton::home);  // wakes it to the Lock Screen
    engine->press(HardwareButton::home);  // brings up the keypad
    ASSERT_TRUE(keypadShows());
    EXPECT_FALSE(TolvaneTools::hasSingleTextField(engine->accessibilityTree(true)));

    engine->type("1111");
    ASSERT_TRUE(testing::waitUntil([&] { return element("1 Failed Passcode Attempt").has_value(); }, 10s));
    EXPECT_EQ(engine->isLocked(), true);
    EXPECT_EQ(TolvaneTools::isUnlocked(*engine), std::optional<bool>(false));

    engine->type("2580");
    EXPECT_TRUE(reportsLocked(false));
    EXPECT_EQ(TolvaneTools::isUnlocked(*engine), std::optional<bool>(true));
}

TEST_F(LockScreenOnAVirtualPhone, ASecretIsTappedOnTheOnScreenKeyboardAcrossItsLayers) {
    openTestApp();
    focusNameField();
    ASSERT_TRUE(TolvaneTools::tapKeys("Ab1x?", *engine));
    EXPECT_TRUE(testing::waitUntil([&] { return element("name")->value == std::optional<std::string>("Ab1x?"); }, 10s));

    // A letter the keyboard lacks: what was tapped is taken back.
    EXPECT_FALSE(TolvaneTools::tapKeys("zΩ", *engine));
    EXPECT_TRUE(testing::waitUntil([&] { return element("name")->value == std::optional<std::string>("Ab1x?"); }, 10s));
}

}  // namespace
}  // namespace tolvane
