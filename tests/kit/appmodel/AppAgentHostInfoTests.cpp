// What the app's host tells agents about the app and lets them change: the
// app information, the settings and their change rules, the bug-report
// line, diagnostics, and the answers that depend on the kind of device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/AppModel.h"
#include "approvals/ActForUser.h"
#include "approvals/AgentAppInfo.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "bugreports/ReportBug.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "AppModelFixture.h"
#include "FakeAgentHost.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "SampleUdids.h"
#include "TestSupport.h"
#include "toolbase/AgentHost.h"
#include "webview/WebViewTarget.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Asks the AgentHost of a real AppModel for its answers and checks the values it returns, the
// callbacks it triggers and the errors it refuses with. Each test builds a model through the
// fixture and works on a reference to that model's host, so the model has to stay alive as long as
// the reference. The test thread plays the main thread, and the tests that need a caller elsewhere
// start a thread and join it before they end. Settings the model reports as changed collect in
// `events`, which tests clear when they need to tell one change from the next.
struct AppAgentHostInfoFixture : AppModelFixture {
    AppAgentHostInfoFixture() : AppModelFixture("com.vantorel.tolvane.appmodel-host-test") {}
    std::vector<std::pair<std::string, nlohmann::json>> events;

    void SetUp() override {
        // The test thread is the main thread: the host's hops run at once.
        MainQueue::resetForTesting();
        MainQueue::drain();
    }
    // The base class tears down first, so whatever it still does meets this test's queue and not a
    // freshly reset one.
    void TearDown() override {
        AppModelFixture::TearDown();
        MainQueue::resetForTesting();
    }

    // Hides the base class's function of the same name, which is why the call inside is qualified:
    // without that it would call itself. The callback holds `this`, which is sound because the
    // tests keep the model in a local variable that dies before the fixture.
    std::unique_ptr<AppModel> makeModel(bool headless = false) {
        auto model = AppModelFixture::makeModel(headless);
        model->settingChanged = [this](const std::string& name, const nlohmann::json& value) {
            events.emplace_back(name, value);
        };
        return model;
    }
};

// Has a USB device ID and an OS version but no simulator, TV or Android part. No session is opened
// for it, so it serves both as the iPhone that can be unpaired and as the device whose lock state
// can't be told.
DeviceRecord appHostRealPhone() {
    DeviceRecord record("00008110-0011223344556677", "Lab iPhone");
    record.usbDeviceID = 3;
    record.osVersion = "27.0";
    return record;
}

}  // namespace

TEST_F(AppAgentHostInfoFixture, AppInfoCountsWhatWaitsAndHasNoAddressWithoutAServer) {
    auto model = makeModel(true);
    auto& host = model->agentHost();
    auto info = host.appInfo();
    EXPECT_TRUE(info.headless);
    EXPECT_FALSE(info.mcpURL.has_value());
    EXPECT_TRUE(info.mirrored.empty());
    EXPECT_EQ(info.waitingApprovals, 0);
    EXPECT_EQ(info.waitingRequests, 0);
    EXPECT_FALSE(info.liveStreamURL.has_value());

    // One approval waits on another thread; one hand-off is open.
    EndingThread asker([&] { model->approvals()->ask({"install_app", "Install Demo"}, 60); });
    // The ask runs on its own thread, so the counts mean something only once the approval is
    // listed. Reading them straight after starting the thread would race with it.
    ASSERT_TRUE(MainQueue::runUntil([&] { return model->approvals()->pending().get().size() == 1; }));
    handoff->request(bootedPhoneRecord(simulatorUdid, "iPhone 17"), "Sign in", std::nullopt, std::nullopt, true);
    info = host.appInfo();
    EXPECT_EQ(info.waitingApprovals, 1);
    EXPECT_EQ(info.waitingRequests, 1);
    // The answer has to come before the join: the asker's thread ends only when its ask returns,
    // and until then the join would hold up the test.
    model->approvals()->answerOldest(false, false);
    asker.join();
}

TEST_F(AppAgentHostInfoFixture, SettingsShowTheModelAndChangesFollowTheirRules) {
    auto model = makeModel();
    auto& host = model->agentHost();
    // Plays the stored consent: the getter reads it and the setter writes it. The setter also logs
    // each call, because a value that stayed the same can't show whether the setter was called.
    bool crashReports = true;
    std::vector<bool> consentCalls;
    model->sharesCrashReports = [&] { return crashReports; };
    model->setSharesCrashReports = [&](bool value) {
        consentCalls.push_back(value);
        crashReports = value;
    };

    auto settings = host.appSettings();
    EXPECT_EQ(settings.connection, "automatic");
    EXPECT_EQ(settings.recordingFormat, "mp4");
    EXPECT_FALSE(settings.mcpServerOn);
    EXPECT_EQ(settings.mcpPort, AppModel::defaultMCPPort);
    EXPECT_TRUE(settings.shareCrashReports);
    EXPECT_FALSE(settings.shareAnalytics);  // nothing is shared in this build
    EXPECT_EQ(settings.actForUser, "always_ask");

    // Upper-case and unknown words are ignored; the other fields still apply.
    AgentAppSettings::Change change;
    change.connection = "USB";
    change.recordingFormat = "mkv";
    change.autoMirror = true;
    change.shareCrashReports = true;  // equal: nothing happens
    host.changeAppSettings(change);
    settings = host.appSettings();
    EXPECT_EQ(settings.connection, "automatic");
    EXPECT_EQ(settings.recordingFormat, "mp4");
    EXPECT_TRUE(settings.autoMirror);
    EXPECT_TRUE(consentCalls.empty());
    // Looks past the host's own answer: the change must also have reached the user defaults.
    EXPECT_EQ(defaults->boolean("autoMirror"), true);

    // Drops what the first change reported, so the event looked up below can only come from the
    // second.
    events.clear();
    // Empties every field again. Without this, autoMirror from the first change would be sent a
    // second time.
    change = {};
    change.connection = "wifi";
    change.recordingFormat = "mov";
    change.shareCrashReports = false;
    host.changeAppSettings(change);
    settings = host.appSettings();
    EXPECT_EQ(settings.connection, "wifi");
    EXPECT_EQ(settings.recordingFormat, "mov");
    EXPECT_FALSE(settings.shareCrashReports);
    // Exactly one call, with false: the equal value sent earlier added none.
    EXPECT_EQ(consentCalls, std::vector<bool>{false});
    // Searched by name, since the same change also sets the connection and the recording format,
    // and the place of one event among others is not what is tested.
    const auto crashEvent = std::find_if(events.begin(), events.end(),
                                         [](const auto& event) { return event.first == "crash_reports"; });
    ASSERT_NE(crashEvent, events.end());
    EXPECT_EQ(crashEvent->second, false);
    // The line words the setting for readers: the stored "wifi" appears as "Wi-Fi Only". The
    // mirror quality was not touched here, so "high" is the model's own value.
    EXPECT_EQ(host.bugReportSettings(), std::vector<std::string>{"Connection: Wi-Fi Only, mirror quality: high"});
}

TEST_F(AppAgentHostInfoFixture, DiagnosticsGoThroughTheInstalledWriterOnly) {
    auto model = makeModel();
    auto& host = model->agentHost();
    try {
        host.exportDiagnostics(dir / "report.zip");
        // Reached only if the call above returned instead of throwing. It marks the test as failed
        // but lets it go on to the part with a writer.
        ADD_FAILURE() << "exported without a writer";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Diagnostics aren't available here");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        // The flag is optional, and an empty optional doesn't equal false. The check therefore
        // demands that the error says outright that no input was sent, and an unset flag would
        // fail it.
        EXPECT_EQ(error.inputSent(), false);
    }
    std::vector<std::filesystem::path> written;
    model->writeDiagnostics = [&](const std::filesystem::path& path) { written.push_back(path); };
    host.exportDiagnostics(dir / "report.zip");
    // The writer here only notes the path and creates no file. One entry shows that the refused
    // first call was not kept and carried out later.
    EXPECT_EQ(written, std::vector<std::filesystem::path>{dir / "report.zip"});
}

// report_bug opens its page with the xdg-open that PATH finds; without one,
// or when it fails, the agent hears why and gets the address.
TEST_F(AppAgentHostInfoFixture, ABugReportOpensThroughXdgOpenOrSaysWhyItCouldnt) {
    auto model = makeModel(true);
    auto& host = model->agentHost();
    const nlohmann::json report = {{"title", "Taps miss"}, {"description", "tap landed elsewhere"}};
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const auto opener = bin / "xdg-open";
    // The permissions are set after the file is written, as the script can be run from PATH only
    // with its execute bit set.
    auto installOpener = [&](const std::string& body) {
        writeFile(opener, "#!/bin/sh\n" + body);
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    };
    // PATH holds this one folder, so an xdg-open installed on the machine running the test can't
    // be found. The scripts must therefore do with what the shell has built in, such as echo,
    // printf and exit.
    ScopedEnv path{"PATH", bin.string()};

    struct Case {
        const char* opener;  // the script's body; none: no xdg-open at all
        const char* failure;  // what the error begins with; none: it opens
    };
    const Case cases[] = {
        {nullptr, "No browser opened: xdg-open isn't installed (it comes with xdg-utils). The address: "},
        // The opener names the address it couldn't open: the answer has it once.
        {"echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         "No browser opened: xdg-open failed (xdg-open: no method available for opening it). The address: "},
        {"exit 4\n", "No browser opened: xdg-open failed (status 4). The address: "},
        {"printf '%s' \"$1\" > \"${0%/*}/opened\"\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener ? c.opener : "no xdg-open");
        // Clears the script of the case before. For the first case there is nothing to remove,
        // which is no error.
        std::filesystem::remove(opener);
        if (c.opener) installOpener(c.opener);
        if (c.failure) {
            try {
                TolvaneTools::openBugReport(report, host);
                ADD_FAILURE() << "opened";
            } catch (const TolvaneError& error) {
                const auto& message = error.message();
                // Searching backwards from position 0 can match only at the start, so this is a
                // test for a prefix; the message goes on with the address.
                EXPECT_EQ(message.rfind(c.failure, 0), 0u) << message;
                const auto address = message.find("https://github.com/");
                EXPECT_NE(address, std::string::npos) << message;
                // Starts one character after the first match, so a hit here would be a second
                // address.
                EXPECT_EQ(message.find("https://github.com/", address + 1), std::string::npos) << "twice: " << message;
            }
        } else {
            const auto answer = TolvaneTools::openBugReport(report, host);
            ASSERT_EQ(answer.size(), 1u);
            // The script creates this file while it runs, so the read relies on openBugReport
            // having waited for it to finish.
            EXPECT_EQ(readFile(bin / "opened").rfind("https://github.com/", 0), 0u);
        }
    }
}

TEST_F(AppAgentHostInfoFixture, KindOfDeviceDecidesUnpairingLockAnswersAndTheWebInspector) {
    auto model = makeModel(true);
    auto& host = model->agentHost();

    auto simulator = bootedPhoneRecord(simulatorUdid, "iPhone 17");
    AndroidPhone android("R58N123", {AndroidPhone::Link{true, std::string("R58N123"), AndroidPhone::State::online}});
    android.model = "Pixel 9";
    DeviceRecord pairedTV("AAAA-TV", "Living Room");
    pairedTV.tv = TVStatus{};
    pairedTV.tv->pairedWithMac = true;
    // Copied from the paired TV and changed in one flag only, so the different answers below come
    // from pairedWithMac and nothing else.
    DeviceRecord unpairedTV = pairedTV;
    unpairedTV.tv->pairedWithMac = false;
    struct Case {
        const char* what;
        DeviceRecord device;
        bool canUnpair;
    };
    const std::vector<Case> cases = {
        {"simulator", simulator, false},
        {"Android phone", DeviceRecord(android), false},
        {"paired TV", pairedTV, true},
        {"unpaired TV", unpairedTV, false},
        {"trusted iPhone", appHostRealPhone(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.canUnpair(c.device), c.canUnpair);
    }

    // An empty answer is not the same as false: the host says it doesn't know, and doesn't claim
    // that the device is unlocked.
    EXPECT_FALSE(host.isLocked(simulator).has_value());
    EXPECT_FALSE(host.isLocked(appHostRealPhone()).has_value());  // no session
    EXPECT_FALSE(host.mirrorStatus(simulator).has_value());

    try {
        // The model was made headless for this refusal; the web view passed is a blank one, since
        // the call is expected to stop before it matters.
        host.openWebInspector(WebViewTarget{}, simulator);
        ADD_FAILURE() << "opened a window headless";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Tolvane is running headless: it has no window to show the Web Inspector in.");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        EXPECT_EQ(error.inputSent(), false);
    }
}

TEST_F(AppAgentHostInfoFixture, CreatingASimulatorWithoutARuntimeNamesThePlatformAndCreatesNothing) {
    auto model = makeModel();
    std::vector<std::string> features;
    model->featureUsed = [&](const std::string& name) { features.push_back(name); };
    SimulatorDeviceType watch;
    watch.identifier = "com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-11-46mm";
    watch.name = "Apple Watch Series 11 (46mm)";
    watch.productFamily = "Apple Watch";
    try {
        model->agentHost().createSimulator(watch, std::nullopt, std::nullopt, false, false);
        ADD_FAILURE() << "created";
    } catch (const TolvaneError& error) {
        // The sentence speaks of watchOS although no field set above contains that word: the
        // platform's name is worked out from the device type.
        EXPECT_EQ(error.message(), "No installed watchOS runtime runs Apple Watch Series 11 (46mm). Add one in Xcode "
                                   "› Settings › Components.");
        // Unlike the refusals for missing diagnostics or a missing window, this one carries no
        // code at all.
        EXPECT_FALSE(error.code().has_value());
    }
    // The use is reported even though the call fails, so it is counted before the runtime is
    // looked for.
    EXPECT_EQ(features, std::vector<std::string>{"create_simulator"});
    EXPECT_FALSE(model->agentRecords().holds("anything", AgentDeviceRecords::simulatorsKey));
}

// Agents read the selection from their own threads: a change the main
// thread made is what the next read finds, wherever it is read.
TEST_F(AppAgentHostInfoFixture, TheSelectionAChangeMadeIsWhatAgentsReadFromTheirThreads) {
    auto model = makeModel(true);
    auto& host = model->agentHost();
    // Each read gets a new thread. The join comes before the return, so `read` is written by then
    // and no thread still refers to it.
    const auto readByAgent = [&] {
        std::optional<std::string> read;
        EndingThread agent([&] { read = host.selectedUDID(); });
        agent.join();
        return read;
    };
    model->select(std::string(simulatorUdid));
    EXPECT_EQ(readByAgent(), std::optional<std::string>(simulatorUdid));
    // Clearing counts as a change too: the next read must come back empty and not with the
    // simulator selected before.
    model->select(std::nullopt);
    EXPECT_EQ(readByAgent(), std::nullopt);
}
