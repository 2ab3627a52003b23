// get_app_info, set_app_settings, list_projects, manage_emulator and
// export_diagnostics over a host that keeps the app's state in memory: the
// answers, the settings text, which changes wait for the user (and that a
// refusal changes nothing), the emulator matching and its refusals, and
// where the diagnostics go.
#include "tools/AppTools.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "approvals/AgentAppInfo.h"
#include "approvals/AgentAppSettings.h"
#include "build/BuildProject.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPServer.h"
#include "support/FakeAgentHost.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;

// The app's state as a test sets it; the emulator and diagnostics actions
// noted ("wipe Pixel_8") and, for a test that says so, failing.
class AppLevelHost : public testing::FakeAgentHost {
  public:
    bool headless = false;
    AgentAppInfo info;
    AgentAppSettings settings;
    std::vector<BuildProject> projects;
    std::vector<std::string> calls;
    // Emulators counted as the agent's own, held by identifier: "Mine_1", not the display name
    // "Agent Phone". The match is exact, so a test must spell the AVD name as it gave it to
    // appEmulator.
    std::vector<std::string> agentEmulators;
    // What duplicateEmulator answers. The tool looks this identifier up in the host's records to
    // name the copy, so a test picks a listed or an unlisted one to get either form of the answer.
    std::string copyIdentifier = "Pixel_8_copy";
    // When set, the next emulator or diagnostics action throws this text as a TolvaneError.
    // Settings changes don't go through act and are not affected.
    std::optional<std::string> failure;
    bool diagnostics = true;  // a host that can write them

    bool isHeadless() override { return headless; }
    AgentAppInfo appInfo() override { return info; }
    AgentAppSettings appSettings() override { return settings; }
    // Notes only that a change arrived, not which fields it held; tests read the outcome from
    // settings. One tool call that gets this far adds exactly one "change", which is how a refused
    // call is told from an applied one.
    void changeAppSettings(const AgentAppSettings::Change& change) override {
        calls.push_back("change");
        settings.apply(change);
    }
    std::vector<BuildProject> buildProjects() override { return projects; }
    bool isAgentEmulator(const std::string& udid) override {
        return std::find(agentEmulators.begin(), agentEmulators.end(), udid) != agentEmulators.end();
    }
    // act runs before the return, so a test with a failure set gets the exception and no
    // identifier.
    std::string duplicateEmulator(const DeviceRecord& device) override {
        act("duplicate", device.udid.text());
        return copyIdentifier;
    }
    void wipeEmulatorData(const DeviceRecord& device) override { act("wipe", device.udid.text()); }
    void deleteEmulator(const DeviceRecord& device) override { act("delete", device.udid.text()); }
    bool canExportDiagnostics() override { return diagnostics; }
    void exportDiagnostics(const std::filesystem::path& destination) override {
        // With diagnostics off the base class answers in place of act, so nothing is added to
        // calls and the tests see the same behavior as a host that never overrode this method.
        if (!diagnostics) return AgentHost::exportDiagnostics(destination);
        act("export", destination.string());
    }

  private:
    // Throws before noting anything, so calls holds only the actions that went through, in order.
    // The entry is the verb, a space and the target, as in "delete Mine_1".
    void act(const std::string& what, const std::string& on) {
        if (failure) throw TolvaneError(*failure);
        calls.push_back(what + " " + on);
    }
};

// The AVD name comes first and serves as the identifier that calls and agentEmulators use; the
// display name comes second. Shut down is the default because the tool refuses to wipe or delete a
// running emulator.
AndroidEmulator appEmulator(std::string avd, std::string name,
                            AndroidEmulator::State state = AndroidEmulator::State::shutdown) {
    return testing::testEmulator(std::move(avd), std::move(name), state);
}

// The error a call throws; fails the test when it answers.
TolvaneError thrownBy(const std::function<void()>& call) {
    // Only TolvaneError is caught. Any other exception leaves the helper and GoogleTest reports it
    // as the test's failure, so a wrong exception type can't pass for a refusal.
    try {
        call();
    } catch (const TolvaneError& error) {
        return error;
    }
    // ADD_FAILURE marks the test failed without returning, which is needed here because the fatal
    // macros can't be used in a function that returns a value. The caller goes on with an empty
    // message, so its own comparisons usually fail as well.
    ADD_FAILURE() << "the call answered";
    return TolvaneError("");
}

// Joins a host, a server and a recording gate for the tool handlers. Tests call the handlers
// directly with gated() or with {} for no server; only the last test goes through the server's
// dispatcher. GoogleTest builds a new fixture for each test, so asked, gateAnswer and the host's
// state start fresh.
class AppLevelTools : public ::testing::Test {
  protected:
    std::shared_ptr<AppLevelHost> host = std::make_shared<AppLevelHost>();
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    std::vector<std::pair<std::string, std::string>> asked;  // the gate's keys and summaries
    // Empty lets the action through; a text refuses it, and that text reaches the caller unchanged
    // as the error's message. It stays in force until a test resets it, so one refusal can cover
    // several calls in a row.
    std::optional<std::string> gateAnswer;

    AppLevelTools() {
        // The lambda holds a bare pointer to the fixture, so the gate may only be called while the
        // fixture lives. The question is noted before the answer is given, so refused questions
        // show up in asked too.
        server->toolGate = [this](const ApprovalQuestion& question) {
            const auto& [key, summary] = question;
            asked.emplace_back(key, summary);
            return gateAnswer;
        };
    }

    // Only the first piece of content is read. at() makes an empty answer throw, and so fail the
    // test, where operator[] would be undefined behavior.
    std::string text(const std::vector<MCPContent>& content) { return content.at(0).text; }
    // A weak pointer is what the handlers take: the fixture keeps the server alive, and an empty
    // {} in its place stands for no one to ask.
    std::weak_ptr<MCPServer> gated() { return server; }
};

// The complete settings text for untouched settings, shared by the settings test and the app info
// test, so a change of wording is made once here. The first nine lines are the settings that
// set_app_settings can change; those under the "Edit" heading are shown to agents but belong to
// the user.
constexpr const char* defaultSettingsText =
    "auto_mirror: off (on: picking a device in the window mirrors it; agents' calls always do)\n"
    "connection: automatic (automatic, usb or wifi: how iPhones and iPads connect)\n"
    "clean_status_bar: off (9:41, full battery and signal while mirrored)\n"
    "show_device_frame: on (the window draws the device's frame)\n"
    "recording_format: mp4 (mp4 or mov, for start_recording and Record)\n"
    "alert_when_device_needs_you: on (a notification and a sound for Face ID, passcodes and "
    "request_human_action)\n"
    "share_analytics: on (anonymous usage data to Vantorel)\n"
    "share_crash_reports: on (kept only: this build of Tolvane names no crash-report address, so no crash "
    "report is ever sent)\n"
    "install_updates: on (kept only: this build of Tolvane has no updater, so nothing downloads or installs "
    "updates)\n"
    "Edit \u203A Settings\u2026 \u203A MCP (the user's own, not changed by agents):\n"
    "mcp_server: on on port 47823\n"
    "ask_before_risky_actions: on\n"
    "always_allowed_tools: none\n"
    "act_for_user: always_ask (Edit \u203A Settings\u2026 \u203A Automation: always_ask, until_quit or always_allow; allowed, "
    "Tolvane "
    "enters the passcodes and passwords the user saved and agents answer every system prompt but Face ID, "
    "Touch ID "
    "and purchases; set_automation changes it when the user asks)";

TEST(AppSettingsValues, DefaultsChangesAndTheirText) {
    // A host without settings of its own answers the defaults.
    testing::FakeAgentHost bare;
    // The cast changes only the static type. The call is still virtual, so this reads whatever a
    // FakeAgentHost answers when seen as a plain AgentHost.
    const auto defaults = static_cast<AgentHost&>(bare).appSettings();
    EXPECT_EQ(tt::settingsText(defaults), defaultSettingsText);
    // Only a build with an updater says what the setting makes it do.
    auto updating = defaults;
    // Only hasUpdater differs from the defaults. The line feeds at both ends of the searched text
    // make it match the whole line, not a part of a longer one.
    updating.hasUpdater = true;
    EXPECT_NE(tt::settingsText(updating).find("\ninstall_updates: on (on: updates download in the background and "
                                              "install once Tolvane and this computer are idle)\n"),
              std::string::npos);

    EXPECT_TRUE(AgentAppSettings::Change{}.isEmpty());
    AgentAppSettings::Change updatesOff;
    // Turning a setting off is a request like any other: false must count as given, distinct from
    // a field nobody set. If isEmpty looked at the value alone, switching updates off would be
    // taken for no change.
    updatesOff.installUpdates = false;
    EXPECT_FALSE(updatesOff.isEmpty());

    // Values outside a setting's own leave it; the other fields still change.
    AgentAppSettings settings;
    AgentAppSettings::Change change;
    change.connection = "ethernet";
    change.recordingFormat = "avi";
    change.cleanStatusBar = true;
    // Each field is judged by itself: "ethernet" and "avi" are dropped without an error while
    // cleanStatusBar in the same change turns on.
    settings.apply(change);
    EXPECT_EQ(settings.connection, "automatic");
    EXPECT_EQ(settings.recordingFormat, "mp4");
    EXPECT_TRUE(settings.cleanStatusBar);
    // Clears every field first, so the next apply carries only the connection and the format and
    // nothing left from the first change.
    change = {};
    change.connection = "wifi";
    change.recordingFormat = "mov";
    settings.apply(change);
    EXPECT_EQ(settings.connection, "wifi");
    EXPECT_EQ(settings.recordingFormat, "mov");

    // Set on the settings directly, since this list is the user's own. Names are joined with a
    // comma and a space; an empty list reads "none", as in the default text.
    settings.alwaysAllowedTools = {"install_app", "open_url"};
    const auto text = tt::settingsText(settings);
    EXPECT_NE(text.find("\nalways_allowed_tools: install_app, open_url\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')');  // no final line feed
}

TEST(AppInfoValues, AHostWithoutItsOwnInfoAnswersWhatItKnows) {
    // The override is private, which doesn't matter: it is reached through AgentHost's virtual
    // call, never by name on this class.
    class HeadlessHost : public testing::FakeAgentHost {
        bool isHeadless() override { return true; }
    };
    HeadlessHost headless;
    const auto info = static_cast<AgentHost&>(headless).appInfo();
    // The question marks stand in for a version and build the host can't tell. What the base can
    // find out it still answers: the headless flag comes from the override and the pid is that of
    // the test process itself.
    EXPECT_EQ(info.version, "?");
    EXPECT_EQ(info.build, "?");
    EXPECT_TRUE(info.headless);
    EXPECT_EQ(info.pid, ::getpid());
    EXPECT_EQ(info.mcpURL, std::nullopt);
    EXPECT_TRUE(info.mirrored.empty());
    EXPECT_EQ(info.waitingApprovals, 0);
    EXPECT_EQ(info.waitingRequests, 0);
    EXPECT_EQ(info.logFile, std::nullopt);
    EXPECT_EQ(info.liveStreamURL, std::nullopt);
}

TEST_F(AppLevelTools, AppInfoTellsTheModeTheServerTheMirrorsAndWhatWaits) {
    // Filled by position, so the order of AgentAppInfo's fields matters: version, build, headless,
    // pid, server address, mirrored devices, approvals, requests, log file, live stream. The two
    // counts differ on purpose, 1 and 2, so swapping them would show, and they cover both "1
    // approval" and the plural "2 device requests".
    host->info = {"3.2",
                  "412",
                  false,
                  4242,
                  "http://127.0.0.1:47823/mcp",
                  {"Pixel 9", "iPhone 17"},
                  1,
                  2,
                  "/home/u/.local/state/Tolvane/Tolvane.log",
                  "http://127.0.0.1:47824/"};
    EXPECT_EQ(
        text(tt::getAppInfo(json::object(), *host)),
        std::string("Tolvane 3.2 (412), pid 4242\n"
                    "mode: window (the user can watch the devices in Tolvane)\n"
                    "mcp_server: http://127.0.0.1:47823/mcp\n"
                    "mirroring: Pixel 9, iPhone 17\n"
                    "waiting_for_user: 1 approval, 2 device requests\n"
                    "log: /home/u/.local/state/Tolvane/Tolvane.log\n"
                    "live_stream: http://127.0.0.1:47824/ (HLS for browsers and web pages, watching only; "
                    "devices.json there lists each device's page and playlist)\n"
                    "Settings (set_app_settings changes the first nine):\n") +
            defaultSettingsText);

    // The other end of each case: no addresses, no mirrors, no log file. A missing log file drops
    // its line altogether, while a missing server or stream keeps its line and says "not
    // listening" or "off". The counts 0 and 1 check that zero takes the plural.
    host->info = {"?", "?", true, 7, std::nullopt, {}, 0, 1, std::nullopt, std::nullopt};
    const auto answer = text(tt::getAppInfo(json::object(), *host));
    // Only the part before the settings is compared here, as the full text was checked above.
    // Should the heading disappear, find returns npos, substr keeps the whole answer and the
    // comparison fails.
    EXPECT_EQ(
        answer.substr(0, answer.find("\nSettings (")),
        "Tolvane ? (?), pid 7\n"
        "mode: headless (no window; started with --headless). The user doesn't see the devices: show them screenshots. Approvals and request_human_action reach them as notifications "
        "and in the terminal Tolvane runs in.\n"
        "mcp_server: not listening\n"
        "mirroring: none\n"
        "waiting_for_user: 0 approvals, 1 device request\n"
        "live_stream: off (the user's: Edit \u203A Settings\u2026 \u203A Advanced \u203A Live Stream in the window, or "
        "-liveStream YES on the command line that starts Tolvane)");
    // The window names only its own setting.
    host->info.headless = false;
    EXPECT_NE(text(tt::getAppInfo(json::object(), *host))
                  .find("\nlive_stream: off (Edit \u203A Settings\u2026 \u203A Advanced \u203A Live Stream, the user's)\n"),
              std::string::npos);
    // Back to headless, because the sentence on how approvals reach the user belongs to that
    // mode's line.
    host->info.headless = true;

    // Where no desktop notification service answers, the terminal is the only way.
    host->info.notificationsShow = false;
    // The searched text runs across the line feed into "mcp_server: ", which pins this sentence as
    // the end of the mode line.
    EXPECT_NE(text(tt::getAppInfo(json::object(), *host))
                  .find("Approvals and request_human_action reach them only in the terminal Tolvane runs in (no "
                        "desktop notification service answers).\nmcp_server: "),
              std::string::npos);
}

TEST_F(AppLevelTools, SettingsChangeOnlyWithASettingAndConsentOnlyWithTheUser) {
    const std::string giveOne =
        "Give at least one setting: auto_mirror, connection, clean_status_bar, show_device_frame, "
        "recording_format, "
        "alert_when_device_needs_you, share_analytics, share_crash_reports, install_updates";
    // Values of the wrong type and unknown keys count as not given: "yes" is no boolean, 3 is no
    // string and "other" is no setting, so the second call is refused exactly like the empty one.
    for (const auto& arguments :
         {json::object(), json{{"auto_mirror", "yes"}, {"connection", 3}, {"other", true}}}) {
        SCOPED_TRACE(arguments.dump());
        const auto error = thrownBy([&] { tt::setAppSettings(arguments, *host, gated()); });
        EXPECT_EQ(error.message(), giveOne);
        EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
        EXPECT_EQ(error.inputSent(), false);
    }

    // A value outside the enumeration is ignored by the host and shows unchanged.
    const auto answer =
        text(tt::setAppSettings({{"connection", "ethernet"}, {"clean_status_bar", true}}, *host, gated()));
    // rfind with position 0 can match only at the start, so this is a prefix test. The answer is
    // "Changed." followed by the full settings as they stand after the change.
    EXPECT_EQ(answer.rfind("Changed.\nauto_mirror: off", 0), 0u) << answer;
    EXPECT_NE(answer.find("\nconnection: automatic ("), std::string::npos);
    EXPECT_NE(answer.find("\nclean_status_bar: on ("), std::string::npos);
    EXPECT_TRUE(asked.empty()) << "General settings don't ask the user";

    // What the app shares and whether it updates itself wait for the user;
    // refused, nothing of the change is applied.
    gateAnswer = "The user declined change_consent_settings. Don't retry; ask the user how to proceed.";
    // Mixes two settings that need consent with auto_mirror, which on its own would not, to show
    // that one refusal holds back the whole call.
    auto error = thrownBy([&] {
        tt::setAppSettings({{"share_analytics", false}, {"install_updates", false}, {"auto_mirror", true}},
                           *host, gated());
    });
    EXPECT_EQ(error.message(), *gateAnswer);
    // A refusal by the gate carries its text and no code. The code notApproved is used further
    // down, where there is no gate to ask.
    EXPECT_EQ(error.code(), std::nullopt);
    // The summary names only the settings that need consent, with their new values; auto_mirror is
    // left out of the question although it waits for the same answer.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                         {"change_consent_settings", "share_analytics: off, install_updates: off"}}));
    EXPECT_FALSE(host->settings.autoMirror);
    EXPECT_TRUE(host->settings.shareAnalytics);

    // With no one to ask, it is refused outright.
    error = thrownBy([&] { tt::setAppSettings({{"share_crash_reports", false}}, *host, {}); });
    EXPECT_EQ(error.code(), ToolErrorCode::notApproved);
    EXPECT_EQ(error.inputSent(), false);
    EXPECT_EQ(
        error.message().rfind("share_analytics, share_crash_reports and install_updates change only with the "
                              "user's approval",
                              0),
        0u)
        << error.message();
    EXPECT_TRUE(host->settings.shareCrashReports);
    // The single "change" is the clean_status_bar call above; neither of the two refused calls
    // reached the host.
    EXPECT_EQ(host->calls, std::vector<std::string>{"change"});

    // Allowed, the whole change is applied.
    gateAnswer.reset();
    EXPECT_NE(text(tt::setAppSettings({{"share_crash_reports", false}, {"recording_format", "mov"}}, *host,
                                      gated()))
                  .find("\nshare_crash_reports: off ("),
              std::string::npos);
    EXPECT_EQ(host->settings.recordingFormat, "mov");
    EXPECT_EQ(asked.back(),
              (std::pair<std::string, std::string>{"change_consent_settings", "share_crash_reports: off"}));
}

TEST_F(AppLevelTools, ProjectsAreListedNewestFirstUpToTheLimit) {
    // With no kind given and nothing to list, the answer speaks of both IDEs. With a kind, the
    // sentence names only that one, even when projects of the other kind exist.
    EXPECT_EQ(text(tt::listProjects(json::object(), *host)),
              "No projects: Xcode and Android Studio haven't opened any on this computer. build_and_run takes a "
              "project's "
              "path all the same.");
    // The empty last field is the time of opening; without it the entry has no "opened" part.
    host->projects = {{BuildProject::Kind::android, "/home/u/src/Notes", "Notes", {}}};
    EXPECT_EQ(text(tt::listProjects({{"kind", "xcode"}}, *host)),
              "No Xcode projects on this computer. build_and_run takes a project's path all the same.");
    // "ios" is accepted as another word for "xcode" and gives the same answer.
    EXPECT_EQ(text(tt::listProjects({{"kind", "ios"}}, *host)),
              "No Xcode projects on this computer. build_and_run takes a project's path all the same.");
    host->projects.push_back({BuildProject::Kind::xcode, "/home/u/src/Maps/Maps.xcodeproj", "Maps",
                              Clock::WallTime(std::chrono::seconds(1'700'000'000))});  // 2023-11-14 22:13 UTC
    // Notes, which has no date, stays ahead of the dated Maps: the order in which the host holds
    // them. Each project takes two lines, the title and then the indented path.
    EXPECT_EQ(text(tt::listProjects(json::object(), *host)),
              "Notes \u00B7 Android Studio\n  /home/u/src/Notes\n"
              "Maps \u00B7 Xcode \u00B7 opened 2023-11-14\n  /home/u/src/Maps/Maps.xcodeproj");
    EXPECT_EQ(text(tt::listProjects({{"kind", "android"}}, *host)),
              "Notes \u00B7 Android Studio\n  /home/u/src/Notes");

    host->projects.clear();
    // 250 projects are more than the largest limit of 200, so the closing "more" line appears in
    // every case below, even at the maximum.
    for (int i = 0; i < 250; ++i)
        host->projects.push_back(
            {BuildProject::Kind::xcode, "/p/" + std::to_string(i), "P" + std::to_string(i), {}});
    struct Case {
        json arguments;
        std::size_t listed;
        std::string last;
    };
    // The limit is kept between 1 and 200, with 30 as the default. 0 and -4 both become 1 and
    // leave 249; 500 becomes 200 and leaves 50; the string "12" is not converted, so 30 are listed
    // and 220 remain.
    const std::vector<Case> cases = {
        {json::object(), 30, "\u2026and 220 more (limit=)"},
        {{{"limit", 0}}, 1, "\u2026and 249 more (limit=)"},
        {{{"limit", -4}}, 1, "\u2026and 249 more (limit=)"},
        {{{"limit", 500}}, 200, "\u2026and 50 more (limit=)"},
        {{{"limit", "12"}}, 30, "\u2026and 220 more (limit=)"},  // not a number: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const auto answer = text(tt::listProjects(c.arguments, *host));
        // Two lines per project, and the closing line ends without a line feed, so the line feeds
        // number exactly twice the projects listed: 60 for the default 30.
        EXPECT_EQ(static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '\n')), 2 * c.listed);
        EXPECT_EQ(answer.substr(answer.rfind('\n') + 1), c.last);
    }
    // Keeps the first 35, just over the default of 30, to check the remainder where it is small:
    // 35 - 30 = 5.
    host->projects.resize(35);
    const auto answer = text(tt::listProjects(json::object(), *host));
    EXPECT_EQ(answer.substr(answer.rfind('\n') + 1), "\u2026and 5 more (limit=)");
}

TEST_F(AppLevelTools, EmulatorRefusalsTouchNothing) {
    // Two emulators share the display name Pixel 8 and differ only in their AVD names, which makes
    // that name ambiguous. Pixel 9 is the only one running.
    host->android.emulators = {appEmulator("Pixel_8", "Pixel 8"), appEmulator("Pixel_8_2", "Pixel 8"),
                               appEmulator("Tablet_API_35", "Big Tablet"),
                               appEmulator("Running_9", "Pixel 9", AndroidEmulator::State::booted)};
    struct Case {
        json arguments;
        std::string message;
        ToolErrorCode code;
    };
    // Names match without regard to case, and spaces around them are trimmed, as " Nexus " shows.
    // An ambiguous name is refused with the AVD names that tell the emulators apart. An unknown
    // action is quoted back, while a missing one gets the same sentence without the quote.
    const std::vector<Case> cases = {
        {{{"emulator", "pixel 8"}, {"action", "wipe_data"}},
         "\"pixel 8\" could be Pixel 8 or Pixel 8: give its AVD name (Pixel_8, Pixel_8_2).",
         ToolErrorCode::ambiguous},
        {{{"emulator", " Nexus "}, {"action", "duplicate"}},
         "No Android emulator matches \"Nexus\". Emulators: Pixel 8, Pixel 8, Big Tablet, Pixel 9.",
         ToolErrorCode::notFound},
        {{{"emulator", "Pixel 9"}, {"action", "delete"}},
         "Pixel 9 is running: shut_down_simulator it first, then delete.",
         ToolErrorCode::invalidArguments},
        {{{"emulator", "Pixel 9"}, {"action", "wipe_data"}},
         "Pixel 9 is running: shut_down_simulator it first, then wipe_data.",
         ToolErrorCode::invalidArguments},
        {{{"emulator", "Big Tablet"}, {"action", "erase"}},
         "action must be duplicate, wipe_data or delete, not \"erase\".",
         ToolErrorCode::invalidArguments},
        {{{"emulator", "Big Tablet"}},
         "action must be duplicate, wipe_data or delete.",
         ToolErrorCode::invalidArguments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const auto error = thrownBy([&] { tt::manageEmulator(c.arguments, *host, gated()); });
        // The prefix belongs to all of these refusals, so the table holds only what follows it. It
        // agrees with inputSent being false.
        EXPECT_EQ(error.message(), "Nothing was sent: " + c.message);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.inputSent(), false);
    }
    host->android.emulators.clear();
    // With no emulators at all the answer can't list any, so it says where they are made instead.
    EXPECT_EQ(thrownBy([&] {
                  tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "delete"}}, *host, gated());
              }).message(),
              "Nothing was sent: No Android emulator matches \"Pixel 8\". This computer has none (Android "
              "Studio's Device "
              "Manager makes them).");
    EXPECT_TRUE(asked.empty()) << "refused before the user is asked";
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(AppLevelTools, EmulatorActionsAskTheUserWhereTheyMust) {
    host->android.emulators = {appEmulator("Pixel_8", "Pixel 8"), appEmulator("Mine_1", "Agent Phone")};
    host->agentEmulators = {"Mine_1"};
    // The host's own record names the emulator where it lists it.
    host->records = {DeviceRecord(appEmulator("Pixel_8", "Pixel 8 (work)")),
                     DeviceRecord(appEmulator("Pixel_8_copy", "Pixel 8 copy"))};

    // "pixel_8" finds the emulator by its AVD name, ignoring case. The copy's identifier,
    // Pixel_8_copy, is then found in the records and shown as "Pixel 8 copy".
    EXPECT_EQ(text(tt::manageEmulator({{"emulator", "pixel_8"}, {"action", "duplicate"}}, *host, gated())),
              "Duplicated Pixel 8 (work) as Pixel 8 copy (shut down; start_simulator starts it).");
    // No record has this identifier, so the answer falls back to the identifier itself.
    host->copyIdentifier = "Pixel_8_unlisted";
    EXPECT_EQ(text(tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "duplicate"}}, *host, gated())),
              "Duplicated Pixel 8 (work) as Pixel_8_unlisted (shut down; start_simulator starts it).");
    EXPECT_TRUE(asked.empty()) << "a copy doesn't ask";

    gateAnswer = "The user declined wipe_emulator_data. Don't retry; ask the user how to proceed.";
    auto error = thrownBy([&] {
        tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "wipe_data"}}, *host, gated());
    });
    EXPECT_EQ(error.message(), *gateAnswer);
    EXPECT_EQ(error.code(), std::nullopt);
    EXPECT_EQ(asked.back(), (std::pair<std::string, std::string>{"wipe_emulator_data",
                                                                 "Pixel 8 (work): erase its apps and data"}));
    // Deleting asks under its own key, apart from wiping, and the question says what will happen
    // to the emulator's files.
    error = thrownBy([&] {
        tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "delete"}}, *host, gated());
    });
    EXPECT_EQ(asked.back(), (std::pair<std::string, std::string>{"delete_emulator",
                                                                 "Pixel 8 (work): move it to the Trash"}));
    // Only the two copies are here: the refused wipe and delete never reached the host.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"duplicate Pixel_8", "duplicate Pixel_8"}));

    // The agent's own emulator goes without asking.
    asked.clear();
    // gateAnswer still holds a refusal at this point, so the deletion can succeed only if the gate
    // isn't consulted.
    EXPECT_EQ(text(tt::manageEmulator({{"emulator", "Agent Phone"}, {"action", "delete"}}, *host, gated())),
              "Deleted Agent Phone: its files are in the Trash and it left Tolvane's list.");
    EXPECT_TRUE(asked.empty());

    gateAnswer.reset();
    EXPECT_EQ(text(tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "wipe_data"}}, *host, gated())),
              "Wiped Pixel 8 (work)'s data: it starts as new (its first boot takes longer).");
    // Without a server to ask, the action goes ahead.
    EXPECT_EQ(text(tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "delete"}}, *host, {})),
              "Deleted Pixel 8 (work): its files are in the Trash and it left Tolvane's list.");
    // The whole history in order. Each entry uses the AVD name, whatever name the call gave, and
    // the two refused actions left no trace.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"duplicate Pixel_8", "duplicate Pixel_8",
                                                     "delete Mine_1", "wipe Pixel_8", "delete Pixel_8"}));

    // The host's failures end the call as they are; a host without emulators
    // answers its own sentence.
    host->failure = "Pixel 8 (work) is running";
    EXPECT_EQ(thrownBy([&] {
                  tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "wipe_data"}}, *host, gated());
              }).message(),
              "Pixel 8 (work) is running");
    // This host lists the emulator but has no action for it, so the matching succeeds and the
    // error comes from the action itself. The list has to be filled, or the call would end earlier
    // with "No Android emulator matches".
    testing::FakeAgentHost bare;
    bare.android.emulators = {appEmulator("Pixel_8", "Pixel 8")};
    EXPECT_EQ(thrownBy([&] {
                  tt::manageEmulator({{"emulator", "Pixel 8"}, {"action", "duplicate"}}, bare, {});
              }).message(),
              "Emulators aren't available here");
}

// The file name's stamp is local time: the tests run in UTC.
class AppLevelDiagnostics : public AppLevelTools {
  protected:
    AppLevelDiagnostics() {
        // The values are copied into strings before setenv runs, because the pointer from getenv
        // may no longer be valid once the variable changes. HOME is set so that ~ expands to a
        // known folder, and tzset makes the C library take up the new TZ.
        if (const char* h = std::getenv("HOME")) savedHome_ = h;
        if (const char* z = std::getenv("TZ")) savedZone_ = z;
        ::setenv("HOME", "/home/ann", 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Clock::setShared(clock_);
    }
    // The environment and the shared clock belong to the whole process, so what is left behind
    // would change later tests. The second tzset is needed for the restored zone to take effect.
    ~AppLevelDiagnostics() override {
        Clock::setShared(nullptr);
        restore("HOME", savedHome_);
        restore("TZ", savedZone_);
        ::tzset();
    }

    // The manual clock's starting time as it appears in a file name: 2023-11-14 22:13:20 in UTC.
    // The fixture never moves the clock, so every archive in these tests gets the same stamp.
    static constexpr const char* stamped = "Tolvane-Diagnostics-20231114-221320.zip";

  private:
    // A variable that wasn't set before is removed, not set to an empty text, since programs can
    // tell the two apart.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedZone_;
};

TEST_F(AppLevelDiagnostics, TheArchiveGoesWhereThePathSaysOnceTheUserAllows) {
    struct Case {
        std::string path;
        std::string archive;
    };
    // A path with the zip extension names the file itself, in capitals too, and the spelling is
    // kept. Any other path is a folder, with or without a slash at the end, and gets the stamped
    // name added. ~ is expanded and ".." is folded away, so /tmp/a/../b.zip becomes /tmp/b.zip.
    const std::vector<Case> cases = {
        {"~/Desktop/Report.ZIP", "/home/ann/Desktop/Report.ZIP"},
        {"~/Desktop", std::string("/home/ann/Desktop/") + stamped},
        {"/tmp/reports/", std::string("/tmp/reports/") + stamped},
        {"/tmp/a/../b.zip", "/tmp/b.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        host->calls.clear();
        asked.clear();
        EXPECT_EQ(text(tt::exportDiagnostics({{"path", c.path}}, *host, gated())),
                  "Saved Tolvane's diagnostics to " + c.archive +
                      ". Anonymous: no names, UDIDs, emails or keys. The user can attach it to a support "
                      "request or "
                      "a bug report.");
        EXPECT_EQ(host->calls, std::vector<std::string>{"export " + c.archive});
        // The question shows the resolved path, not the one typed, so the user agrees to the place
        // where the file will really be written. For "~/Desktop" that includes the stamped file
        // name.
        EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                             {"export_diagnostics_to_path", "path=" + c.archive}}));
    }

    // Without a path (or an empty one) they go to the app's log folder, unasked.
    const auto logs = (paths::tolvaneLogs() / stamped).string();
    // A path that isn't a string, like 7, counts as missing. The calls pass no server, so they
    // also show that the log folder needs no one to approve it.
    for (const auto& arguments : {json::object(), json{{"path", ""}}, json{{"path", 7}}}) {
        host->calls.clear();
        asked.clear();
        tt::exportDiagnostics(arguments, *host, {});
        EXPECT_EQ(host->calls, std::vector<std::string>{"export " + logs});
        EXPECT_TRUE(asked.empty());
    }
}

TEST_F(AppLevelDiagnostics, ARefusedPathWritesNothing) {
    // A relative path is refused before the gate is asked. "~ann" below is refused too: ~ stands
    // only for the current user's home, not for a named user's.
    auto error = thrownBy([&] { tt::exportDiagnostics({{"path", "Desktop/x.zip"}}, *host, gated()); });
    EXPECT_EQ(error.message(), "Give path as an absolute path (or starting with ~), not \"Desktop/x.zip\"");
    EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
    EXPECT_EQ(error.inputSent(), false);
    EXPECT_EQ(thrownBy([&] {
                  tt::exportDiagnostics({{"path", "~ann/x.zip"}}, *host, gated());
              }).message(),
              "Give path as an absolute path (or starting with ~), not \"~ann/x.zip\"");
    EXPECT_TRUE(asked.empty());

    gateAnswer = "The user declined export_diagnostics_to_path. Don't retry; ask the user how to proceed.";
    error = thrownBy([&] { tt::exportDiagnostics({{"path", "/tmp/d.zip"}}, *host, gated()); });
    EXPECT_EQ(error.message(), *gateAnswer);
    EXPECT_EQ(error.code(), std::nullopt);

    // With no server a chosen path is refused with a code, and the message points to the way that
    // needs no approval: leaving out path.
    error = thrownBy([&] { tt::exportDiagnostics({{"path", "/tmp/d.zip"}}, *host, {}); });
    EXPECT_EQ(error.code(), ToolErrorCode::notApproved);
    EXPECT_EQ(
        error.message(),
        "Writing diagnostics to /tmp/d.zip needs the user's approval in Tolvane, and there is no one here to "
        "ask. Leave out path to save them in Tolvane's log folder.");
    // Four refusals so far, for two bad paths, one declined question and one missing server, and
    // the host was asked to write nothing.
    EXPECT_TRUE(host->calls.empty());

    // A host without a diagnostics writer says so, before anyone is asked.
    host->diagnostics = false;
    // Drops the question declined above, so the last check covers only the calls to this host.
    asked.clear();
    for (const auto& arguments : {json::object(), json{{"path", "/tmp/d.zip"}}}) {
        SCOPED_TRACE(arguments.dump());
        const auto refused = thrownBy([&] { tt::exportDiagnostics(arguments, *host, gated()); });
        EXPECT_EQ(refused.message(), "Diagnostics aren't available here");
        EXPECT_EQ(refused.code(), ToolErrorCode::unsupported);
        EXPECT_EQ(refused.inputSent(), false);
    }
    EXPECT_TRUE(asked.empty());
}

// Registered, the tools answer through the server's own road, after the
// dispatcher has asked the gate with the tool's name.
TEST_F(AppLevelTools, RegisteredToolsRunTheirHandlers) {
    host->android.emulators = {appEmulator("Pixel_8", "Pixel 8")};
    tt::registerTools(server, host);
    auto outcome = server->callTool("get_app_info", json::object());
    // ASSERT ends the test here when the call failed, before the content is read below.
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.content.at(0).text.rfind("Tolvane ", 0), 0u);
    outcome = server->callTool("manage_emulator", {{"emulator", "Pixel 8"}, {"action", "wipe_data"}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    // One wipe through the server asks twice: the dispatcher under the tool's name, then the
    // handler under wipe_emulator_data. The second entry takes its summary from the recording
    // itself, so it checks only the key and the place in the order.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                         {"get_app_info", ""},
                         {"manage_emulator", asked.at(1).second},
                         {"wipe_emulator_data", "Pixel 8: erase its apps and data"}}));
    // The handler throws as in the direct calls, but through the server the error comes back in
    // the outcome with its code kept, so no thrownBy is needed.
    outcome = server->callTool("set_app_settings", json::object());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, ToolErrorCode::invalidArguments);
}

}  // namespace
}  // namespace tolvane
