#pragma once
// Devices and a host for tests of acting for the user: a device whose lock
// state and screen text the test sets, an Android device that unlocks with
// the passcode its own way, and a host whose mirroring can be stopped.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "approvals/ActForUser.h"
#include "engine/PasscodeUnlocking.h"
#include "FakeAgentHost.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"
#include "handoffs/StandIn.h"
#include "ScriptedEngine.h"
#include "SecretServiceSession.h"
#include "Deadlines.h"

namespace tolvane::TolvaneTools {
// Outcomes as failing tests print them.
inline void PrintTo(const StandIn& outcome, std::ostream* out) {
    static const char* const names[] = {"did", "agentAnswers", "needsSecret", "userOnly",
                                        "failed", "nothing", "mirrorStopped", "unreachable"};
    *out << names[static_cast<int>(outcome.kind)] << "(" << outcome.text;
    if (outcome.kind == StandIn::Case::needsSecret)
        *out << (outcome.secret == SavedSecretKind::passcode ? "passcode" : "appleAccount")
             << (outcome.locked ? ", locked" : "");
    *out << ")";
}
}  // namespace tolvane::TolvaneTools

namespace tolvane::testing {

// A device whose lock state and screen text the test sets, and that notes
// the buttons pressed and the texts typed.
class StandInTestEngine : public ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;

    std::function<std::optional<bool>()> lockState = [] { return std::optional<bool>(false); };
    // The labels on screen; throwing makes the read fail.
    std::function<std::vector<std::string>()> screen = [] { return std::vector<std::string>{}; };

    std::optional<bool> isLocked() override { return lockState(); }
    std::vector<UIElementInfo> elements() override {
        std::vector<UIElementInfo> found;
        for (auto& label : screen()) found.push_back({"StaticText", label, std::nullopt, {}, "test"});
        return found;
    }
    void press(HardwareButton button) override {
        std::lock_guard guard(mutex_);
        presses_.push_back(button);
    }
    using DeviceEngine::press;
    void type(const std::string& text) override {
        std::lock_guard guard(mutex_);
        typed_.push_back(text);
    }
    std::vector<HardwareButton> presses() const {
        std::lock_guard guard(mutex_);
        return presses_;
    }
    std::vector<std::string> typed() const {
        std::lock_guard guard(mutex_);
        return typed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<HardwareButton> presses_;
    std::vector<std::string> typed_;
};

// An Android device, which unlocks with the passcode its own way. The lock
// state follows what the passcode does: `opens` unlocks, anything else
// leaves it locked; `gate` holds the unlocking until the test opens it.
class StandInAndroidEngine : public StandInTestEngine, public PasscodeUnlocking {
public:
    explicit StandInAndroidEngine(DeviceRecord record) : StandInTestEngine(std::move(record)) {
        lockState = [this] {
            std::lock_guard guard(stateMutex);
            return locked;
        };
    }
    std::optional<bool> trustLocked() override { return isLocked(); }
    void unlock(const std::string& passcode) override {
        std::unique_lock guard(stateMutex);
        ++unlocks;
        entered = true;
        changed.notify_all();
        waitOn(changed, guard, [&] { return !held; });
        if (passcode == opens) locked = false;
    }

    std::mutex stateMutex;
    std::condition_variable changed;
    std::optional<bool> locked = true;
    std::string opens = "2468";
    bool held = false;
    bool entered = false;
    int unlocks = 0;
};

class StandInHost : public FakeAgentHost {
public:
    bool mirroringStopped = false;
    bool headless = false;
    std::function<std::optional<bool>()> lockedAnswer = [] { return std::optional<bool>(); };
    bool isMirroringStopped(const DeviceRecord&) override { return mirroringStopped; }
    bool isHeadless() override { return headless; }
    std::optional<bool> isLocked(const DeviceRecord&) override { return lockedAnswer(); }
};

// Installs a shared act-for-user store over the keychain: the mode, the
// devices whose passcode is saved (one with an empty passcode is listed
// without a keychain item) and the Apple Account password, if any.
inline void installActForUser(const KeychainStore& keychain, const char* mode,
                              const std::map<std::string, std::string>& passcodes = {},
                              const std::optional<std::string>& accountPassword = std::nullopt) {
    auto defaults = UserDefaults::inMemory();
    defaults->set("actForUserMode", mode);
    std::map<std::string, std::string> devices;
    for (const auto& saved : passcodes) {
        devices[saved.first] = "a device";
        if (!saved.second.empty()) keychain.set(saved.second, saved.first);
    }
    defaults->set("actForUserPasscodeDevices", devices);
    if (accountPassword) {
        defaults->set("actForUserAppleAccount", "pat@example.com");
        keychain.set(*accountPassword, ActForUser::appleAccountItem);
    }
    ActForUser::setShared(std::make_shared<ActForUser>(defaults, keychain));
}

// A keyring of its own, emptied before and after each test, and the shared
// act-for-user store put back afterwards. Skips without a keyring daemon.
class ActForUserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SecretServiceSession::available()) GTEST_SKIP() << "no session bus or keyring daemon installed";
        static SecretServiceSession session;
        (void)session;
        keychain.removeAll();
    }
    void TearDown() override {
        ActForUser::setShared(nullptr);
        keychain.removeAll();
    }

    KeychainStore keychain{"com.vantorel.tolvane.actforuser-test"};
};

}  // namespace tolvane::testing
