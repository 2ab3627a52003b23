#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/HidKeys.h"
#include "screens/Screens.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::simdevice {
namespace {

using tolvane::testing::readFile;

constexpr std::uint32_t lockScreenHomeButton = 0x40;
constexpr std::uint32_t lockScreenLockButton = 0x30;

// The keyboard usage of a digit key.
std::uint32_t lockScreenDigitUsage(char digit) { return digit == '0' ? 0x27 : 0x1E + (digit - '1'); }

struct LockScreenPhone : HostedDevice {
    LockScreenPhone() { EXPECT_TRUE(device().launchApp(testAppBundleID, 4242)); }

    void press(std::uint32_t usage) {
        device().button(0x0C, usage, true);
        device().button(0x0C, usage, false);
    }
    void tapDigits(const std::string& digits) {
        for (char digit : digits) tap(element(std::string("passcode-key-") + digit).frame.center());
    }
    bool publishedLocked() const {
        auto state = nlohmann::json::parse(readFile(runtime() / "lockstate.json"));
        return state.at("locked").get<bool>();
    }
    std::set<std::string> labels() const {
        std::set<std::string> found;
        for (const auto& element : snapshot().elements) found.insert(element.label);
        return found;
    }
};

TEST(VirtualLockScreen, APasscodeLocksUntilTheKeypadGetsItAndWrongDigitsKeepItLocked) {
    struct Case {
        std::string passcode, wrong;
    };
    for (const auto& c : {Case{"2580", "2581"}, Case{"135790", "135799"}}) {
        SCOPED_TRACE(c.passcode);
        LockScreenPhone phone;
        phone.tap("counter");
        EXPECT_FALSE(phone.publishedLocked());

        phone.device().lockWithPasscode(c.passcode);
        EXPECT_TRUE(phone.device().isLocked());  // asleep
        EXPECT_TRUE(phone.device().isPasscodeLocked());
        EXPECT_TRUE(phone.publishedLocked());

        // Home wakes it to the Lock Screen, the home process's, with no app behind it.
        phone.press(lockScreenHomeButton);
        EXPECT_FALSE(phone.device().isLocked());
        EXPECT_TRUE(phone.device().showsLockScreen());
        const auto lockScreen = phone.snapshot();
        EXPECT_TRUE(lockScreen.panelSpace);
        EXPECT_FALSE(lockScreen.bundleID);
        EXPECT_TRUE(phone.has("Press home to open"));
        EXPECT_FALSE(phone.has("counter"));
        const auto lockPicture = phone.picture().samples();

        // The next Home brings up the keypad: ten digit buttons, drawn.
        phone.press(lockScreenHomeButton);
        EXPECT_TRUE(phone.has("Enter Passcode"));
        std::set<std::string> digits;
        for (const auto& element : phone.snapshot().elements)
            if (element.identifier.starts_with("passcode-key-")) {
                EXPECT_EQ(element.role, "AXButton");
                EXPECT_EQ(element.automationType, 9);
                EXPECT_EQ(element.identifier, "passcode-key-" + element.label);
                digits.insert(element.label);
            }
        EXPECT_EQ(digits, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        const auto keypadPicture = phone.picture().samples();
        EXPECT_NE(keypadPicture, lockPicture);

        // Wrong digits are taken and shaken off: the entry empties, it stays locked.
        phone.tapDigits(c.wrong.substr(0, 2));
        EXPECT_EQ(phone.element("Passcode entry").value, "\u2022\u2022");
        EXPECT_EQ(phone.element("passcode-delete").label, "Delete");
        phone.tapDigits(c.wrong.substr(2));
        EXPECT_TRUE(phone.device().isPasscodeLocked());
        EXPECT_EQ(phone.element("Passcode entry").value, "");
        EXPECT_TRUE(phone.has("1 Failed Passcode Attempt"));
        EXPECT_TRUE(phone.publishedLocked());

        // The right ones open it on the app, which kept its state.
        phone.tapDigits(c.passcode);
        EXPECT_FALSE(phone.device().isPasscodeLocked());
        EXPECT_FALSE(phone.device().showsLockScreen());
        EXPECT_FALSE(phone.publishedLocked());
        EXPECT_EQ(phone.element("counter").value, "1");

        // The lock button locks it again, since it keeps its passcode.
        phone.press(lockScreenLockButton);
        EXPECT_TRUE(phone.device().isPasscodeLocked());
        phone.press(lockScreenLockButton);
        EXPECT_TRUE(phone.has("Press home to open"));
    }
}

TEST(VirtualLockScreen, HardwareKeysTypeOnTheKeypadAndReturnChecksALongPasscode) {
    LockScreenPhone phone;
    phone.tap("name");  // a focused field must not get the keys
    phone.device().lockWithPasscode("24681357");
    phone.press(lockScreenHomeButton);
    phone.press(lockScreenHomeButton);
    for (char digit : std::string("12")) phone.key(lockScreenDigitUsage(digit));
    EXPECT_EQ(phone.element("Passcode entry").value, "\u2022\u2022");
    phone.key(hid::usageBackspace);
    EXPECT_EQ(phone.element("Passcode entry").value, "\u2022");
    phone.key(hid::usageBackspace);
    phone.key(hid::usageBackspace);  // with nothing entered: back to the Lock Screen
    EXPECT_TRUE(phone.has("Press home to open"));
    phone.press(lockScreenHomeButton);
    // Eight digits aren't checked by themselves.
    for (char digit : std::string("24681357")) phone.key(lockScreenDigitUsage(digit));
    EXPECT_TRUE(phone.device().isPasscodeLocked());
    phone.key(hid::usageReturn);
    EXPECT_FALSE(phone.device().isPasscodeLocked());
    EXPECT_EQ(phone.element("name").value, "");
}

TEST(VirtualLockScreen, WithoutAPasscodeHomeOrASwipeUpOpensTheLockScreen) {
    LockScreenPhone phone;
    // The lock button alone sleeps and wakes straight back.
    phone.press(lockScreenLockButton);
    phone.press(lockScreenLockButton);
    EXPECT_FALSE(phone.device().showsLockScreen());

    phone.device().lockWithPasscode(std::nullopt);
    EXPECT_FALSE(phone.device().isPasscodeLocked());
    EXPECT_FALSE(phone.publishedLocked());
    phone.press(lockScreenLockButton);  // wakes
    EXPECT_TRUE(phone.device().showsLockScreen());
    phone.tap(phone.element("Press home to open").frame.center());  // a tap opens nothing
    EXPECT_TRUE(phone.device().showsLockScreen());
    phone.press(lockScreenHomeButton);
    EXPECT_FALSE(phone.device().showsLockScreen());
    EXPECT_TRUE(phone.has("counter"));

    phone.device().lockWithPasscode(std::nullopt);
    phone.press(lockScreenHomeButton);  // wakes
    const Size size = phone.interfacePoints();
    phone.drag({size.width / 2, size.height - 2}, {size.width / 2, size.height - 300}, 8, 3);
    EXPECT_FALSE(phone.device().showsLockScreen());
    EXPECT_EQ(phone.device().frontApp(), std::optional<std::string>(testAppBundleID));  // not sent home
}

TEST(VirtualLockScreen, TVsAndWatchesHaveNoLockScreen) {
    for (const char* productType : {"AppleTV14,1", "Watch7,18"}) {
        SCOPED_TRACE(productType);
        HostedDevice device(productType);
        device.device().lockWithPasscode("1234");
        EXPECT_FALSE(device.device().isPasscodeLocked());
        EXPECT_FALSE(device.device().showsLockScreen());
    }
}

}  // namespace
}  // namespace tolvane::simdevice
