// Moving a cabled Android phone to Wi-Fi and back through the app model:
// who is refused before adb is asked, what a locked phone answers, what is
// remembered and logged for each outcome, and which links a disconnect
// drops.
#include <nlohmann/json.hpp>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "LoggedErrors.h"
#include "androidengine/AndroidEngine.h"
#include "appmodel/AndroidWiFiService.h"
#include "foundation/UserDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using State = AndroidPhone::State;

// Replaces the three adb hooks of the Wi-Fi service with lambdas that write down their arguments
// and then answer from the trust and outcome members. The members are called at the time of the
// query, so a test can swap either one after SetUp and the next connect sees the new answer.
struct AppModelWiFi : AppModelLifecycleFixture {
    std::vector<std::string> features;
    std::vector<std::string> trustAsked;  // USB serials
    std::vector<std::pair<std::string, std::vector<std::string>>> connects;
    std::vector<std::string> disconnects;
    std::function<std::string()> trust = [] { return std::string("User 0 (current): deviceLocked=0"); };
    std::function<AndroidWiFi::Outcome()> outcome = [] {
        return AndroidWiFi::Outcome{AndroidWiFi::Outcome::Kind::connected, "192.168.1.20:5555"};
    };
    // Whether the phone was among those changing over while adb was asked.
    bool connectingDuringConnect = false;

    void SetUp() override {
        // The base SetUp comes first because everything after it is set on the model.
        AppModelLifecycleFixture::SetUp();
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
        model->androidWiFi().trustDump = [this](const std::string& serial) {
            // Written down before the answer is asked for, so a query that throws still counts as
            // asked.
            trustAsked.push_back(serial);
            return trust();
        };
        model->androidWiFi().adbConnect = [this](const std::string& serial,
                                                 const std::vector<std::string>& offline) {
            connects.emplace_back(serial, offline);
            // connect runs off the main thread here, so the hook hops to the main queue to read
            // the set of phones changing over, in the middle of the adb call. The flag is filled
            // in before the hook goes on.
            MainQueue::sync([&] {
                connectingDuringConnect = model->androidWiFi().connecting().get().contains("PHONE-ID");
            });
            return outcome();
        };
        model->androidWiFi().adbDisconnect = [this](const std::string& serial) {
            disconnects.push_back(serial);
            // The address is on the list before the throw. A test can therefore see both that this
            // link was tried and that the ones after it still were.
            if (serial == "10.0.0.7:5555") throw TolvaneError("error: no such device");
        };
    }

    // The id is fixed at PHONE-ID, which is the key the remembered addresses are checked under.
    // Only the links differ from test to test.
    DeviceRecord phone(std::vector<AndroidPhone::Link> links) {
        AndroidPhone android("PHONE-ID", std::move(links));
        android.deviceName = "Pat's Pixel";
        DeviceRecord record(android);
        registry->store(record);
        return record;
    }

    // Gives the message of whatever connect throws, or an empty string when it returns normally,
    // so one comparison covers success and failure.
    std::string connectFailure(const std::string& udid) {
        try {
            runOffMain([&] { model->androidWiFi().connect(udid); });
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
};

const char* const usbFirst = "Connect the phone with a USB cable first: it starts listening over Wi-Fi from there.";

}  // namespace

TEST(AndroidTrustDump, TheFirstLockStateInTheDumpIsTheAnswer) {
    // An empty optional means the dump doesn't say, which is kept apart from false: connect goes
    // on in both cases, but only a definite true refuses the phone.
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"    User 0 (current): trusted=false, deviceLocked=1, isActiveUnlockRunning=0", true},
        {"User 0 (current): deviceLocked=0, trustManaged=0", false},
        {"deviceLocked=yes deviceLocked=1", true},  // the first that is a 0 or a 1
        {"deviceLocked=0 deviceLocked=1", false},
        {"User 0 (current): trusted=false", std::nullopt},
        {"", std::nullopt},
        {"deviceLocked=", std::nullopt},
    };
    for (const auto& [dump, locked] : cases) EXPECT_EQ(AndroidEngine::deviceLocked(dump), locked) << dump;
}

TEST_F(AppModelWiFi, OnlyAPhoneOnlineOverUSBIsMovedAndALockedOneIsAskedToUnlockFirst) {
    // Each entry misses just one of the conditions: a USB link, the online state, a serial.
    const std::vector<std::vector<AndroidPhone::Link>> refused = {
        {{false, std::string("10.0.0.7:5555"), State::online}},     // Wi-Fi only
        {{true, std::string("R5CT1"), State::unauthorized}},       // USB, not allowed yet
        {{true, std::nullopt, State::online}},                     // USB without a serial
    };
    for (const auto& links : refused) {
        const auto record = phone(links);
        EXPECT_EQ(connectFailure(record.udid.text()), usbFirst);
    }
    // An id the registry doesn't know gets the same advice as a phone without a usable cable link.
    EXPECT_EQ(connectFailure("NOT-LISTED"), usbFirst);
    // The refusals above come before the lock query, not only before the connection.
    EXPECT_TRUE(trustAsked.empty());
    EXPECT_TRUE(connects.empty());

    // Locked: nothing but the lock query reaches adb.
    const auto record = phone({{true, std::string("R5CT1"), State::online}});
    trust = [] { return std::string("User 0 (current): trusted=false, deviceLocked=1"); };
    EXPECT_EQ(connectFailure(record.udid.text()),
              "Unlock Pat's Pixel first: it asks on its screen whether to allow this computer over Wi-Fi.");
    EXPECT_EQ(trustAsked, std::vector<std::string>{"R5CT1"});
    EXPECT_TRUE(connects.empty());
    // A refusal must not leave the phone marked as changing over.
    EXPECT_FALSE(model->androidWiFi().connecting().get().contains(record.udid.text()));
    // Three refused link sets, one unlisted id and one locked phone make five: the use is counted
    // before anything is checked.
    EXPECT_EQ(features.size(), 5u);
    for (const auto& feature : features) EXPECT_EQ(feature, "connect_wifi");
}

TEST_F(AppModelWiFi, AnUnknownOrFailedLockQueryLetsTheConnectionGoOn) {
    const auto record = phone({{true, std::string("R5CT1"), State::online}});
    // The first answer is a dump without a lock state, the second a query that fails. Neither
    // proves the phone locked, so neither may stop the connection.
    for (auto answer : std::vector<std::function<std::string()>>{
             [] { return std::string("User 0 (current): trusted=false"); },
             []() -> std::string { throw TolvaneError("adb: device offline"); }}) {
        trust = answer;
        EXPECT_EQ(connectFailure(record.udid.text()), "");
    }
    // One adb connect for each answer, so both went past the lock check.
    EXPECT_EQ(connects.size(), 2u);
}

TEST_F(AppModelWiFi, EachOutcomeIsRememberedAndLoggedAndAFailureComesBackUnchanged) {
    LoggedInfo info;
    // Of the four links only the second is Wi-Fi, offline and has a serial. The cable link
    // supplies the serial to connect with, the third has nothing to name it by, and the fourth is
    // online.
    const auto record = phone({{true, std::string("R5CT1"), State::online},
                               {false, std::string("10.0.0.7:5555"), State::offline},
                               {false, std::nullopt, State::offline},
                               {false, std::string("10.0.0.8:5555"), State::online}});
    EXPECT_EQ(connectFailure(record.udid.text()), "");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].first, "R5CT1");
    EXPECT_EQ(connects[0].second, std::vector<std::string>{"10.0.0.7:5555"});  // offline Wi-Fi links with a serial
    // The phone is in the set while adb is asked and out of it once connect has returned.
    EXPECT_TRUE(connectingDuringConnect);
    EXPECT_FALSE(model->androidWiFi().connecting().get().contains(record.udid.text()));
    EXPECT_EQ(AndroidWiFi::rememberedAddresses(*defaults).at("PHONE-ID"), "192.168.1.20:5555");
    EXPECT_TRUE(lifecycleLogged(info, "] connected over Wi-Fi"));

    // A link still waiting for approval isn't a failure: connect returns normally and the new
    // address, ending in 21, replaces the one ending in 20.
    outcome = [] { return AndroidWiFi::Outcome{AndroidWiFi::Outcome::Kind::waitingForApproval, "192.168.1.21:5555"}; };
    EXPECT_EQ(connectFailure(record.udid.text()), "");
    EXPECT_EQ(AndroidWiFi::rememberedAddresses(*defaults).at("PHONE-ID"), "192.168.1.21:5555");
    EXPECT_TRUE(lifecycleLogged(info, "] Wi-Fi link waits for Allow on the phone"));

    const std::string notOnWiFi = "The phone isn't on Wi-Fi: join the same Wi-Fi network as this computer, then try again.";
    // The error's text has to reach both the caller and the log word for word.
    outcome = [&]() -> AndroidWiFi::Outcome { throw TolvaneError(notOnWiFi); };
    EXPECT_EQ(connectFailure(record.udid.text()), notOnWiFi);
    EXPECT_TRUE(lifecycleLogged(info, "] Connect over Wi-Fi failed: " + notOnWiFi));
    EXPECT_FALSE(model->androidWiFi().connecting().get().contains(record.udid.text()));
    // A failed attempt leaves the address from the last good outcome in place.
    EXPECT_EQ(AndroidWiFi::rememberedAddresses(*defaults).at("PHONE-ID"), "192.168.1.21:5555");
}

TEST_F(AppModelWiFi, DisconnectingDropsTheRememberedAddressOnceAndEveryWiFiLinkDespiteFailures) {
    // The remembered address is one of the links: dropped once, in link order.
    auto record = phone({{true, std::string("R5CT1"), State::online},
                         {false, std::string("10.0.0.7:5555"), State::online},
                         {false, std::nullopt, State::offline},
                         {false, std::string("adb-R5CT1._adb-tls-connect._tcp"), State::offline}});
    // The second entry belongs to another phone and has to survive the disconnect.
    defaults->set("androidWiFiAddresses", nlohmann::json{{"PHONE-ID", "10.0.0.7:5555"}, {"OTHER", "10.0.0.9:5555"}});
    runOffMain([&] { model->androidWiFi().disconnect(record.udid.text()); });
    // The hook throws for the first address, yet the second link is still dropped. The cable link
    // and the link without a serial are never passed to adb.
    EXPECT_EQ(disconnects, (std::vector<std::string>{"10.0.0.7:5555", "adb-R5CT1._adb-tls-connect._tcp"}));
    // The phone's entry is gone although adb failed to drop that very address.
    EXPECT_EQ(*defaults->object("androidWiFiAddresses"), (nlohmann::json{{"OTHER", "10.0.0.9:5555"}}));

    // Remembered but no longer a link: dropped first.
    disconnects.clear();
    // The registry record still lists both Wi-Fi links, so with this address, which matches
    // neither, three disconnects are due.
    defaults->set("androidWiFiAddresses", nlohmann::json{{"PHONE-ID", "192.168.1.20:5555"}});
    runOffMain([&] { model->androidWiFi().disconnect(record.udid.text()); });
    EXPECT_EQ(disconnects, (std::vector<std::string>{"192.168.1.20:5555", "10.0.0.7:5555",
                                                     "adb-R5CT1._adb-tls-connect._tcp"}));

    // A device the registry no longer lists: only the use is counted.
    disconnects.clear();
    features.clear();
    // Returns without an error, unlike connect, which refuses an id that isn't listed.
    runOffMain([&] { model->androidWiFi().disconnect("NOT-LISTED"); });
    EXPECT_TRUE(disconnects.empty());
    EXPECT_EQ(features, std::vector<std::string>{"disconnect_wifi"});
}
