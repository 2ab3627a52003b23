/*
 * Exercises ActForUser against in-memory defaults and a keychain service of its own, mostly
 * through a real Secret Service session. The defaults carry the mode and the records of what is
 * saved, the keychain carries the secrets, and the tests check that the two stay in step as
 * secrets are saved, read and removed. A second ActForUser built on the same defaults and keychain
 * stands for the next launch, which shows what outlives the process. The last test swaps in a
 * backend that refuses to store, so it needs no session.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "SecretServiceSession.h"
#include "approvals/ActForUser.h"
#include "foundation/KeychainStore.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"

using namespace tolvane;
using tolvane::testing::SecretServiceSession;

namespace {

using H = ActForUser::Handling;

class ActForUserStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, but GoogleTest still calls
        // TearDown, so the removeAll there also runs where no session could be started.
        if (!SecretServiceSession::available()) GTEST_SKIP() << "no session bus or keyring daemon installed";
        // A function-local static is built by the first test that gets here and shared by the
        // later ones until the process ends. The keychain member already exists by then, but its
        // first call comes after this line.
        static SecretServiceSession session;
        (void)session;
        // Each test gets a new fixture and so fresh defaults, but keychain items outlive the
        // fixture. Clearing before as well as after keeps items left by an interrupted run from
        // being taken for this test's.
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
    // A null case stands for a key that was never written. A stored "untilQuit" reads back as
    // alwaysAsk, just as a missing value or the boolean true does, so "alwaysAllow" is the one
    // value here that turns the mode on at launch.
    for (const auto& c : {Case{nullptr, ActForUserMode::alwaysAsk}, Case{"alwaysAsk", ActForUserMode::alwaysAsk},
                          Case{"untilQuit", ActForUserMode::alwaysAsk}, Case{"alwaysAllow", ActForUserMode::alwaysAllow},
                          Case{true, ActForUserMode::alwaysAsk}}) {
        auto stored = UserDefaults::inMemory();
        if (!c.storedMode.is_null()) stored->set("actForUserMode", c.storedMode);
        EXPECT_EQ(ActForUser(stored, keychain).mode(), c.expected) << c.storedMode;
    }

    // The record maps a device's UDID to its display name and holds no passcode. No keychain item
    // is made here, so the two getters below must answer from the defaults alone.
    defaults->set("actForUserPasscodeDevices", {{"UDID-1", "Pat's iPhone"}});
    defaults->set("actForUserAppleAccount", "pat@example.com");
    ActForUser store(defaults, keychain);
    EXPECT_EQ(store.passcodeDevices(), (std::map<std::string, std::string>{{"UDID-1", "Pat's iPhone"}}));
    EXPECT_EQ(store.appleAccount(), "pat@example.com");

    // A table of another shape counts as no saved devices.
    defaults->set("actForUserPasscodeDevices", nlohmann::json::array({"UDID-1"}));
    // A new store is built after the direct write to the defaults, so the check doesn't rely on a
    // living store noticing it.
    EXPECT_TRUE(ActForUser(defaults, keychain).passcodeDevices().empty());
}

TEST_F(ActForUserStoreTest, HandlingFollowsTheModeAndWhatIsSaved) {
    defaults->set("actForUserPasscodeDevices", {{"SAVED", "Phone"}});
    // No mode is stored, so this store asks. The saved device makes no difference then: even
    // "passcode" for SAVED stays with the user.
    ActForUser asking(defaults, keychain);
    for (const char* kind : {"passcode", "apple_account", "paste", "vpn", "profile", "face_id", "purchase"})
        EXPECT_EQ(asking.handling(kind, "SAVED"), H::userOnly()) << kind;

    // Allowed until quit or always: handled alike.
    defaults->set("actForUserMode", "alwaysAllow");
    ActForUser allowing(defaults, keychain);
    // The until-quit mode can't be loaded from defaults, where it reads as alwaysAsk, so this
    // store gets it through setMode. Its own defaults start empty, and savePasscode adds the SAVED
    // record that the other store has from its defaults.
    ActForUser allowingUntilQuit(UserDefaults::inMemory(), keychain);
    allowingUntilQuit.savePasscode("1234", "SAVED", "Phone");
    allowingUntilQuit.setMode(ActForUserMode::untilQuit);
    struct Case {
        const char* kind;
        const char* udid;
        H expected;
    };
    // With the mode on, a passcode depends on the device: SAVED has a record and gets typesSecret,
    // OTHER has none and gets needsSecret. Paste, vpn and profile need no secret, so they are
    // answered for OTHER too. Face, touch and purchase kinds stay with the user in either mode.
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
         }) {
        EXPECT_EQ(allowing.handling(c.kind, c.udid), c.expected) << c.kind << " " << c.udid;
        EXPECT_EQ(allowingUntilQuit.handling(c.kind, c.udid), c.expected) << "until quit: " << c.kind << " " << c.udid;
    }

    defaults->set("actForUserAppleAccount", "Apple Account");
    // The account belongs to no device, so the unknown UDID "X" still gets typesSecret. No
    // password was put in the keychain either: handling goes by the record, not by the item.
    EXPECT_EQ(ActForUser(defaults, keychain).handling("apple_account", "X"),
              H::typesSecret(SavedSecretKind::appleAccount));
}

TEST_F(ActForUserStoreTest, SavedSecretsComeFromTheKeychainOnlyWhileRecorded) {
    // A secret comes back only when record and item both exist. SAVED has both, UNLISTED has an
    // item without a record, and NO-ITEM has a record without an item, so the last two give
    // nullopt.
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
    // The account's item has one fixed key, so the UDID passed along plays no part in finding it.
    EXPECT_EQ(ActForUser(defaults, keychain).savedSecret(SavedSecretKind::appleAccount, "ANY"), "s3cret pass");
}

TEST_F(ActForUserStoreTest, RemovingForgetsTheItemAndTheRecordForGood) {
    keychain.set("123456", "ONE");
    keychain.set("654321", "TWO");
    keychain.set("s3cret", ActForUser::appleAccountItem);
    defaults->set("actForUserMode", "alwaysAllow");
    // Two devices are recorded so that removing ONE also shows that TWO keeps both its item and
    // its record.
    defaults->set("actForUserPasscodeDevices", {{"ONE", "Phone"}, {"TWO", "Pad"}});
    defaults->set("actForUserAppleAccount", "pat@example.com");
    ActForUser store(defaults, keychain);

    store.removePasscode("ONE");
    store.removeAppleAccountPassword();

    EXPECT_EQ(keychain.string("ONE"), std::nullopt);
    EXPECT_EQ(keychain.string("TWO"), "654321");
    EXPECT_EQ(keychain.string(ActForUser::appleAccountItem), std::nullopt);
    // The mode is still alwaysAllow, so a removed secret turns typesSecret into needsSecret and
    // not into userOnly.
    EXPECT_EQ(store.handling("passcode", "ONE"), H::needsSecret(SavedSecretKind::passcode));
    EXPECT_EQ(store.handling("apple_account", "ONE"), H::needsSecret(SavedSecretKind::appleAccount));

    // What a later launch reads.
    EXPECT_EQ(defaults->stringMap("actForUserPasscodeDevices"), (std::map<std::string, std::string>{{"TWO", "Pad"}}));
    // The account's key leaves the defaults altogether; it isn't kept with an empty text.
    EXPECT_FALSE(defaults->contains("actForUserAppleAccount"));
    ActForUser relaunched(defaults, keychain);
    EXPECT_EQ(relaunched.savedSecret(SavedSecretKind::passcode, "ONE"), std::nullopt);
    EXPECT_EQ(relaunched.savedSecret(SavedSecretKind::passcode, "TWO"), "654321");
    EXPECT_EQ(relaunched.appleAccount(), std::nullopt);
}

namespace {

// A keyring that refuses every save, as a session with no Secret Service does.
class ActForUserRefusingKeyring : public SecretBackend {
public:
    std::optional<std::string> lookup(const std::string&, const std::string&) override { return std::nullopt; }
    // Throws before anything is kept, so the caller must not record the secret as saved.
    void store(const std::string&, const std::string&, const std::string&) override {
        throw TolvaneError("The secret wasn't saved: no keyring took it.");
    }
    bool remove(const std::string&, const std::optional<std::string>&) override { return false; }
};

// Looks for part of a line, so whatever the logger puts around the text doesn't matter. It sees
// just what Log::recent(20) returns, so call it soon after the change it is meant to find.
bool actForUserLogged(const std::string& line) {
    for (const auto& logged : Log::recent(20))
        if (logged.find(line) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(ActForUserStoreTest, ModeChangesAreStoredLoggedAndOnlyAlwaysAllowLasts) {
    int writes = 0;
    // The comparison adds 1 for the mode's key and 0 for other keys. The callback refers to a
    // local of this test, so nothing may write these defaults after the body ends; TearDown clears
    // only the keychain.
    defaults->setOnChange([&](const std::string& key) { writes += key == "actForUserMode"; });
    ActForUser store(defaults, keychain);
    EXPECT_FALSE(store.isOn());

    store.setMode(ActForUserMode::untilQuit);
    EXPECT_TRUE(store.isOn());
    // The mode in memory and the stored one differ on purpose here: the store is on, while the
    // defaults say alwaysAsk, which is what makes the permission end with the process.
    EXPECT_EQ(defaults->string("actForUserMode"), "alwaysAsk");
    EXPECT_TRUE(actForUserLogged("act for user: until_quit"));
    EXPECT_EQ(ActForUser(defaults, keychain).mode(), ActForUserMode::alwaysAsk);  // the next launch

    store.setMode(ActForUserMode::alwaysAllow);
    EXPECT_EQ(ActForUser(defaults, keychain).mode(), ActForUserMode::alwaysAllow);
    const int before = writes;
    const auto logged = Log::recent(100).size();
    store.setMode(ActForUserMode::alwaysAllow);  // the same mode: nothing
    EXPECT_EQ(writes, before);
    EXPECT_EQ(Log::recent(100).size(), logged);

    struct Case {
        const char* token;
        std::optional<ActForUserMode> mode;
    };
    // Tokens are a spelling of their own, apart from the stored one: "always_allow" is a token,
    // while the stored "alwaysAllow" is refused, as is an empty text. Valid tokens must also
    // convert back to themselves.
    for (const auto& c : {Case{"always_ask", ActForUserMode::alwaysAsk}, Case{"until_quit", ActForUserMode::untilQuit},
                          Case{"always_allow", ActForUserMode::alwaysAllow}, Case{"alwaysAllow", std::nullopt},
                          Case{"", std::nullopt}}) {
        EXPECT_EQ(actForUserModeFromToken(c.token), c.mode) << c.token;
        if (c.mode) {
            EXPECT_EQ(actForUserModeToken(*c.mode), c.token);
        }
    }
    EXPECT_EQ(actForUserModeTitle(ActForUserMode::untilQuit), "Allow Until Tolvane Quits");
}

TEST_F(ActForUserStoreTest, SavingAPasscodeKeepsItOnlyInTheKeychainTrimmedOfLineBreaks) {
    ActForUser store(defaults, keychain);
    store.setMode(ActForUserMode::alwaysAllow);
    EXPECT_EQ(store.handling("passcode", "ONE"), H::needsSecret(SavedSecretKind::passcode));
    EXPECT_FALSE(store.answersWithoutUser("passcode", "ONE"));

    store.savePasscode("\r\n\n", "ONE", "Phone");  // only line breaks: nothing
    EXPECT_FALSE(store.hasPasscode("ONE"));
    EXPECT_EQ(keychain.string("ONE"), std::nullopt);

    // Only the line break goes: " 1234 \n" is kept as " 1234 ", six characters with both blanks.
    store.savePasscode(" 1234 \n", "ONE", "Phone");
    EXPECT_EQ(keychain.string("ONE"), " 1234 ");  // blanks belong to the passcode
    EXPECT_TRUE(store.has(SavedSecretKind::passcode, "ONE"));
    EXPECT_EQ(store.handling("passcode", "ONE"), H::typesSecret(SavedSecretKind::passcode));
    EXPECT_TRUE(store.answersWithoutUser("passcode", "ONE"));
    EXPECT_EQ(store.handling("passcode", "TWO"), H::needsSecret(SavedSecretKind::passcode));

    // Saving again for a known UDID replaces the secret and the name, so the table below still has
    // a single entry for ONE.
    store.save("9876", SavedSecretKind::passcode, "ONE", "Renamed Phone");
    EXPECT_EQ(store.savedSecret(SavedSecretKind::passcode, "ONE"), "9876");
    EXPECT_EQ(defaults->stringMap("actForUserPasscodeDevices"),
              (std::map<std::string, std::string>{{"ONE", "Renamed Phone"}}));
    // The defaults hold the record, never the secret.
    EXPECT_EQ(defaults->object("actForUserPasscodeDevices")->dump().find("9876"), std::string::npos);
}

TEST_F(ActForUserStoreTest, TheAccountPasswordIsSavedAsGivenUnderATrimmedName) {
    ActForUser store(defaults, keychain);
    store.saveAppleAccountPassword("", std::string("pat@example.com"));
    EXPECT_FALSE(store.hasAppleAccountPassword());

    // A password keeps its line break, unlike a passcode. An account name with nothing but blanks
    // and line breaks falls back to "Apple Account", so the record is still there to show that a
    // password is saved.
    store.saveAppleAccountPassword(" pass word\n", std::string(" \n "));
    EXPECT_EQ(store.appleAccount(), "Apple Account");
    EXPECT_EQ(keychain.string(ActForUser::appleAccountItem), " pass word\n");

    store.saveAppleAccountPassword("other", std::string("  pat@example.com\n"));
    EXPECT_EQ(defaults->string("actForUserAppleAccount"), "pat@example.com");
    // The name given to save() is for devices. For the account it is dropped, and the fallback
    // name replaces the address recorded just before.
    store.save("third", SavedSecretKind::appleAccount, "ANY", "ignored");
    EXPECT_EQ(store.appleAccount(), "Apple Account");
    EXPECT_EQ(store.savedSecret(SavedSecretKind::appleAccount, "ANY"), "third");
}

TEST_F(ActForUserStoreTest, ForgettingEverythingLeavesNoItemNoRecordAndAlwaysAsk) {
    ActForUser store(defaults, keychain);
    store.savePasscode("1111", "ONE", "Phone");
    store.savePasscode("2222", "TWO", "Pad");
    store.saveAppleAccountPassword("secret", std::string("pat"));
    store.setMode(ActForUserMode::alwaysAllow);

    store.forgetEverything();
    for (const char* item : {"ONE", "TWO", ActForUser::appleAccountItem})
        EXPECT_EQ(keychain.string(item), std::nullopt) << item;
    EXPECT_TRUE(store.passcodeDevices().empty());
    EXPECT_FALSE(defaults->contains("actForUserAppleAccount"));
    // The mode is written back as alwaysAsk rather than removed, while the account's key is gone.
    EXPECT_EQ(defaults->string("actForUserMode"), "alwaysAsk");
    const ActForUser relaunched(defaults, keychain);
    EXPECT_EQ(relaunched.mode(), ActForUserMode::alwaysAsk);
    EXPECT_TRUE(relaunched.passcodeDevices().empty());
}

TEST_F(ActForUserStoreTest, EveryChangeOfWhatTheSettingsShowIsTold) {
    ActForUser store(defaults, keychain);
    int told = 0;
    std::optional<std::size_t> devicesSeen;
    auto connection = store.changed.connect([&] {
        ++told;
        // The store answers from inside the signal: it is told outside the lock.
        devicesSeen = store.passcodeDevices().size();
    });

    store.setMode(ActForUserMode::untilQuit);
    EXPECT_EQ(told, 1);
    store.setMode(ActForUserMode::untilQuit);
    EXPECT_EQ(told, 1) << "the same mode again changes nothing";

    store.savePasscode("1234", "ONE", "Phone");
    EXPECT_EQ(told, 2);
    // The count seen inside the signal is already 1, so the signal comes after the record has
    // changed. The removal further down likewise sees 0.
    EXPECT_EQ(devicesSeen, 1u);
    store.savePasscode("\n", "TWO", "Tablet");
    EXPECT_EQ(told, 2) << "a passcode of nothing saves nothing";
    store.saveAppleAccountPassword("pw", std::string("pat@example.com"));
    EXPECT_EQ(told, 3);
    store.removePasscode("ONE");
    EXPECT_EQ(told, 4);
    EXPECT_EQ(devicesSeen, 0u);
    store.removeAppleAccountPassword();
    EXPECT_EQ(told, 5);
    store.forgetEverything();
    // Both secrets are already gone, yet clearing the records is told once, and leaving untilQuit
    // is told once more: 5 + 2 = 7.
    EXPECT_EQ(told, 7) << "the records, then the mode going back to Always Ask";
}

// A plain TEST with its own backend, so it also runs where the fixture's tests are skipped.
TEST(ActForUserWithoutKeyring, SavingFailsClearlyAndRecordsNothing) {
    auto defaults = UserDefaults::inMemory();
    ActForUser store(defaults, KeychainStore{"com.vantorel.tolvane.actforuser-test",
                                             std::make_shared<ActForUserRefusingKeyring>()});
    int told = 0;
    auto connection = store.changed.connect([&] { ++told; });
    // The error must reach the caller and leave no trace: a record without its item would make
    // handling promise a secret that can't be typed.
    EXPECT_THROW(store.savePasscode("1234", "ONE", "Phone"), TolvaneError);
    EXPECT_THROW(store.saveAppleAccountPassword("pw", std::nullopt), TolvaneError);
    EXPECT_EQ(told, 0) << "nothing was saved, so nothing changed";
    EXPECT_FALSE(store.hasPasscode("ONE"));
    EXPECT_FALSE(store.hasAppleAccountPassword());
    EXPECT_FALSE(defaults->contains("actForUserPasscodeDevices"));
    EXPECT_FALSE(defaults->contains("actForUserAppleAccount"));
}
