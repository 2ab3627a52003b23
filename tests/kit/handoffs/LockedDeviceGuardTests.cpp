#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "FakeAgentHost.h"
#include "foundation/TolvaneError.h"
#include "handoffs/LockedDeviceGuard.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "SecretServiceSession.h"
#include "StandInEngines.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;

namespace {

class LockedDeviceGuardTest : public ActForUserFixture {
protected:
    void SetUp() override {
        ActForUserFixture::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone, so without this check the
        // rest of this one would still run.
        if (IsSkipped()) return;
        host.records = {emulator};
        host.engines[emulator.udid.text()] = android;
    }

    // The refusal's text, with its code and flags checked.
    template <class F>
    std::string lockedRefusal(F&& call) {
        try {
            call();
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), ToolErrorCode::deviceLocked);
            EXPECT_EQ(error.inputSent(), false);
            EXPECT_EQ(error.localizedMessage(), error.message());
            return error.message();
        }
        // Reached when the call returns normally; the empty text then also fails the caller's
        // comparison.
        ADD_FAILURE() << "nothing was refused";
        return {};
    }

    DeviceRecord emulator{testEmulator("Pixel_8", "Pixel 8", AndroidEmulator::State::booted)};
    std::shared_ptr<StandInAndroidEngine> android = std::make_shared<StandInAndroidEngine>(emulator);
    StandInHost host;
};

}  // namespace

TEST_F(LockedDeviceGuardTest, AnUnlockedDeviceRunsTheOperationOnceAndOtherErrorsPassUnchanged) {
    installActForUser(keychain, "alwaysAllow", {{emulator.udid.text(), "2468"}});
    int runs = 0;
    EXPECT_TRUE(tt::unlockingIfLocked("open_url", emulator, host, [&] {
        ++runs;
        return true;
    }));
    EXPECT_EQ(runs, 1);

    try {
        tt::unlockingIfLocked("open_settings", emulator, host,
                              [&] { throw TolvaneError("No app has the bundle identifier com.example.nope."); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "No app has the bundle identifier com.example.nope.");
        EXPECT_EQ(error.code(), std::nullopt);
    }
    EXPECT_EQ(android->unlocks, 0);
}

TEST_F(LockedDeviceGuardTest, WithoutAnUnlockForTheUserTheRefusalSaysWhoCanUnlockIt) {
    const DeviceRecord iphone("00008140-0012345678901234", "Pat's iPhone");
    const auto simulator = bootedPhoneRecord("5C0F9B0E-1B2B-4C8B-9D7A-3E4F5A6B7C8D", "iPhone 17");
    struct Case {
        const char* name;
        const char* mode;
        bool saved;
        // Empty means the guard gets no device record; the name in the text can then come only
        // from the error thrown.
        std::optional<DeviceRecord> device;
        const char* system;
        std::string expected;
    };
    // Ending for devices whose passcode could be saved; the simulator and the call without a
    // record get the short ending instead.
    const std::string longForm =
        " (for Tolvane to unlock it, they save its passcode in Settings › Automation with Always Allow, or give it "
        "to you for set_automation), then call open_url again.";
    // An unlock needs both the mode and the saved passcode: the first row has the mode without the
    // passcode, the fourth the passcode without the mode. The last row has both, yet without a
    // device record there is still no unlock.
    const Case cases[] = {
        {"Android phone, nothing saved", "alwaysAllow", false, emulator, "Android",
         "Pixel 8 is locked: Android opens apps and links only once it's unlocked. Only the user can unlock it (PIN, "
         "pattern or password): ask them with request_human_action" + longForm},
        {"iPhone", "alwaysAsk", false, iphone, "iOS",
         "Pat's iPhone is locked: iOS opens apps and links only once it's unlocked. Only the user can unlock it (Face "
         "ID or passcode): ask them with request_human_action" + longForm},
        {"simulator", "alwaysAsk", false, simulator, "iOS",
         "iPhone 17 is locked: iOS opens apps and links only once it's unlocked. Only the user can unlock it (Face ID "
         "or passcode): ask them with request_human_action, then call open_url again."},
        {"saved passcode in Always Ask", "alwaysAsk", true, emulator, "Android",
         "Pixel 8 is locked: Android opens apps and links only once it's unlocked. Only the user can unlock it (PIN, "
         "pattern or password): ask them with request_human_action" + longForm},
        {"no device record", "alwaysAllow", true, std::nullopt, "iOS",
         "Pat's iPhone is locked: iOS opens apps and links only once it's unlocked. Only the user can unlock it (Face "
         "ID or passcode): ask them with request_human_action, then call open_url again."},
    };
    for (const auto& c : cases) {
        // installActForUser only adds keychain items, so a passcode saved for one row would
        // otherwise still be there in the next.
        keychain.removeAll();
        installActForUser(keychain, c.mode,
                          c.saved ? std::map<std::string, std::string>{{emulator.udid.text(), "2468"}}
                                  : std::map<std::string, std::string>{});
        const std::string name = c.device ? c.device->name : "Pat's iPhone";
        int runs = 0;
        EXPECT_EQ(lockedRefusal([&] {
                      tt::unlockingIfLocked("open_url", c.device, host, [&]() -> bool {
                          ++runs;
                          throw DeviceLockedError(name, c.system);
                      });
                  }),
                  c.expected)
            << c.name;
        EXPECT_EQ(runs, 1) << c.name;
    }
    EXPECT_EQ(android->unlocks, 0);
}

TEST_F(LockedDeviceGuardTest, ASavedPasscodeUnlocksTheDeviceAndTheOperationRunsAgain) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    installActForUser(keychain, "alwaysAllow", {{emulator.udid.text(), "2468"}});
    int runs = 0;
    const auto opened = tt::unlockingIfLocked("open_url", emulator, host, [&] {
        ++runs;
        // unlock() writes the lock state under the same mutex. Throwing releases it as the stack
        // unwinds, so the device can be unlocked afterwards without blocking here.
        std::lock_guard guard(android->stateMutex);
        // An unknown lock state counts as locked too. Run 1 sees true and throws, unlock() gets
        // 2468 and sets false, and run 2 returns the text.
        if (android->locked != std::optional<bool>(false)) throw DeviceLockedError("Pixel 8", "Android");
        return std::string("opened");
    });
    EXPECT_EQ(opened, "opened");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(android->unlocks, 1);
}

TEST_F(LockedDeviceGuardTest, AFailedUnlockCarriesItsReasonAndASecondLockIsTheAnswer) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    // The engine opens only for 2468, so 1111 counts as an unlock attempt but leaves it locked.
    installActForUser(keychain, "alwaysAllow", {{emulator.udid.text(), "1111"}});
    int runs = 0;
    EXPECT_EQ(lockedRefusal([&] {
                  tt::unlockingIfLocked("set_connectivity", emulator, host, [&] {
                      ++runs;
                      throw DeviceLockedError("Pixel 8", "Android");
                  });
              }),
              "Pixel 8 is locked: Android opens apps and links only once it's unlocked. The passcode the user saved "
              "didn't unlock Pixel 8, so Tolvane forgot it (it never tries a wrong one twice). Ask the user to unlock "
              "it with request_human_action, then call set_connectivity again.");
    EXPECT_EQ(runs, 1);

    // Unlocked, yet the operation still meets a lock: that error is the answer, once.
    android->locked = true;
    // The refusal above says the wrong passcode was forgotten, so this part needs a store with the
    // right one.
    installActForUser(keychain, "alwaysAllow", {{emulator.udid.text(), "2468"}});
    runs = 0;
    try {
        tt::unlockingIfLocked("open_url", emulator, host, [&] {
            ++runs;
            throw DeviceLockedError("Pixel 8", "Android");
        });
        ADD_FAILURE() << "nothing thrown";
    } catch (const DeviceLockedError& error) {
        EXPECT_EQ(error.deviceName(), "Pixel 8");
    }
    // One run before the unlock and one after it; the second lock doesn't start another round.
    EXPECT_EQ(runs, 2);
}
