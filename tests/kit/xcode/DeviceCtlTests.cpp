#include "xcode/DeviceCtl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "platform/ToolPaths.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;
using AppInfo = DeviceCtl::AppInfo;

constexpr const char* udid = "00008110-001A2C3E0E38801E";

// devicectl played by the scripted xcrun over a state folder of our own.
class DeviceCtlTest : public ::testing::Test {
protected:
    TempDir state;
    ScopedEnv xcrun{"TOLVANE_XCRUN", testing::binPath("scripted-xcrun").string()};
    ScopedEnv stateEnv{"TOLVANE_TEST_XCRUN_STATE", state.path().string()};
    ScopedEnv faultEnv{"TOLVANE_TEST_XCRUN_FAULT", (state / "fault").string()};

    std::filesystem::path device(const std::string& id = udid) {
        auto folder = state.path() / "devices" / id;
        std::filesystem::create_directories(folder / "apps");
        return folder;
    }
    void addApp(const std::string& fileName, const json& app) {
        testing::writeFile(device() / "apps" / (fileName + ".json"), app.dump());
    }
    void failWith(int status, const std::string& stderrText) {
        testing::writeFile(state / "fault", std::to_string(status) + "\n" + stderrText);
    }
    // The command lines xcrun was given, arguments joined by blanks.
    std::vector<std::string> invocations() {
        std::vector<std::string> lines;
        std::istringstream in(testing::readFile(state / "invocations"));
        for (std::string line; std::getline(in, line);) {
            std::replace(line.begin(), line.end(), '\t', ' ');
            lines.push_back(line);
        }
        return lines;
    }
    std::string lastInvocation() {
        auto all = invocations();
        return all.empty() ? "" : all.back();
    }
};

TEST_F(DeviceCtlTest, AppsAreReadWithTheirDefaultsAndSortedByNameStably) {
    addApp("1", {{"bundleIdentifier", "com.example.b"}, {"name", "b"}});
    addApp("2", {{"bundleIdentifier", "com.example.upper"}, {"name", "A"}, {"version", "2.1"},
                 {"url", "file:///private/var/containers/Bundle/Application/X/A.app/"}, {"removable", false},
                 {"builtByDeveloper", true}, {"defaultApp", false}});
    addApp("3", {{"bundleIdentifier", "com.example.lower"}, {"name", "a"}});
    addApp("4", {{"name", "No identifier"}});
    addApp("5", {{"bundleIdentifier", "com.apple.Preferences"}});
    addApp("6", {{"bundleIdentifier", "com.apple.mobilesafari"}, {"name", "Safari"}, {"defaultApp", false},
                 {"removable", "yes"}});
    addApp("7", {{"bundleIdentifier", "com.example.eclair"}, {"name", "\u00c9clair"}});

    std::vector<AppInfo> expected{
        {"com.example.upper", "A", "2.1", "file:///private/var/containers/Bundle/Application/X/A.app/", false, true,
         false},
        {"com.example.lower", "a", std::nullopt, std::nullopt, true, false, false},
        {"com.example.b", "b", std::nullopt, std::nullopt, true, false, false},
        {"com.apple.Preferences", "com.apple.Preferences", std::nullopt, std::nullopt, true, false, true},
        {"com.example.eclair", "\u00c9clair", std::nullopt, std::nullopt, true, false, false},
        // The explicit "defaultApp" wins over the identifier; a "removable"
        // that is no truth value counts as missing.
        {"com.apple.mobilesafari", "Safari", std::nullopt, std::nullopt, true, false, false},
    };
    EXPECT_EQ(DeviceCtl::apps(udid), expected);
    EXPECT_EQ(lastInvocation(),
              std::string("devicectl device info apps --device ") + udid + " --include-all-apps --json-output - --quiet");

    // A list holding anything but objects reads as no list at all.
    EXPECT_TRUE(DeviceCtl::appInfos(json::parse(R"({"apps": [{"bundleIdentifier": "x"}, 3]})")).empty());
    EXPECT_TRUE(DeviceCtl::appInfos(json::parse(R"({"apps": {"bundleIdentifier": "x"}})")).empty());
}

TEST_F(DeviceCtlTest, InstallLaunchOpenUninstallAndUnpairDriveTheDevice) {
    auto folder = device();
    auto bundle = state / "Build" / "Foo.app";
    testing::writeFile(bundle / "Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.foo</string>\n"
                       "\t<key>CFBundleName</key>\n\t<string>Foo</string>\n"
                       "\t<key>CFBundleShortVersionString</key>\n\t<string>3.4</string>\n</dict>\n</plist>\n");

    EXPECT_EQ(DeviceCtl::install(udid, bundle.string()), "com.example.foo");
    auto apps = DeviceCtl::apps(udid);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleID, "com.example.foo");
    EXPECT_EQ(apps[0].name, "Foo");
    EXPECT_EQ(apps[0].version, "3.4");
    EXPECT_THAT(apps[0].path.value_or(""), ::testing::EndsWith("/Foo.app/"));
    EXPECT_TRUE(apps[0].isDeveloperApp);
    EXPECT_FALSE(apps[0].isFirstParty);

    DeviceCtl::launch(udid, "com.example.foo", true);
    DeviceCtl::launch(udid, "com.example.foo", false);
    DeviceCtl::openURL(udid, "https://example.com/a?b=c d");
    DeviceCtl::uninstall(udid, "com.example.foo");
    DeviceCtl::unpair(udid);
    EXPECT_TRUE(DeviceCtl::apps(udid).empty());
    EXPECT_EQ(testing::readFile(folder / "opened"), "https://example.com/a?b=c d\n");
    EXPECT_TRUE(std::filesystem::exists(folder / "unpaired"));

    std::string u = udid, tail = " --json-output - --quiet";
    EXPECT_EQ(invocations(), (std::vector<std::string>{
                                 "devicectl device install app --device " + u + " " + bundle.string() + tail,
                                 "devicectl device info apps --device " + u + " --include-all-apps" + tail,
                                 "devicectl device process launch --device " + u + " --terminate-existing com.example.foo" + tail,
                                 "devicectl device process launch --device " + u + " com.example.foo" + tail,
                                 "devicectl device process openURL --device " + u + " https://example.com/a?b=c d" + tail,
                                 "devicectl device uninstall app --device " + u + " com.example.foo" + tail,
                                 "devicectl manage unpair --device " + u + tail,
                                 "devicectl device info apps --device " + u + " --include-all-apps" + tail,
                             }));

    // Launching what is not installed fails with the tool's words.
    try {
        DeviceCtl::launch(udid, "com.example.gone", false);
        ADD_FAILURE() << "launched";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "The application \"com.example.gone\" could not be launched because it is not installed.");
        EXPECT_EQ(e.code(), std::nullopt);
        EXPECT_EQ(e.inputSent(), std::nullopt);
    }
}

TEST_F(DeviceCtlTest, ProcessesLockStateAndCoreDeviceIdentifier) {
    auto folder = device();
    testing::writeFile(folder / "processes.json", R"([
        {"processIdentifier": 412, "executable": "file:///private/var/containers/Bundle/Application/A%20B/My%20App.app/My%20App"},
        {"processIdentifier": 1, "executable": "/sbin/launchd"},
        {"executable": "file:///usr/libexec/nopid"},
        {"processIdentifier": 77},
        {"processIdentifier": 90.0, "executable": "not a url/with blanks"},
        {"processIdentifier": 33.9, "executable": "/usr/libexec/cut"},
        {"processIdentifier": 1e300, "executable": "/usr/libexec/beyond"},
        {"processIdentifier": 18446744073709551615, "executable": "/usr/libexec/wrapped"}
    ])");
    EXPECT_EQ(DeviceCtl::processes(udid),
              (std::vector<DeviceCtl::ProcessInfo>{
                  {412, "/private/var/containers/Bundle/Application/A B/My App.app/My App"},
                  {1, "/sbin/launchd"},
                  {90, "not a url/with blanks"},
                  {33, "/usr/libexec/cut"},
              }));

    testing::writeFile(folder / "passcodeRequired", "true");
    EXPECT_TRUE(DeviceCtl::isLocked(udid, 10));
    testing::writeFile(folder / "passcodeRequired", "false");
    EXPECT_FALSE(DeviceCtl::isLocked(udid, 10));
    testing::writeFile(folder / "passcodeRequired", "\"yes\"");
    EXPECT_FALSE(DeviceCtl::isLocked(udid, 10));

    testing::writeFile(state / "devices.json", R"([
        {"identifier": "11111111-0000-0000-0000-000000000001", "hardwareProperties": {"udid": "WATCH-1"}},
        {"identifier": "22222222-0000-0000-0000-000000000002",
         "properties": {"hardware": {"udid": "PHONE-2"}}, "hardwareProperties": {"udid": "IGNORED"}},
        {"hardwareProperties": {"udid": "NO-IDENTIFIER"}},
        {"identifier": "33333333-0000-0000-0000-000000000003", "hardwareProperties": {"udid": "NO-IDENTIFIER"}},
        {"identifier": "44444444-0000-0000-0000-000000000004"}
    ])");
    EXPECT_EQ(DeviceCtl::coreDeviceIdentifier(DeviceIdentifier("WATCH-1")), "11111111-0000-0000-0000-000000000001");
    EXPECT_EQ(DeviceCtl::coreDeviceIdentifier(DeviceIdentifier("PHONE-2")), "22222222-0000-0000-0000-000000000002");
    EXPECT_EQ(DeviceCtl::coreDeviceIdentifier(DeviceIdentifier("IGNORED")), std::nullopt);
    EXPECT_EQ(DeviceCtl::coreDeviceIdentifier(DeviceIdentifier("watch-1")), std::nullopt);
    // The first match answers, even without an identifier.
    EXPECT_EQ(DeviceCtl::coreDeviceIdentifier(DeviceIdentifier("NO-IDENTIFIER")), std::nullopt);
    EXPECT_EQ(lastInvocation(), "devicectl list devices --json-output - --quiet");
}

TEST_F(DeviceCtlTest, SuccessWithoutAReadableAnswerGivesEmptyValues) {
    failWith(0, "");
    EXPECT_EQ(DeviceCtl::run({"list", "devices"}, 10), json::object());
    EXPECT_TRUE(DeviceCtl::apps(udid).empty());
    EXPECT_TRUE(DeviceCtl::processes(udid).empty());
    EXPECT_FALSE(DeviceCtl::isLocked(udid, 10));
    EXPECT_EQ(DeviceCtl::install(udid, "/tmp/X.app"), std::nullopt);
    EXPECT_EQ(DeviceCtl::coreDeviceIdentifier(DeviceIdentifier(udid)), std::nullopt);

    // A "result" that is no object reads as empty too.
    auto script = state / "answer";
    testing::writeFile(script, "#!/bin/sh\necho '{\"result\": [1, 2]}'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ScopedEnv answer("TOLVANE_XCRUN", script.string());
    EXPECT_EQ(DeviceCtl::run({"list", "devices"}, 10), json::object());
}

TEST_F(DeviceCtlTest, FailuresCarryTheToolsOwnWords) {
    // The JSON error description wins over what standard error says.
    try {
        DeviceCtl::uninstall("UNKNOWN-UDID", "com.example.foo");
        ADD_FAILURE() << "no failure";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "The specified device was not found.");
        EXPECT_EQ(e.localizedMessage(), "The specified device was not found.");
    }

    struct Case {
        int status;
        std::string stderrText;
        std::string message;
    };
    // The tool's own "Error:" label goes: the answer that carries the text labels it.
    for (const auto& c : {Case{1, "warning: slow link\nERROR: Connection interrupted.\n\n\n", "Connection interrupted."},
                          Case{64, "Error: Unexpected argument 'device process openURL'", "Unexpected argument 'device process openURL'"},
                          Case{15, "only line", "only line"},
                          Case{15, "Error:", "Error:"},
                          Case{70, "", "devicectl failed (70)"},
                          Case{70, "\n\n", "devicectl failed (70)"}}) {
        failWith(c.status, c.stderrText);
        try {
            DeviceCtl::run({"list", "devices"}, 10);
            ADD_FAILURE() << "status " << c.status << " did not fail";
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.code(), std::nullopt);
        }
    }

    // The status text is localized for the app, English for agents.
    Localization::addTranslations("de", std::string(Localization::defaultTable),
                                  {{"devicectl failed (%@)", "devicectl ist gescheitert (%@)"}});
    Localization::setLanguageForTesting("de");
    failWith(70, "");
    try {
        DeviceCtl::unpair(udid);
        ADD_FAILURE() << "no failure";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "devicectl failed (70)");
        EXPECT_EQ(e.localizedMessage(), "devicectl ist gescheitert (70)");
    }
    Localization::setLanguageForTesting("");
    Localization::clearTranslations();

    // xcrun that cannot be started: the launch error, unchanged.
    ScopedEnv missing("TOLVANE_XCRUN", (state / "no-xcrun").string());
    try {
        DeviceCtl::apps(udid);
        ADD_FAILURE() << "no failure";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(e.code() == std::errc::no_such_file_or_directory);
    }
}

TEST(DeviceCtlAppInfoTest, JsonLeavesOutAbsentTextsAndRequiresTheRest) {
    AppInfo full{"com.example.a", "A", "1.0", "/data/A.app", true, true, false};
    AppInfo bare{"com.example.b", "B", std::nullopt, std::nullopt, false};
    EXPECT_EQ(json(full), json::parse(R"({"bundleID": "com.example.a", "name": "A", "version": "1.0",
        "path": "/data/A.app", "isRemovable": true, "isDeveloperApp": true, "isFirstParty": false})"));
    EXPECT_EQ(json(bare), json::parse(R"({"bundleID": "com.example.b", "name": "B", "isRemovable": false,
        "isDeveloperApp": false, "isFirstParty": false})"));
    EXPECT_EQ(json(full).get<AppInfo>(), full);
    EXPECT_EQ(json(bare).get<AppInfo>(), bare);

    auto withoutFirstParty = json(bare);
    withoutFirstParty.erase("isFirstParty");
    EXPECT_THROW(withoutFirstParty.get<AppInfo>(), json::exception);

    // Absent differs from any present text in equality and hashing.
    AppInfo emptyVersion = bare;
    emptyVersion.version = "";
    EXPECT_NE(emptyVersion, bare);
    EXPECT_NE(std::hash<AppInfo>{}(emptyVersion), std::hash<AppInfo>{}(bare));
}

TEST(ToolPathsTest, AnEmptyOverrideIsIgnored) {
    ScopedEnv chosen("TOLVANE_XCRUN", "/opt/xcode/xcrun");
    EXPECT_EQ(ToolPaths::xcrun(), "/opt/xcode/xcrun");
    ScopedEnv empty("TOLVANE_XCRUN", "");
    EXPECT_FALSE(ToolPaths::xcrun().empty());
    EXPECT_NE(ToolPaths::xcrun(), "/opt/xcode/xcrun");
}

}  // namespace
}  // namespace tolvane
