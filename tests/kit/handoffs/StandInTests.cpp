/*
 * Runs tt::standIn, the call that acts on a device in the user's place, against a host and engines
 * the tests script, and checks what it answers, what reaches the device and what stays saved. The
 * fixture lists one phone and its engine in the host; a test stores a mode and secrets, sets the
 * engine's lock state, screen or tree, and then calls. The engine counts presses, typing or
 * unlocks, so a right answer given after a wrong action still fails. Tests that wait for a device
 * put a manual clock and its runner in place before the call. Secrets must be stored before
 * standIn runs, as it decides from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "approvals/ActForUser.h"
#include "engine/PasscodeUnlocking.h"
#include "FakeAgentHost.h"
#include "foundation/KeychainStore.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "handoffs/StandIn.h"
#include "LoggedErrors.h"
#include "ManualClockRunner.h"
#include "RecordingAndroidBackend.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "ScriptedEngine.h"
#include "SecretServiceSession.h"
#include "StandInEngines.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;
using tt::StandIn;

namespace {

constexpr const char* standInPhoneUDID = "00008140-0012345678901234";

class StandInTest : public ActForUserFixture {
protected:
    void SetUp() override {
        ActForUserFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // set-up here would go on after it.
        if (IsSkipped()) return;
        host.records = {phone};
        host.engines[phone.udid.text()] = engine;
    }

    // Passcodes are keyed by UDID text, while the account password is one value for no device in
    // particular. Left out, it counts as not saved.
    void store(const char* mode, const std::map<std::string, std::string>& passcodes = {},
               std::optional<std::string> accountPassword = std::nullopt) {
        installActForUser(keychain, mode, passcodes, accountPassword);
    }

    // The host serves an Android emulator instead of the phone.
    std::shared_ptr<StandInAndroidEngine> useEmulator() {
        // Both of the host's tables are replaced, not added to, so the phone can't be reached any
        // more. The engine is returned for the test to hold it, set its lock and count its
        // unlocks.
        auto android = std::make_shared<StandInAndroidEngine>(emulator);
        host.records = {emulator};
        host.engines = {{emulator.udid.text(), android}};
        return android;
    }

    DeviceRecord phone{standInPhoneUDID, "Pat's iPhone"};
    DeviceRecord emulator{testEmulator("Pixel_8", "Pixel 8", AndroidEmulator::State::booted)};
    std::shared_ptr<StandInTestEngine> engine = std::make_shared<StandInTestEngine>(phone);
    StandInHost host;
};

}  // namespace

// Each row gives a mode, the saved passcodes and what the device shows, and the one answer wanted.
// None of these answers may come with a press or a typed character, even where a passcode is
// saved.
TEST_F(StandInTest, LooksOnceAndAnswersWithoutTouchingTheDeviceOrTheSavedSecrets) {
    const std::vector<std::string> none;
    const std::vector<std::string> paste{"“Notes” would like to paste from “Safari”", "Allow Paste"};
    const std::vector<std::string> faceID{"Face ID"};
    const std::vector<std::string> account{"Sign In with Your Apple Account", "Password"};
    const auto agentPaste =
        StandIn::agentAnswers("⚠️ iOS is asking whether an app may paste from another app. The user lets you answer "
                              "it for them (Settings › Automation): call handle_alert action=accept (or dismiss). "
                              "Tolvane didn't ask them.");
    struct Case {
        const char* name;
        const char* mode;
        std::map<std::string, std::string> passcodes;
        // No value means the device doesn't say whether it is locked, which is a state of its own:
        // the paste prompt is then still answered as on an open device.
        std::optional<bool> locked;
        std::vector<std::string> screen;
        // When set, reading the screen throws instead of giving the row's texts. The last row has
        // paste texts as well, so answering nothing() there shows that the failure decided it.
        bool screenFails;
        StandIn expected;
    };
    const std::string udid = standInPhoneUDID;
    // The mode turns the same screen into different answers: the paste prompt goes to the agent
    // under alwaysAllow and to the user under alwaysAsk. Face ID stays with the user even under
    // alwaysAllow and with a passcode saved.
    const Case cases[] = {
        {"locked, always ask", "alwaysAsk", {{udid, "2468"}}, true, none, false,
         StandIn::userOnly("Pat's iPhone is locked.")},
        {"locked, passcode not saved", "alwaysAllow", {}, true, none, false,
         StandIn::needsSecret(SavedSecretKind::passcode, true)},
        {"locked, listed but no keychain item", "alwaysAllow", {{udid, ""}}, true, none, false,
         StandIn::needsSecret(SavedSecretKind::passcode, true)},
        {"paste prompt, agents answer", "alwaysAllow", {}, false, paste, false, agentPaste},
        {"paste prompt, lock state unknown", "alwaysAllow", {}, std::nullopt, paste, false, agentPaste},
        {"paste prompt, always ask", "alwaysAsk", {}, false, paste, false,
         StandIn::userOnly("iOS is asking whether an app may paste from another app.")},
        {"Face ID in any mode", "alwaysAllow", {{udid, "2468"}}, false, faceID, false,
         StandIn::userOnly("Face ID confirmation is needed on the device.")},
        {"account password not saved", "alwaysAllow", {}, false, account, false,
         StandIn::needsSecret(SavedSecretKind::appleAccount, false)},
        {"no prompt", "alwaysAllow", {{udid, "2468"}}, false, none, false, StandIn::nothing()},
        {"unreadable screen", "alwaysAllow", {{udid, "2468"}}, std::nullopt, paste, true, StandIn::nothing()},
    };
    for (const auto& c : cases) {
        // A secret left by an earlier row would change a later one: the first row saves 2468, and
        // the second, locked with none saved, would find it and no longer ask for a passcode.
        keychain.removeAll();
        store(c.mode, c.passcodes);
        engine->lockState = [&] { return c.locked; };
        engine->screen = [&]() -> std::vector<std::string> {
            if (c.screenFails) throw TolvaneError("no elements");
            return c.screen;
        };
        EXPECT_EQ(tt::standIn(phone, host), c.expected) << c.name;
        EXPECT_TRUE(engine->presses().empty()) << c.name;
        EXPECT_TRUE(engine->typed().empty()) << c.name;
        // Looking at the device must not use up or drop a secret, so each passcode the row saved
        // is read back through the same shared object the app code asks.
        for (const auto& [udid, passcode] : c.passcodes) {
            if (!passcode.empty()) {
                EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, udid), passcode) << c.name;
            }
        }
    }
}

// The phone is locked, its passcode saved and the mode allows acting, so an unlock lacks nothing
// but the host's consent in the first call and an engine in the second.
TEST_F(StandInTest, AStoppedMirrorOrAMissingSessionStartsNothing) {
    store("alwaysAllow", {{standInPhoneUDID, "2468"}});
    engine->lockState = [] { return std::optional<bool>(true); };
    LoggedLines info('I');

    host.mirroringStopped = true;
    EXPECT_EQ(tt::standIn(phone, host), StandIn::mirrorStopped());
    host.mirroringStopped = false;
    // The record stays and only the engine goes: the host still knows the phone but has no session
    // with it, which is answered differently from a stopped mirror.
    host.engines.clear();
    EXPECT_EQ(tt::standIn(phone, host), StandIn::unreachable());

    EXPECT_EQ(info.lines(), (std::vector<std::string>{"act for user: mirroring " + phone.logTag() + " is stopped; did nothing",
                                                      "act for user: no session with " + phone.logTag() + "; did nothing"}));
    EXPECT_TRUE(engine->presses().empty());
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, standInPhoneUDID), "2468");
}

TEST_F(StandInTest, TheAccountPasswordGoesOnlyIntoAPromptPositivelyTheSystems) {
    store("alwaysAllow", {}, "s3cret pass");
    engine->screen = [] { return std::vector<std::string>{"Sign In with Your Apple Account", "Password"}; };
    // The app list and the path of the process agree: both place the lookalike in a bundle under
    // the folder for installed apps. A process number alone is therefore enough to tie the prompt
    // to an app.
    engine->apps = [] {
        return std::vector<DeviceCtl::AppInfo>{{"com.example.lookalike", "Lookalike", std::nullopt,
                                                "/var/containers/Bundle/Application/AB12/Lookalike.app"}};
    };
    engine->paths = [](std::int64_t) -> std::optional<std::string> {
        return "/var/containers/Bundle/Application/AB12/Lookalike.app/Lookalike";
    };
    const auto refused = StandIn::failed(
        "The Apple Account password prompt on Pat's iPhone isn't iOS's own (an app is in front), so Tolvane didn't "
        "enter the saved one.");

    struct Case {
        const char* name;
        std::optional<std::string> label;
        std::optional<std::int64_t> pid;
        bool treeFails;
    };
    // The first two cases give a sign of another app, by label or by process. The last two give no
    // sign at all and must be refused just the same: not knowing whose prompt it is counts as a
    // no.
    for (const auto& c : {Case{"another app in front", "Lookalike", 612, false},
                          Case{"app known only by its process", std::nullopt, 612, false},
                          Case{"nothing to tell the app by", std::nullopt, std::nullopt, false},
                          Case{"no tree", std::nullopt, std::nullopt, true}}) {
        engine->tree = [&] {
            if (c.treeFails) throw TolvaneError("no tree");
            AccessibilityTree tree;
            AccessibilityTree::Node app;
            app.type = "Application";
            app.label = c.label;
            app.pid = c.pid;
            tree.nodes.push_back(app);
            return tree;
        };
        // Made anew for each case, so that lines() holds this call's line alone and can be
        // compared whole.
        LoggedLines info('I');
        EXPECT_EQ(tt::standIn(phone, host), refused) << c.name;
        EXPECT_EQ(info.lines(), std::vector<std::string>{"act for user: a Apple Account password prompt on " +
                                                         phone.logTag() + " isn't iOS's own; typed nothing"})
            << c.name;
    }
    EXPECT_TRUE(engine->typed().empty());
    // A refusal says nothing against the password itself, so it stays saved, unlike a passcode
    // that failed to unlock.
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::appleAccount, standInPhoneUDID), "s3cret pass");
}

TEST_F(StandInTest, AnAndroidDeviceUnlocksItsOwnWayAndAWrongPasscodeIsForgotten) {
    ScopedManualClock clock;
    // The runner moves the manual clock on while the code under test waits, so seconds of waiting
    // pass without being spent. It must exist before standIn is called.
    ManualClockRunner runner(clock.get());
    auto android = useEmulator();

    store("alwaysAllow", {{emulator.udid.text(), "2468"}});
    EXPECT_EQ(tt::standIn(emulator, host),
              StandIn::did("Tolvane unlocked Pixel 8 with the passcode the user saved for it (they let Tolvane act "
                           "for them in Settings › Automation). Take a screenshot to continue, and call "
                           "request_human_action again if you asked for more than unlocking it."));
    // One unlock through the engine and no button: the Home presses that bring up the phone's
    // keypad have no part in it.
    EXPECT_EQ(android->unlocks, 1);
    EXPECT_TRUE(android->presses().empty());

    // A wrong one: still locked after the check, so it goes, and is never tried again.
    android->locked = true;
    // Clears the 2468 of the first half, so that 1111 is the one passcode saved for the emulator.
    keychain.removeAll();
    store("alwaysAllow", {{emulator.udid.text(), "1111"}});
    LoggedLines info('I');
    EXPECT_EQ(tt::standIn(emulator, host),
              StandIn::failed("The passcode the user saved didn't unlock Pixel 8, so Tolvane forgot it (it never "
                              "tries a wrong one twice)."));
    // Manual time over both runs. The lock gets seconds to open before the passcode is judged
    // wrong, since forgetting it can't be undone.
    EXPECT_GE(runner.advanced(), std::chrono::milliseconds(5000));
    EXPECT_EQ(info.lines().back(),
              "act for user: the saved passcode didn't unlock " + emulator.udid.text() + "; forgotten");
    EXPECT_EQ(keychain.string(emulator.udid.text()), std::nullopt);
    // The device is still locked but nothing is saved for it now, so the third call asks for a
    // passcode. The count below stays at 2, one unlock for 2468 and one for 1111.
    EXPECT_EQ(tt::standIn(emulator, host), StandIn::needsSecret(SavedSecretKind::passcode, true));
    EXPECT_EQ(android->unlocks, 2);
}

TEST_F(StandInTest, AnAndroidEngineTellsAnEmulatorsLockFromItsTrustServiceAndTypesThePasscodeAsKeys) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    TempDir adbFolder;
    // Locked for the service's look and the engine's own; open once the
    // passcode went in.
    const auto asked = (adbFolder / "asked").string();
    // Each trust query adds a line to the file and then counts the lines: the first and second
    // find 1 and 2 and report locked, the third finds 3 and reports open. A further query before
    // the passcode goes in would see an open device and break the test.
    auto sdk = scriptedADB(adbFolder, "case \"$*\" in *'dumpsys trust'*) echo x >> '" + asked +
                                          "'; if [ $(wc -l < '" + asked +
                                          "') -le 2 ]; then echo '(current): deviceLocked=1'; else echo '(current): "
                                          "deviceLocked=0'; fi;; esac");
    auto backend = std::make_shared<RecordingAndroidBackend>();
    auto record = emulator;
    record.emulator->serial = "emulator-5554";
    auto android = engineOnRecorder(record, backend, sdk);
    // Must hold for the test to mean anything: as the plain question gives no answer here, the
    // lock can be learned only from the scripted trust service.
    ASSERT_EQ(android->isLocked(), std::nullopt);  // what an emulator says when asked as a device
    host.records = {record};
    host.engines = {{record.udid.text(), android}};
    store("alwaysAllow", {{record.udid.text(), "2468"}});

    EXPECT_EQ(tt::standIn(record, host),
              StandIn::did("Tolvane unlocked Pixel 8 with the passcode the user saved for it (they let Tolvane act "
                           "for them in Settings › Automation). Take a screenshot to continue, and call "
                           "request_human_action again if you asked for more than unlocking it."));
    // Only the presses are kept, in order; the releases and whatever else the backend recorded
    // don't matter here.
    std::vector<std::string> downs;
    for (const auto& line : backend->described())
        if (line.rfind("key down", 0) == 0) downs.push_back(line);
    // Android numbers the digit keys from 7 for 0, so 2, 4, 6 and 8 come out as 9, 11, 13 and 15.
    // The 66 is Enter, which submits the passcode.
    EXPECT_EQ(downs, (std::vector<std::string>{"key down 9 meta 0x0", "key down 11 meta 0x0", "key down 13 meta 0x0",
                                               "key down 15 meta 0x0", "key down 66 meta 0x0"}));
    // The digits must not appear in an adb command line, as they would with a typed-text command;
    // they go through the backend as keys.
    EXPECT_EQ(readFile(adbFolder / "calls").find("2468"), std::string::npos);
}

TEST_F(StandInTest, ALockStateThatCantBeReadKeepsTheSavedPasscode) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    auto android = useEmulator();
    store("alwaysAllow", {{emulator.udid.text(), "1111"}});
    // Locked when asked first; after the passcode the device no longer says.
    int reads = 0;
    // The first read says locked, which starts the unlock, and every later one says nothing. So
    // the run can tell neither that the passcode worked nor that it was wrong.
    android->lockState = [&] { return ++reads == 1 ? std::optional<bool>(true) : std::nullopt; };

    const auto outcome = tt::standIn(emulator, host);
    EXPECT_EQ(outcome.kind, StandIn::Case::failed);
    // The text goes to the agent, so it must not repeat the passcode.
    EXPECT_EQ(outcome.text.find("1111"), std::string::npos);
    // Only a device that says it is still locked costs the user the saved passcode; silence
    // doesn't.
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, emulator.udid.text()), "1111");
}

TEST_F(StandInTest, CallsForOneDeviceShareOneRun) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    auto android = useEmulator();
    store("alwaysAllow", {{emulator.udid.text(), "2468"}});
    // Holds the first run inside the engine's unlock, so that it is surely still going when the
    // second call comes.
    android->held = true;
    LoggedLines info('I');

    auto first = aside([&] { return tt::standIn(emulator, host); });
    {
        // The second call may start only once the first is inside the engine; otherwise either
        // could become the run the other joins. The predicate also covers an entry made before the
        // wait began.
        std::unique_lock guard(android->stateMutex);
        ASSERT_TRUE(android->changed.wait_for(guard, std::chrono::seconds(60), [&] { return android->entered; }));
    }
    auto second = aside([&] { return tt::standIn(emulator, host); });
    const auto joined = "act for user: " + emulator.logTag() + " is being acted on already; joined that run";
    // Real time, since the manual clock is moved by the runner. If the line doesn't come, the loop
    // ends after ten seconds and the run is still released, so the test fails on its results
    // instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = info.lines();
        if (std::find(lines.begin(), lines.end(), joined) != lines.end()) break;
        std::this_thread::yield();
    }
    {
        // The flag is changed under the mutex the engine waits with; set without it, the change
        // could fall between the engine's check and its sleep, and the wake-up would be lost.
        std::lock_guard guard(android->stateMutex);
        android->held = false;
    }
    android->changed.notify_all();

    const auto one = first.get();
    EXPECT_EQ(one.kind, StandIn::Case::did);
    EXPECT_EQ(second.get(), one);
    EXPECT_EQ(android->unlocks, 1);
    // A call after the run ended looks again: the device is open now.
    EXPECT_EQ(tt::standIn(emulator, host), StandIn::nothing());
}

TEST_F(StandInTest, WithoutAKeypadNothingIsTypedAndThePasscodeStays) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    store("alwaysAllow", {{standInPhoneUDID, "2468"}});
    // Locked whatever is pressed, and no screen is scripted, so no keypad turns up.
    engine->lockState = [] { return std::optional<bool>(true); };
    LoggedLines info('I');

    EXPECT_EQ(tt::standIn(phone, host),
              StandIn::failed("Tolvane couldn't bring up Pat's iPhone's passcode keypad to unlock it, so it typed "
                              "nothing."));
    // Exactly three tries with Home, then it gives up.
    EXPECT_EQ(engine->presses(), std::vector<HardwareButton>(3, HardwareButton::home));
    EXPECT_TRUE(engine->typed().empty());
    EXPECT_EQ(info.lines().back(), "act for user: no passcode keypad on " + phone.logTag() + " after Home; typed nothing");
    // The passcode was not tried, so nothing speaks against it and it stays.
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, standInPhoneUDID), "2468");
}

TEST_F(StandInTest, ADeviceThatOpensAtHomeNeedsNoPasscode) {
    ScopedManualClock clock;
    ManualClockRunner runner(clock.get());
    store("alwaysAllow", {{standInPhoneUDID, "2468"}});
    // Locked only as long as no button was pressed: the first Home opens the device, as one
    // without a passcode would. The saved 2468 must then stay untyped.
    engine->lockState = [this] { return std::optional<bool>(engine->presses().empty()); };

    EXPECT_EQ(tt::standIn(phone, host),
              StandIn::did("Pat's iPhone unlocked without its passcode (they let Tolvane act for them in Settings › "
                           "Automation). Take a screenshot to continue, and call request_human_action again if you "
                           "asked for more than unlocking it."));
    EXPECT_TRUE(engine->typed().empty());
}
