// open_settings and open_url: the route each kind of device takes, the
// answers that tell a changed screen from an unchanged one, the refusals
// that come before the device is touched, and the device's session stamped
// only after an action succeeded.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "devices/AndroidPhone.h"
#include "FakeAgentHost.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "Refusal.h"
#include "ScriptedEngine.h"
#include "StandardDefaults.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace tt = TolvaneTools;

// An engine that records what it was asked to open or launch and answers
// whether the screen changed as the test says.
class OpenToolsEngine : public testing::ScriptedEngine {
public:
    // The kind is fixed for the engine's lifetime, so a test that moves to another kind of device
    // needs a new engine, which the fixture's use() builds.
    explicit OpenToolsEngine(DeviceRecord record, EngineKind kind)
        : ScriptedEngine(std::move(record)), kind_(kind) {}

    // Returned by openURL and openSystemSettings alone. launchApp returns nothing, so a plain
    // launch of Settings has no unchanged screen to report.
    bool screenChanges = true;
    // Looked at only by openURL; launches, Android settings actions and app lists go through even
    // while this is true.
    bool locked = false;
    bool listFails = false;
    // One string per call, in call order, with the verb first and its argument after it. Tests
    // compare the whole list, so an extra, missing or reordered call fails them.
    std::vector<std::string> calls;

    EngineKind kind() const override { return kind_; }
    // The lock is checked before the call is recorded, so a refused open leaves no entry in calls.
    bool openURL(const std::string& url) override {
        if (locked) throw DeviceLockedError(device().name, "iOS");
        calls.push_back("url " + url);
        return screenChanges;
    }
    // Declaring this override hides the base class's other launchApp overloads; the using line
    // below brings them back. The same holds for listApps further down.
    void launchApp(const std::string& bundleID) override { calls.push_back("launch " + bundleID); }
    using ScriptedEngine::launchApp;
    // The package is added after a space only when given: "settings A" without one, "settings A
    // com.example.shop" with one.
    bool openSystemSettings(const std::string& action, const std::optional<std::string>& package) override {
        calls.push_back("settings " + action + (package ? " " + *package : ""));
        return screenChanges;
    }
    // Recorded before it can throw, so a failed look-up still shows as "list".
    std::vector<DeviceCtl::AppInfo> listApps() override {
        calls.push_back("list");
        if (listFails) throw TolvaneError("the app list didn't come");
        // The names are picked for the look-ups: "Sho" is part of both Shop and Shopper but equals
        // neither, while "Field Notes" differs from its identifier, which shows whether an answer
        // uses the name or the identifier.
        return {{"com.example.shop", "Shop", "1.0", std::nullopt},
                {"com.example.shopper", "Shopper", "1.0", std::nullopt},
                {"com.example.notes", "Field Notes", "1.0", std::nullopt}};
    }
    using ScriptedEngine::listApps;

private:
    EngineKind kind_;
};

DeviceRecord openToolsRealPhone() {
    DeviceRecord record("00008140-0012345678901234", "Lab iPhone");
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    return record;
}

DeviceRecord openToolsRecord(const char* udid, const char* name, const char* deviceClass, const char* productType) {
    DeviceRecord record(udid, name);
    record.deviceClass = deviceClass;
    record.productType = productType;
    return record;
}

// Starts each test on a booted simulator. Tests for another device call use() first, before
// anything is opened.
class OpenToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        use(testing::bootedPhoneRecord("SIM-1", "Desk Sim"), EngineKind::simulator);
        // The context shares the host by pointer, so a later use() changes what the handlers see
        // without rebuilding the context.
        context.host = host;
    }

    // Makes the record the host's only and selected device, with a fresh engine: calls is empty,
    // screenChanges is true again, and flags set on the earlier engine are gone. host->acted is
    // not cleared, so stamps add up across devices within one test.
    void use(DeviceRecord record, EngineKind kind) {
        host->records = {record};
        host->selected = record.udid.text();
        engine = std::make_shared<OpenToolsEngine>(record, kind);
        host->engines = {{record.udid.text(), engine}};
    }
    // Only the first content item is read, and at(0) throws if the handler answers with none, so
    // an empty answer fails the test instead of reading out of range.
    std::string settings(json arguments) { return tt::openSettings(arguments, context).at(0).text; }
    std::string url(json arguments) { return tt::openURL(arguments, context).at(0).text; }

    // Must stay declared before standardDefaults, which is built from it; members are initialised
    // in the order of declaration.
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<OpenToolsEngine> engine;
    tt::ToolContext context;
};

TEST_F(OpenToolsTest, SettingsRefusalsComeBeforeTheEngineIsAsked) {
    struct Case {
        const char* name;
        DeviceRecord record;
        EngineKind kind;
        json arguments;
        std::string message;
    };
    // The watch case gives an empty page by itself and is still refused, so an empty page is not
    // the same as no page. An empty app, in the next test, is.
    const Case cases[] = {
        {"page and app", openToolsRealPhone(), EngineKind::native, {{"page", "wifi"}, {"app", "Shop"}},
         "Give page or app, not both"},
        {"an empty page still counts", openToolsRealPhone(), EngineKind::native, {{"page", ""}, {"app", "Shop"}},
         "Give page or app, not both"},
        {"only the exact name", openToolsRealPhone(), EngineKind::native, {{"page", "WiFi"}}, "Unknown page"},
        {"separators too", openToolsRealPhone(), EngineKind::native, {{"page", "Wi-Fi"}}, "Unknown page"},
        {"Android's column", DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)),
         EngineKind::android, {{"page", "General"}}, "Unknown page"},
        {"a watch's page", openToolsRecord("W-1", "Lab Watch", "Watch", "Watch7,1"), EngineKind::native,
         {{"page", ""}},
         "Lab Watch is an Apple Watch: its Settings has no links to a page or to an app's page. Call open_settings "
         "without page or app, then scroll_to and tap_text the page."},
        {"a TV's page", openToolsRecord("TV-1", "Den TV", "AppleTV", "AppleTV14,1"), EngineKind::native,
         {{"app", "com.example.shop"}},
         "Den TV is an Apple TV: its Settings takes no links to a page or to an app's page. Call open_settings "
         "without page or app, then move the focus to the page (tap it) and select it."},
        {"a headset's page", openToolsRecord("V-1", "Lab Vision", "RealityDevice", "RealityDevice14,1"),
         EngineKind::native, {{"page", "general"}},
         "Lab Vision is an Apple Vision Pro: its Settings takes no links to a page or to an app's page. Call "
         "open_settings without page or app, then tap the page in its sidebar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine each round keeps calls from one case out of the next.
        use(c.record, c.kind);
        EXPECT_EQ(testing::plainFailure([&] { settings(c.arguments); }), c.message);
        // Not even "list" may appear: for the TV case, the refusal has to come before the app is
        // looked up.
        EXPECT_TRUE(engine->calls.empty());
        EXPECT_TRUE(host->acted.empty());
    }
}

TEST_F(OpenToolsTest, PagesOpenThroughTheirURLsAndSayWhenTheScreenStayed) {
    use(openToolsRealPhone(), EngineKind::native);
    // An empty app is no app.
    EXPECT_EQ(settings({{"page", "about"}, {"app", ""}}), "Opened Settings › about.");
    // Exactly one entry also proves that the empty app caused no look-up, which would have added
    // "list".
    EXPECT_EQ(engine->calls, std::vector<std::string>{"url prefs:root=General&path=About"});
    EXPECT_EQ(host->acted, std::vector<std::string>{"00008140-0012345678901234"});

    engine->screenChanges = false;
    EXPECT_EQ(settings({{"page", "privacy_tracking"}}),
              "Asked Lab iPhone to open Settings › privacy_tracking (prefs:root=Privacy&path=USER_TRACKING), but its "
              "screen didn't change. Check with list_elements.");

    // The new engine starts with screenChanges true, so it has to be set to false again on the
    // next line.
    use(testing::bootedPhoneRecord("SIM-1", "Desk Sim"), EngineKind::simulator);
    engine->screenChanges = false;
    // Same sentence as for the phone, plus a hint that only the simulator gets.
    EXPECT_EQ(settings({{"page", "wifi"}}),
              "Asked Desk Sim to open Settings › wifi (prefs:root=WIFI), but its screen didn't change. Check with "
              "list_elements. A simulator's Settings has fewer pages than a device's (no Wi-Fi, Bluetooth, Cellular "
              "or Display & Brightness): this one may not be there.");
    // Two stamps from the phone, about and privacy_tracking, and one from the simulator, though
    // two of the three left the screen as it was.
    EXPECT_EQ(host->acted.size(), 3u) << "an unchanged screen is still a success";
}

TEST_F(OpenToolsTest, AnAppsPageOnARealPhoneIsLabelledByItsBundleIdentifier) {
    use(openToolsRealPhone(), EngineKind::native);
    EXPECT_EQ(settings({{"app", "com.example.shop"}}), "Opened com.example.shop's page in Settings.");
    // Named by its display name: looked up, and labelled by the identifier.
    EXPECT_EQ(settings({{"app", "Field Notes"}}), "Opened com.example.notes's page in Settings.");
    // The identifier goes straight into the URL, with no "list" before it; only the display name
    // needs the look-up.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"url App-prefs:com.example.shop", "list",
                                                       "url App-prefs:com.example.notes"}));

    // Several apps hold the name and none is equal: nothing opens.
    EXPECT_EQ(testing::errorMessage([&] { settings({{"app", "Sho"}}); }),
              "No app named \"Sho\" on Lab iPhone. It could be: Shop (com.example.shop), Shopper "
              "(com.example.shopper).");
    // The two opened pages each left a stamp; the ambiguous name added none.
    EXPECT_EQ(host->acted.size(), 2u);
}

TEST_F(OpenToolsTest, ASimulatorOpensItsAppsListAndNamesTheRowToTap) {
    EXPECT_EQ(settings({{"app", "com.example.shop"}}),
              "Opened Settings › Apps on Desk Sim: a simulator's Settings has no link to an app's own page. Tap "
              "\"Shop\" in the list (scroll_to finds it) for com.example.shop's page.");
    // Here the list is read even for an identifier, because the answer needs the display name,
    // "Shop", as the row to tap.
    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"list", "url settings-navigation://com.apple.Settings.Apps"}));

    // Not installed, or the list fails: the identifier is the row.
    engine->listFails = true;
    // Stays false for the rest of the test, which is why the last answer also begins with "Asked".
    engine->screenChanges = false;
    EXPECT_EQ(settings({{"app", "com.example.gone"}}),
              "Asked Desk Sim to open Settings › Apps, but its screen didn't change (check with list_elements): a "
              "simulator's Settings has no link to an app's own page. Tap \"com.example.gone\" in the list (scroll_to "
              "finds it) for com.example.gone's page.");

    // Named by the agent: its own words are the row.
    engine->listFails = false;
    // Drops the entries of the two earlier calls so that the comparison below covers just the next
    // one.
    engine->calls.clear();
    // "field notes" finds Field Notes despite the different case. The row keeps the words as
    // given, while the page is named by the identifier found.
    EXPECT_EQ(settings({{"app", "field notes"}}),
              "Asked Desk Sim to open Settings › Apps, but its screen didn't change (check with list_elements): a "
              "simulator's Settings has no link to an app's own page. Tap \"field notes\" in the list (scroll_to "
              "finds it) for com.example.notes's page.");
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"list", "url settings-navigation://com.apple.Settings.Apps"}));
}

TEST_F(OpenToolsTest, SettingsWithoutAPageLaunchesEachKindsOwnApp) {
    struct Case {
        DeviceRecord record;
        EngineKind kind;
        std::string launched;
    };
    const Case cases[] = {
        {testing::bootedPhoneRecord("SIM-1", "Desk Sim"), EngineKind::simulator, "launch com.apple.Preferences"},
        {openToolsRecord("W-1", "Lab Watch", "Watch", "Watch7,1"), EngineKind::native, "launch com.apple.NanoSettings"},
        {openToolsRecord("TV-1", "Den TV", "AppleTV", "AppleTV14,1"), EngineKind::native, "launch com.apple.TVSettings"},
        {openToolsRecord("V-1", "Lab Vision", "RealityDevice", "RealityDevice14,1"), EngineKind::native,
         "launch com.apple.Preferences"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.name);
        use(c.record, c.kind);
        // use() leaves old stamps in place; without this, the second round would compare {"SIM-1",
        // "W-1"} with {"W-1"}.
        host->acted.clear();
        EXPECT_EQ(settings(json::object()), "Opened Settings.");
        EXPECT_EQ(engine->calls, std::vector<std::string>{c.launched});
        EXPECT_EQ(host->acted, std::vector<std::string>{c.record.udid.text()});
    }
}

TEST_F(OpenToolsTest, AndroidOpensSettingsActionsAndLeavesTheSessionUnstamped) {
    use(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)),
        EngineKind::android);
    // With neither page nor app the engine's false is ignored, while the page and app requests
    // below turn it into the "Asked" sentence.
    engine->screenChanges = false;
    EXPECT_EQ(settings(json::object()), "Opened Settings.") << "whatever the engine reports";
    EXPECT_EQ(settings({{"page", "date_time"}}),
              "Asked Pixel 9 to open Settings › date_time (android.settings.DATE_SETTINGS), but its screen didn't "
              "change. Check with list_elements.");
    EXPECT_EQ(settings({{"app", "com.example.shop"}}),
              "Asked Pixel 9 to open com.example.shop's App info, but its screen didn't change. Check with "
              "list_elements.");
    engine->screenChanges = true;
    EXPECT_EQ(settings({{"app", "Shop"}}), "Opened com.example.shop's App info in Settings.");
    EXPECT_EQ(settings({{"page", "wifi"}}), "Opened Settings › wifi.");
    // "list" appears once, before the request that named the app Shop; the one that gave the
    // identifier went directly to the action.
    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"settings android.settings.SETTINGS",
                                        "settings android.settings.DATE_SETTINGS",
                                        "settings android.settings.APPLICATION_DETAILS_SETTINGS com.example.shop", "list",
                                        "settings android.settings.APPLICATION_DETAILS_SETTINGS com.example.shop",
                                        "settings android.settings.WIFI_SETTINGS"}));
    // Five opens succeeded, and none of them stamped a session on Android.
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(OpenToolsTest, URLsPassUnchangedAndAnUnchangedScreenIsNoFailure) {
    EXPECT_EQ(url({{"url", "maps://?q=coffee"}}), "Opened maps://?q=coffee.");
    engine->screenChanges = false;
    // An empty string is still a URL that was given, so it reaches the engine as it is; only an
    // absent or null url is refused, as the next test shows.
    EXPECT_EQ(url({{"url", ""}}),
              "Asked Desk Sim to open , but its screen didn't change. Take a screenshot to check; if it didn't open, "
              "call open_url again.");
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"url maps://?q=coffee", "url "}));
    EXPECT_EQ(host->acted, (std::vector<std::string>{"SIM-1", "SIM-1"}));
}

TEST_F(OpenToolsTest, AMissingURLIsRefusedBeforeAnyDeviceIsLookedUp) {
    host->records.clear();  // a look-up would fail with another sentence
    // An explicit null is treated like a missing key.
    for (const json& arguments : {json::object(), json{{"url", nullptr}}}) {
        SCOPED_TRACE(arguments.dump());
        EXPECT_EQ(testing::refusalSentence([&] { url(arguments); }), "Give url: the URL or deep link to open.");
    }
}

TEST_F(OpenToolsTest, ALockedDeviceEndsWithTheLockMessageAndNothingStamped) {
    engine->locked = true;
    // The engine throws the same error for both tools, without naming either, so the tool to call
    // again must be filled in above the engine. Only that ending is compared.
    const auto message = testing::errorMessage([&] { url({{"url", "https://example.com"}}); });
    EXPECT_NE(message.find("call open_url again."), std::string::npos) << message;
    // A page is needed here: on this simulator it opens through openURL, where the lock is
    // checked, while Settings without a page would be launched and never meet it.
    const auto settingsMessage = testing::errorMessage([&] { settings({{"page", "wifi"}}); });
    EXPECT_NE(settingsMessage.find("call open_settings again."), std::string::npos) << settingsMessage;
    EXPECT_TRUE(host->acted.empty());
}

}  // namespace
}  // namespace tolvane
