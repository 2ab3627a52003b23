#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "SecretServiceSession.h"
#include "approvals/ActForUser.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using tolvane::testing::SecretServiceSession;

namespace {

using H = ActForUser::Handling;

class ActForUserStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SecretServiceSession::available()) GTEST_SKIP() << "no session bus or keyring daemon installed";
        static SecretServiceSession session;
        (void)session;
        keychain.removeAll();
    }
    void TearDown() override { keychain.removeAll(); }

    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    KeychainStore keychain{"com.vantorel.tolvane.actforuser-test"};
};

}  // namespace

TEST_F(ActForUserStoreTest, ReadsItsRecordsAndOnlyAlwaysAllowOutlivesTheProcess) {
    struct Case {
        nlohmann::json storedMode;
        ActForUserMode expected;
    };
    for (const auto& c : {Case{nullptr, ActForUserMode::alwaysAsk}, Case{"alwaysAsk", ActForUserMode::alwaysAsk},
                          Case{"untilQuit", ActForUserMode::alwaysAsk}, Case{"alwaysAllow", ActForUserMode::alwaysAllow},
                          Case{true, ActForUserMode::alwaysAsk}}) {
        auto stored = UserDefaults::inMemory();
        if (!c.storedMode.is_null()) stored->set("actForUserMode", c.storedMode);
        EXPECT_EQ(ActForUser(stored, keychain).mode(), c.expected) << c.storedMode;
    }

    defaults->set("actForUserPasscodeDevices", {{"UDID-1", "Pat's iPhone"}});
    defaults->set("actForUserAppleAccount", "pat@example.com");
    ActForUser store(defaults, keychain);
    EXPECT_EQ(store.passcodeDevices(), (std::map<std::string, std::string>{{"UDID-1", "Pat's iPhone"}}));
    EXPECT_EQ(store.appleAccount(), "pat@example.com");

    // A table of another shape counts as no saved devices.
    defaults->set("actForUserPasscodeDevices", nlohmann::json::array({"UDID-1"}));
    EXPECT_TRUE(ActForUser(defaults, keychain).passcodeDevices().empty());
}

TEST_F(ActForUserStoreTest, HandlingFollowsTheModeAndWhatIsSaved) {
    defaults->set("actForUserPasscodeDevices", {{"SAVED", "Phone"}});
    ActForUser asking(defaults, keychain);
    for (const char* kind : {"passcode", "apple_account", "paste", "vpn", "profile", "face_id", "purchase"})
        EXPECT_EQ(asking.handling(kind, "SAVED"), H::userOnly()) << kind;

    defaults->set("actForUserMode", "alwaysAllow");
    ActForUser allowing(defaults, keychain);
    struct Case {
        const char* kind;
        const char* udid;
        H expected;
    };
    for (const auto& c : {
             Case{"passcode", "SAVED", H::typesSecret(SavedSecretKind::passcode)},
             Case{"passcode", "OTHER", H::needsSecret(SavedSecretKind::passcode)},
             Case{"apple_account", "SAVED", H::needsSecret(SavedSecretKind::appleAccount)},
             Case{"paste", "OTHER", H::agentAnswers()},
             Case{"vpn", "OTHER", H::agentAnswers()},
             Case{"profile", "OTHER", H::agentAnswers()},
             Case{"face_id", "SAVED", H::userOnly()},
             Case{"touch_id", "SAVED", H::userOnly()},
             Case{"purchase", "SAVED", H::userOnly()},
             Case{"Passcode", "SAVED", H::userOnly()},  // kinds compare exactly
         })
        EXPECT_EQ(allowing.handling(c.kind, c.udid), c.expected) << c.kind << " " << c.udid;

    defaults->set("actForUserAppleAccount", "Apple Account");
    EXPECT_EQ(ActForUser(defaults, keychain).handling("apple_account", "X"),
              H::typesSecret(SavedSecretKind::appleAccount));
}

TEST_F(ActForUserStoreTest, SavedSecretsComeFromTheKeychainOnlyWhileRecorded) {
    keychain.set("123456", "SAVED");
    keychain.set("hunter2", "UNLISTED");
    keychain.set("s3cret pass", ActForUser::appleAccountItem);
    defaults->set("actForUserPasscodeDevices", {{"SAVED", "Phone"}, {"NO-ITEM", "Pad"}});
    ActForUser store(defaults, keychain);

    EXPECT_EQ(store.savedSecret(SavedSecretKind::passcode, "SAVED"), "123456");
    EXPECT_EQ(store.savedSecret(SavedSecretKind::passcode, "UNLISTED"), std::nullopt);
    EXPECT_EQ(store.savedSecret(SavedSecretKind::passcode, "NO-ITEM"), std::nullopt);
    // No account recorded: the item in the keychain doesn't count.
    EXPECT_EQ(store.savedSecret(SavedSecretKind::appleAccount, "SAVED"), std::nullopt);

    defaults->set("actForUserAppleAccount", "pat@example.com");
    EXPECT_EQ(ActForUser(defaults, keychain).savedSecret(SavedSecretKind::appleAccount, "ANY"), "s3cret pass");
}

TEST_F(ActForUserStoreTest, RemovingForgetsTheItemAndTheRecordForGood) {
    keychain.set("123456", "ONE");
    keychain.set("654321", "TWO");
    keychain.set("s3cret", ActForUser::appleAccountItem);
    defaults->set("actForUserMode", "alwaysAllow");
    defaults->set("actForUserPasscodeDevices", {{"ONE", "Phone"}, {"TWO", "Pad"}});
    defaults->set("actForUserAppleAccount", "pat@example.com");
    ActForUser store(defaults, keychain);

    store.removePasscode("ONE");
    store.removeAppleAccountPassword();

    EXPECT_EQ(keychain.string("ONE"), std::nullopt);
    EXPECT_EQ(keychain.string("TWO"), "654321");
    EXPECT_EQ(keychain.string(ActForUser::appleAccountItem), std::nullopt);
    EXPECT_EQ(store.handling("passcode", "ONE"), H::needsSecret(SavedSecretKind::passcode));
    EXPECT_EQ(store.handling("apple_account", "ONE"), H::needsSecret(SavedSecretKind::appleAccount));

    // What a later launch reads.
    EXPECT_EQ(defaults->stringMap("actForUserPasscodeDevices"), (std::map<std::string, std::string>{{"TWO", "Pad"}}));
    EXPECT_FALSE(defaults->contains("actForUserAppleAccount"));
    ActForUser relaunched(defaults, keychain);
    EXPECT_EQ(relaunched.savedSecret(SavedSecretKind::passcode, "ONE"), std::nullopt);
    EXPECT_EQ(relaunched.savedSecret(SavedSecretKind::passcode, "TWO"), "654321");
    EXPECT_EQ(relaunched.appleAccount(), std::nullopt);
}
