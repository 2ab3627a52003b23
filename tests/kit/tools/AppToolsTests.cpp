// The app and process tools over an engine that records what it was asked:
// the refusals and their texts, the name lookup, the launch options and
// answer, the listings and their records, and install_app through the
// device's app target.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apptools/AppHandlers.h"
#include "apptools/AppLaunching.h"
#include "apptools/ProcessListing.h"
#include "foundation/HomeTilde.h"
#include "foundation/TolvaneError.h"
#include "kit/simulator/RecordingXcrun.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::plainFailure;

// The default phone's UDID. The launch test expects it in host->acted, and the install test builds
// its expected simctl command from it, so the fixture and both tests must share one value.
constexpr const char* appToolsUDID = "7C3D9E20-0000-4000-8000-0000000000A7";

DeviceCtl::AppInfo appToolsApp(std::string name, std::string bundleID, std::optional<std::string> version = {},
                               std::optional<std::string> path = {}) {
    DeviceCtl::AppInfo app;
    app.name = std::move(name);
    app.bundleID = std::move(bundleID);
    app.version = std::move(version);
    app.path = std::move(path);
    // Derived from the bundle identifier, case and trailing dot included: com.apple.Preferences is
    // first party, com.example.shop isn't. The include_system tests rest on this flag, so a test
    // app picks its side by its identifier.
    app.isFirstParty = app.bundleID.starts_with("com.apple.");
    return app;
}

// Records launches, ends, removals and listings; answers processes and a
// lock as the test sets them.
class AppToolsEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;

    // One launch as the engine received it, after the tool has turned language and locale into
    // arguments. Comparing it with the answer text shows that what was said is what was passed.
    struct Launch {
        std::string bundleID;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        bool relaunch = false;
    };
    std::vector<Launch> launches;
    std::vector<std::string> terminated;
    std::vector<std::string> uninstalled;
    // Handed out unchanged by processes(). The terminate test empties it to turn the answer from
    // "Terminated" into "wasn't running".
    std::vector<DeviceProcess> running;
    // Lets a test prove that an answer came without asking for the installed apps. It is raised
    // before the scripted list runs, so a listing that throws counts too.
    int listings = 0;
    int appsChangedCalls = 0;
    bool locked = false;
    bool failTerminate = false;
    std::function<void()> whileLaunching;  // run inside each launch (a slow tool)

    // Overriding this one overload would hide the base class's others of the same name, hence the
    // using-declaration after it; listApps needs the same.
    void launchApp(const std::string& bundleID, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, bool relaunch) override {
        // The lock is checked before anything is recorded, so a refused launch leaves no entry in
        // launches.
        if (locked) throw DeviceLockedError(device().name, device().isAndroid() ? "Android" : "iOS");
        // Runs before the launch is recorded but inside the engine call, so time that it adds to a
        // manual clock counts as time the launch took.
        if (whileLaunching) whileLaunching();
        launches.push_back({bundleID, arguments, environment, relaunch});
    }
    using ScriptedEngine::launchApp;
    void terminateApp(const std::string& bundleID) override {
        // Throwing before the push keeps terminated to the calls that succeeded.
        if (failTerminate) throw TolvaneError("found nothing to terminate");
        terminated.push_back(bundleID);
    }
    void uninstallApp(const std::string& bundleID) override { uninstalled.push_back(bundleID); }
    std::vector<DeviceCtl::AppInfo> listApps() override {
        ++listings;
        return ScriptedEngine::listApps();
    }
    using ScriptedEngine::listApps;
    std::vector<DeviceProcess> processes() override { return running; }
    void appsChanged() override { ++appsChangedCalls; }
};

// The bundle identifier the app-naming arguments of a call stand for.
std::string appIdentity(const json& arguments, DeviceEngine& engine) {
    // Takes the engine directly instead of through the context, so one test can ask a phone, a
    // watch and an Android device in turn.
    return tt::appIdentity(tt::AppNameArguments::read(arguments), engine);
}

class AppToolsTest : public ::testing::Test {
protected:
    // The context is given the host once. Later calls of use() change that same host, so the
    // handlers meet the new device with no change to the context.
    AppToolsTest() {
        use(testing::bootedPhoneRecord(appToolsUDID, "Test Phone"));
        context.host = host;
    }

    // Swaps the record, the selection and the engine together. All three go by the same UDID text,
    // and a mismatch would leave the handlers with a selected device that has no engine. Don't use
    // a reference from an earlier call after the next one, because the fixture then drops that
    // engine.
    AppToolsEngine& use(DeviceRecord record) {
        host->records = {record};
        host->selected = record.udid.text();
        engine = std::make_shared<AppToolsEngine>(record);
        host->engines = {{record.udid.text(), engine}};
        return *engine;
    }

    // Calls the handler directly, without a server, and gives back the first piece of the answer
    // alone. The check is an EXPECT because a gtest ASSERT can't be used in a function that
    // returns a value; the empty case is therefore handled again before front().
    std::string text(tt::ContextHandler handler, json arguments = json::object()) {
        const auto answer = handler(arguments, context);
        EXPECT_GE(answer.size(), 1u);
        return answer.empty() ? std::string() : answer.front().text;
    }

    // The answer text and the structured record of a call that wants data.
    std::pair<std::string, json> withData(tt::ContextHandler handler, json arguments = json::object()) {
        // The second argument asks for structured data. The handler has to run inside withCurrent,
        // since that is how it finds this call and leaves its record there; a handler that leaves
        // none gives a null json.
        auto call = std::make_shared<MCPCall>(std::nullopt, true);
        const auto answer = MCPCall::withCurrent(call, [&] { return text(handler, arguments); });
        const auto stored = call->structured.get();
        return {answer, stored ? json::parse(*stored) : json()};
    }

    // Initialised ahead of the constructor body, which already needs the host in use().
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<AppToolsEngine> engine;
    tt::ToolContext context;
};

// Each row's message is compared whole, because the agent reads these texts to correct its call.
TEST_F(AppToolsTest, RefusalsHappenBeforeTheDeviceIsTouched) {
    // Twelve apps share the words "Sketch Pad", more than the refusal for "sketch" will name: it
    // stops after eight suggestions, so the message stays short on a device with many similar
    // apps.
    std::vector<DeviceCtl::AppInfo> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back(appToolsApp("Sketch Pad " + std::to_string(i), "com.example.sketch" + std::to_string(i)));
    engine->apps = [&] { return twelve; };
    struct Row {
        tt::ContextHandler handler;
        json arguments;
        std::string message;
    };
    // Brace lists become json by their shape: {"-a", 1} is a list with one element of the wrong
    // type, while {{"A=B", "1"}} is an object with one key. An extra or missing pair of braces
    // silently tests something else.
    const Row rows[] = {
        {tt::launchApp, json::object(), "Give bundle_id or name"},
        {tt::launchApp, {{"bundle_id", 7}}, "Give bundle_id or name"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"language", "fr!"}},
         "language must be a language code such as fr, pt-BR or zh-Hans"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"locale", "f"}},
         "locale must be a locale identifier such as fr_FR or en_GB"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"arguments", {"-a", 1}}}, "arguments must be a list of strings"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"arguments", "-a"}}, "arguments must be a list of strings"},
        // Given as null is given all the same, and no list.
        {tt::launchApp, {{"bundle_id", "a.b"}, {"arguments", nullptr}}, "arguments must be a list of strings"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"environment", {"A=1"}}}, "environment must map names to strings"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"environment", nullptr}}, "environment must map names to strings"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"environment", {{"A=B", "1"}}}},
         "environment must map names to strings (A=B doesn't)"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"environment", {{"", "1"}}}},
         "environment must map names to strings (an empty name doesn't)"},
        {tt::launchApp, {{"bundle_id", "a.b"}, {"environment", {{"PORT", 8080}}}},
         "environment must map names to strings (PORT doesn't)"},
        {tt::launchApp, {{"name", "Zebra"}}, "No app named \"Zebra\" on Test Phone. Call list_apps for the installed apps."},
        {tt::launchApp, {{"name", "sketch"}},
         "No app named \"sketch\" on Test Phone. It could be: Sketch Pad 1 (com.example.sketch1), Sketch Pad 2 "
         "(com.example.sketch2), Sketch Pad 3 (com.example.sketch3), Sketch Pad 4 (com.example.sketch4), Sketch Pad 5 "
         "(com.example.sketch5), Sketch Pad 6 (com.example.sketch6), Sketch Pad 7 (com.example.sketch7), Sketch Pad 8 "
         "(com.example.sketch8)."},
        {tt::installApp, json::object(), "Missing required argument: path"},
        {tt::installApp, {{"path", 3}}, "Missing required argument: path"},
        {tt::uninstallApp, json::object(), "Missing required argument: bundle_id"},
        {tt::uninstallApp, {{"bundle_id", ""}}, "Missing required argument: bundle_id"},
        {tt::terminateApp, json::object(), "Missing required argument: bundle_id"},
        {tt::terminateApp, {{"bundle_id", json::array()}}, "Missing required argument: bundle_id"},
    };
    for (const auto& row : rows) {
        // Names the failing row by its arguments, since the rows share one loop body.
        SCOPED_TRACE(row.arguments.dump());
        EXPECT_EQ(plainFailure([&] { row.handler(row.arguments, context); }), row.message);
    }
    // Checked once after the whole table: a single call that got through would leave a trace here.
    // The listing count isn't checked, because the rows that give a name have to look at the
    // installed apps.
    EXPECT_TRUE(engine->launches.empty());
    EXPECT_TRUE(engine->terminated.empty());
    EXPECT_TRUE(engine->uninstalled.empty());
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(AppToolsTest, NamesResolveThroughAliasesListingsAndBundleIdentifiers) {
    engine->apps = [] {
        return std::vector<DeviceCtl::AppInfo>{appToolsApp("Shop", "com.example.Shop"),
                                               appToolsApp("Weather Pro", "com.example.weather")};
    };
    // An alias needs no listing on an iPhone.
    EXPECT_EQ(appIdentity({{"name", " SETTINGS "}}, *engine), "com.apple.Preferences");
    // " SETTINGS " was trimmed, matched without regard to case and answered from the aliases
    // alone. This has to be checked before the next lookup, which does list the apps.
    EXPECT_EQ(engine->listings, 0);
    // A name may be a bundle identifier in other case. What comes back is the device's own
    // spelling, com.example.Shop, not the one the caller typed.
    EXPECT_EQ(appIdentity({{"name", "com.example.shop"}}, *engine), "com.example.Shop");
    // Part of a name is enough when one app alone fits. "sketch", which fits twelve, is refused in
    // the test above.
    EXPECT_EQ(appIdentity({{"name", "pro"}}, *engine), "com.example.weather");
    // bundle_id wins over name and is taken as it stands: x.y isn't in the listing, and no lookup
    // corrects it.
    EXPECT_EQ(appIdentity({{"bundle_id", "x.y"}, {"name", "Shop"}}, *engine), "x.y");
    // An empty bundle_id falls back on the name.
    EXPECT_EQ(appIdentity({{"bundle_id", ""}, {"name", "shop"}}, *engine), "com.example.Shop");

    // A watch looks its own apps up, aliases aside.
    SimulatorInfo watch = testing::phoneSimulatorInfo("WATCH-1", "Watch", SimulatorState::booted);
    // Has to be set before the DeviceRecord is built from this info. It makes "Settings", an alias
    // for com.apple.Preferences on the phone, resolve to the watch's own com.apple.NanoSettings.
    watch.productFamily = "Apple Watch";
    auto& watchEngine = use(DeviceRecord(watch));
    watchEngine.apps = [] { return std::vector<DeviceCtl::AppInfo>{appToolsApp("Settings", "com.apple.NanoSettings")}; };
    EXPECT_EQ(appIdentity({{"name", "Settings"}}, watchEngine), "com.apple.NanoSettings");

    // Android: the listing first, then the aliases.
    AndroidPhone phone("R5CX", {{true, "R5CX", AndroidPhone::State::online}});
    phone.deviceName = "Galaxy";
    auto& android = use(DeviceRecord(phone));
    android.apps = [] { return std::vector<DeviceCtl::AppInfo>{appToolsApp("Chrome", "com.example.chromefork")}; };
    // The listing holds Chrome alone, so this answer can come from the aliases only after the
    // listing has found nothing.
    EXPECT_EQ(appIdentity({{"name", "Play Store"}}, android), "com.android.vending");
    EXPECT_EQ(appIdentity({{"name", "chrome"}}, android), "com.example.chromefork");
    // With the listing failing, a name with an alias still resolves. A name without one reports
    // the listing's own error, because "No app named" would claim something nobody could check.
    android.apps = []() -> std::vector<DeviceCtl::AppInfo> { throw TolvaneError("adb went away"); };
    EXPECT_EQ(appIdentity({{"name", "Settings"}}, android), "com.android.settings");
    EXPECT_EQ(plainFailure([&] { appIdentity({{"name", "Shop"}}, android); }), "adb went away");
}

// The language becomes two arguments placed ahead of the caller's own. Its value is in parentheses
// because AppleLanguages holds a list, and a launch argument writes a list that way.
TEST_F(AppToolsTest, LaunchPassesItsOptionsAndSaysWhatItPassed) {
    const auto answer = text(tt::launchApp, {{"bundle_id", "com.example.shop"},
                                             {"language", "fr"},
                                             {"arguments", {"-Flag", "YES"}},
                                             {"environment", {{"B", "2"}, {"A", "1"}}},
                                             {"then", "none"}});
    // The environment was given as B, A and is named as A, B, the order of a sorted map. The names
    // alone are repeated, not the values.
    EXPECT_EQ(answer,
              "Launched com.example.shop with arguments -AppleLanguages (fr) -Flag YES and environment variables A, B.");
    ASSERT_EQ(engine->launches.size(), 1u);
    EXPECT_EQ(engine->launches[0].arguments, (std::vector<std::string>{"-AppleLanguages", "(fr)", "-Flag", "YES"}));
    EXPECT_EQ(engine->launches[0].environment, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
    EXPECT_FALSE(engine->launches[0].relaunch);
    // The host hears of one action, on the device that the launch went to.
    EXPECT_EQ(host->acted, std::vector<std::string>{appToolsUDID});

    // Called without text() so that the number of pieces can be checked. The empty language counts
    // as not given, so no -AppleLanguages pair appears, and the locale is passed bare, without the
    // parentheses a language gets.
    const auto answers = tt::launchApp({{"name", "Maps"}, {"relaunch", true}, {"locale", "pt-BR"}, {"language", ""}},
                                       context);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "Relaunched com.apple.Maps with arguments -AppleLocale pt-BR.");
    // Index 1, since the first launch of this test is still recorded on the same engine.
    EXPECT_TRUE(engine->launches[1].relaunch);
}

// xcrun (or adb, or the bridge) answering half a minute late is worth a
// word: the agent otherwise takes the time for the app's own start.
TEST_F(AppToolsTest, ALaunchThatTookFarLongerThanUsualSaysHowLong) {
    // Time stands still except where the launch itself advances it, so the measured duration is
    // exactly the row's value and the test doesn't wait.
    testing::ScopedManualClock clock;
    struct Row {
        std::chrono::milliseconds took;
        std::string answer;
    };
    // A launch of 15 s still passes without a remark and one of 32.94 s gets it, so the limit lies
    // between them. The duration is given to one decimal: 32,940 ms reads as 32.9 s.
    const Row rows[] = {
        {std::chrono::milliseconds(2'400), "Launched com.example.shop."},
        {std::chrono::milliseconds(15'000), "Launched com.example.shop."},
        {std::chrono::milliseconds(32'940), "Launched com.example.shop. The launch took 32.9 s, far longer than usual."},
    };
    for (const auto& row : rows) {
        engine->whileLaunching = [&] { clock->advance(row.took); };
        EXPECT_EQ(text(tt::launchApp, {{"bundle_id", "com.example.shop"}, {"then", "none"}}), row.answer);
    }
}

TEST_F(AppToolsTest, ALockedDeviceIsRefusedWithWhoCanUnlockIt) {
    AndroidPhone phone("R5CX", {{true, "R5CX", AndroidPhone::State::online}});
    phone.deviceName = "Galaxy";
    use(DeviceRecord(phone)).locked = true;
    // Caught by hand instead of through plainFailure, because the code and the input state matter
    // here as well as the text.
    try {
        tt::launchApp({{"bundle_id", "com.example.shop"}}, context);
        ADD_FAILURE() << "launched";
    } catch (const TolvaneError& error) {
        // The start and the end of the message are pinned, and the wording between them is left
        // open.
        EXPECT_TRUE(error.message().starts_with(
            "Galaxy is locked: Android opens apps and links only once it's unlocked. Only the user can unlock it (PIN, "
            "pattern or password)"))
            << error.message();
        EXPECT_TRUE(error.message().ends_with(", then call launch_app again.")) << error.message();
        EXPECT_EQ(error.code(), ToolErrorCode::deviceLocked);
        // False, not unknown: the launch was refused before anything reached the device, so the
        // caller can repeat it after the unlock without doing something twice.
        EXPECT_EQ(error.inputSent(), false);
    }
    // A launch that throws isn't reported to the host as an action.
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(AppToolsTest, ListAppsAnswersLinesAndTheRecord) {
    engine->apps = [] {
        return std::vector<DeviceCtl::AppInfo>{appToolsApp("Settings", "com.apple.Preferences", "27.0"),
                                               appToolsApp("Shop", "com.example.shop")};
    };
    const auto [all, record] = withData(tt::listApps);
    EXPECT_EQ(all, "Settings \u2014 com.apple.Preferences (27.0)\nShop \u2014 com.example.shop");
    // An app without a version has no version key at all, not a null one, and the apps keep the
    // order of the listing.
    EXPECT_EQ(record, json::parse(R"({"apps":[{"bundleId":"com.apple.Preferences","name":"Settings","version":"27.0"},
                                             {"bundleId":"com.example.shop","name":"Shop"}]})"));
    EXPECT_EQ(text(tt::listApps, {{"include_system", false}}), "Shop \u2014 com.example.shop");

    engine->apps = [] { return std::vector<DeviceCtl::AppInfo>{appToolsApp("Settings", "com.apple.Preferences")}; };
    // There are apps, but the filter removed them all, so the answer tells how to see the rest.
    // The really empty device below gets the short sentence, since leaving out include_system
    // wouldn't help there.
    EXPECT_EQ(text(tt::listApps, {{"include_system", false}}),
              "No apps installed by the user on Test Phone. Call list_apps without include_system for the system's "
              "apps too.");
    engine->apps = [] { return std::vector<DeviceCtl::AppInfo>{}; };
    EXPECT_EQ(text(tt::listApps, {{"include_system", "no"}}), "No apps on Test Phone.");
}

TEST_F(AppToolsTest, ProcessesGetTheirAppsFilteredAndAligned) {
    // The widget's bundle lies inside Shop.app, so the path of process 40213 is under both apps.
    // The deeper bundle must win, or the widget would be listed as the shop.
    engine->apps = [] {
        return std::vector<DeviceCtl::AppInfo>{
            appToolsApp("Shop", "com.example.shop", {}, "/apps/Shop.app"),
            appToolsApp("Widget", "com.example.shop.widget", {}, "/apps/Shop.app/PlugIns/Widget.appex")};
    };
    // The values are PID, name, path, the engine's own app flag and the bundle identifier. PID 88
    // has no path to match an app by, and its identifier merely repeats its name; its line ends in
    // "(app)".
    engine->running = {
        {7, "launchd", "/sbin/launchd", false, std::nullopt},
        {12, "Shop", "/apps/Shop.app/Shop", true, std::nullopt},
        {40213, "Widget", "/apps/Shop.app/PlugIns/Widget.appex/Widget", false, std::nullopt},
        {88, "Preferences", std::nullopt, true, "Preferences"},
    };
    const auto [all, record] = withData(tt::listProcesses);
    // The names line up behind the longest PID: 40213 has five digits and two blanks follow, so
    // the names start after seven characters, and PID 7 is followed by six blanks.
    EXPECT_EQ(all,
              "4 processes on Test Phone (PID, name, app):\n"
              "7      launchd\n"
              "12     Shop  com.example.shop\n"
              "40213  Widget  com.example.shop.widget\n"
              "88     Preferences  (app)");
    EXPECT_EQ(record["total"], 4);
    EXPECT_EQ(record["processes"][0], json::parse(R"({"app":false,"name":"launchd","path":"/sbin/launchd","pid":7})"));
    EXPECT_EQ(record["processes"][2]["bundleId"], "com.example.shop.widget");
    // The engine said false for this process. Finding an app for its path turned the flag to true,
    // which is also what lets apps_only keep it below.
    EXPECT_EQ(record["processes"][2]["app"], true);

    // The filter is trimmed and ignores case. "Widget" doesn't contain "shop" itself, so its
    // process is kept for more than its name. The heading gives the kept count and the total, 2 of
    // 4.
    EXPECT_EQ(text(tt::listProcesses, {{"name", " SHOP "}, {"apps_only", true}}),
              "2 of 4 processes on Test Phone (PID, name, app):\n"
              "12     Shop  com.example.shop\n"
              "40213  Widget  com.example.shop.widget");
}

TEST_F(AppToolsTest, ProcessListingEdgeCases) {
    // Every process known already: the installed apps aren't asked for.
    engine->running = {{7, "a", "/a", true, "com.example.a"}, {12, "b", std::nullopt, false, std::nullopt}};
    // The name column has a least width. The longest PID here has two digits, yet the names start
    // after five characters: 7 is followed by four blanks and 12 by three.
    EXPECT_EQ(text(tt::listProcesses), "2 processes on Test Phone (PID, name, app):\n7    a  com.example.a\n12   b");
    EXPECT_EQ(engine->listings, 0);
    // Blanks filter nothing; with apps only and no app kept they show as given.
    EXPECT_EQ(text(tt::listProcesses, {{"name", "  "}}).substr(0, 13), "2 processes o");
    engine->running = {{12, "b", std::nullopt, false, std::nullopt}};
    // The one process isn't an app, so it is apps_only that empties the list. The count in
    // brackets is the one before filtering.
    EXPECT_EQ(text(tt::listProcesses, {{"name", "  "}, {"apps_only", true}}),
              "No process on Test Phone has \"  \" in its name (1 processes in all).");
    EXPECT_EQ(text(tt::listProcesses, {{"apps_only", true}}), "No process on Test Phone matches (1 processes in all).");
    // A failing app list leaves the processes as they are.
    engine->running = {{5, "x", "/apps/X.app/x", true, std::nullopt}};
    engine->apps = []() -> std::vector<DeviceCtl::AppInfo> { throw TolvaneError("no list"); };
    // The process has a path but no identifier, so the app list is asked for and fails. The error
    // is swallowed, and the engine's own flag still yields "(app)".
    EXPECT_EQ(text(tt::listProcesses), "1 processes on Test Phone (PID, name, app):\n5    x  (app)");
}

TEST_F(AppToolsTest, TerminateAndUninstallAskTheEngineAndSayWhenNothingOfTheAppWasThere) {
    engine->apps = [] { return std::vector<DeviceCtl::AppInfo>{appToolsApp("Shop", "com.example.shop")}; };
    engine->running = {{40, "Shop", std::nullopt, true, "com.example.shop"}};
    EXPECT_EQ(text(tt::terminateApp, {{"bundle_id", "com.example.shop"}}), "Terminated com.example.shop.");
    EXPECT_EQ(engine->terminated, std::vector<std::string>{"com.example.shop"});
    EXPECT_EQ(host->acted.size(), 1u);
    engine->failTerminate = true;
    // The engine's error reaches the caller with its text unchanged.
    EXPECT_EQ(plainFailure([&] { tt::terminateApp({{"bundle_id", "com.example.shop"}}, context); }),
              "found nothing to terminate");
    // Still 1 from the successful call: an end that failed isn't counted as an action on the
    // device.
    EXPECT_EQ(host->acted.size(), 1u);
    engine->failTerminate = false;

    // The device ends nothing and succeeds: the answer says why.
    engine->running.clear();
    // The app is in the listing but has no process now. An app that isn't in the listing gets the
    // other sentence, so a mistyped identifier can be told from an app that had already ended.
    EXPECT_EQ(text(tt::terminateApp, {{"bundle_id", "com.example.shop"}}),
              "com.example.shop wasn't running on Test Phone; nothing was terminated.");
    EXPECT_EQ(text(tt::terminateApp, {{"bundle_id", "com.nope.app"}}),
              "com.nope.app isn't installed on Test Phone; nothing was terminated.");

    EXPECT_EQ(text(tt::uninstallApp, {{"bundle_id", "com.nope.app"}}),
              "com.nope.app isn't installed on Test Phone; nothing was uninstalled.");
    // For an app that isn't installed the engine isn't asked at all, so the removal recorded below
    // is the first.
    EXPECT_TRUE(engine->uninstalled.empty());
    EXPECT_EQ(text(tt::uninstallApp, {{"bundle_id", "com.example.shop"}}), "Uninstalled com.example.shop.");
    EXPECT_EQ(engine->uninstalled, std::vector<std::string>{"com.example.shop"});
}

TEST_F(AppToolsTest, InstallGoesThroughTheAppTargetWithTheTildeExpanded) {
    // Stands in for xcrun while it is in scope, so the install commands are recorded and no
    // simulator is needed.
    testing::RecordingXcrun xcrun;
    testing::TempDir home;
    // Points HOME at the temporary directory for the length of the test, which makes "~" expand to
    // a place the test can fill.
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    std::filesystem::create_directories(home / "Builds/Shop.app");
    // The identifier in this property list is what the answer names. Bare.app has none, so its
    // answer falls back on the path as the caller wrote it, tilde included.
    testing::writeFile(home / "Builds/Shop.app/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                       "<string>com.example.shop</string></dict></plist>");
    EXPECT_EQ(text(tt::installApp, {{"path", "~/Builds/Shop.app"}}), "Installed com.example.shop.");
    std::filesystem::create_directories(home / "Builds/Bare.app");
    EXPECT_EQ(text(tt::installApp, {{"path", "~/Builds/Bare.app"}}), "Installed ~/Builds/Bare.app.");
    // One notice for each successful install, with or without an identifier. The failed install
    // further down must leave the count at 2.
    EXPECT_EQ(engine->appsChangedCalls, 2);
    const auto calls = xcrun.calls();
    ASSERT_EQ(calls.size(), 2u);
    // simctl gets the expanded path, because no shell stands between to expand a tilde.
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"simctl", "install", appToolsUDID, (home / "Builds/Shop.app").string()}));

    // Scripts a failure with exit status 1 for exactly this command line, so the text must match
    // the arguments the tool joins.
    xcrun.answer(std::string("simctl install ") + appToolsUDID + " /nowhere/App.ipa", "", 1, "An error was encountered processing the command (code=22):\nbad app\n");
    EXPECT_THROW(tt::installApp({{"path", "/nowhere/App.ipa"}}, context), TolvaneError);
    EXPECT_EQ(engine->appsChangedCalls, 2);

    // A tilde alone is the home directory. One in the middle of a path, or before a user name that
    // doesn't exist, leaves the path as it was.
    EXPECT_EQ(tolvane::expandingTilde("~", true), home.path().string());
    EXPECT_EQ(tolvane::expandingTilde("/a/~b", true), "/a/~b");
    EXPECT_EQ(tolvane::expandingTilde("~no-such-user-here/x", true), "~no-such-user-here/x");
}

}  // namespace
}  // namespace tolvane
