// The app model's settings: what a fresh model reads, what stored values
// turn into, when each setting writes its key and reports its change, and
// the side effects of changing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppModelFixture.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessOptions.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
struct AppModelSettingsFixture : AppModelFixture {};

// Accepts lower-case digits only, so "AB" fails for a length of 2 while "ab" passes. The length is
// compared exactly, not as a minimum.
bool appModelIsHexToken(const std::string& token, std::size_t length) {
    return token.size() == length && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST_F(AppModelSettingsFixture, EmptyDefaultsGiveTheRegisteredValuesAndAPersistedStreamToken) {
    // Nothing is stored at this point, so each value checked below comes from the registered
    // defaults or is made by the model as it starts.
    auto model = makeModel();
    EXPECT_FALSE(model->isHeadless);
    EXPECT_EQ(model->nativeTransport().get(), NativeTransport::automatic);
    EXPECT_TRUE(model->autoDetectPrompts().get());
    EXPECT_FALSE(model->mcpEnabled().get());
    EXPECT_FALSE(model->autoMirror().get());
    EXPECT_TRUE(model->releasesCameraWhenIdle().get());
    EXPECT_TRUE(model->showDeviceFrame().get());
    EXPECT_EQ(model->recordingFormat().get(), RecordingFormat::mp4);
    EXPECT_FALSE(model->liveStreamEnabled().get());
    EXPECT_FALSE(model->liveStreamOnNetwork().get());
    EXPECT_FALSE(model->cleanStatusBar().get());
    EXPECT_TRUE(model->slimSimulators().get());
    EXPECT_TRUE(model->simulatorStartsSlim().get().empty());
    EXPECT_TRUE(model->shutsDownIdleSimulators().get());
    EXPECT_EQ(model->idleShutdownMinutes().get(), 30);
    EXPECT_TRUE(model->startedHere().get().empty());
    EXPECT_FALSE(model->showsCanvas().get());
    EXPECT_TRUE(model->showsMenuBarExtra().get());
    EXPECT_EQ(model->mcpPort(), 47823);
    EXPECT_EQ(model->liveStreamPort(), 47824);
    // The test's clock moves only when it is advanced, so the time the model took while it was
    // being built can be compared for equality.
    EXPECT_EQ(model->idleShutdownArmed(), clock->now());
    EXPECT_TRUE(appModelIsHexToken(model->mcpToken().get(), 64));

    // Twice as many hex digits as bytes: 48 digits hold 24 bytes, and the 64 of the MCP token hold
    // 32.
    EXPECT_TRUE(appModelIsHexToken(model->liveStreamToken().get(), 48));
    // A token made at launch is stored at once, so the next launch finds the same one and
    // addresses already handed out keep working.
    EXPECT_EQ(defaults->string("liveStreamToken"), model->liveStreamToken().get());
    // Registered, not stored: the defaults answer for the keys nobody wrote.
    EXPECT_EQ(defaults->boolean("SUAutomaticallyUpdate"), true);
    // Reading a key falls back to the registered value, while contains() answers for stored values
    // alone. The pair of checks shows that starting the model doesn't turn registered values into
    // stored ones.
    EXPECT_FALSE(defaults->contains("mcpEnabled"));

    // The services: the model's hand-off centre is the shared one, and the
    // registry and the centre follow the settings.
    EXPECT_EQ(HandoffCenter::shared(), handoff);
    // Follows the setting for detecting prompts, which is on by default; a later test switches it
    // off and sees this change with it.
    EXPECT_TRUE(handoff->alertsUser);
    EXPECT_EQ(model->registry()->transport(), NativeTransport::automatic);
    EXPECT_NE(model->buildRunner(), nullptr);
    EXPECT_NE(model->deviceFiles(), nullptr);
    EXPECT_NE(model->approvals(), nullptr);
    // These are callbacks the model has to fill in while it is built. An empty one counts as
    // false, so the check fails if any of the three was left out.
    EXPECT_TRUE(model->mcp().writeEndpoint && model->mcp().writeToolList && model->media().recordingURL);
    EXPECT_TRUE(model->sharesCrashReports());
}

TEST_F(AppModelSettingsFixture, StoredValuesAreReadByEachSettingsRule) {
    const std::string token31(31, 'a'), token32(32, 'b');
    // Each case stores one value under one key and leaves all the others unset, so what check sees
    // can come from that value or from the defaults.
    struct Case {
        std::string key;
        nlohmann::json stored;
        std::function<void(const AppModel&)> check;
    };
    // A value of the wrong type or an unknown spelling gives the registered default: "USB" is not
    // "usb", the text "60" is not the number 60, and 45 minutes isn't among the accepted choices.
    // A map is taken whole or not at all, so the 1 beside "B" also loses the good entry for "A".
    // Ports are tried at both ends of their range. The key is releaseCameraWhenIdle; the spelling
    // of the accessor, releasesCameraWhenIdle, has no effect.
    const std::vector<Case> cases = {
        {"nativeTransport", "usb", [](const AppModel& m) { EXPECT_EQ(m.nativeTransport().get(), NativeTransport::usb); }},
        {"nativeTransport", "wifi", [](const AppModel& m) { EXPECT_EQ(m.nativeTransport().get(), NativeTransport::wifi); }},
        {"nativeTransport", "USB", [](const AppModel& m) { EXPECT_EQ(m.nativeTransport().get(), NativeTransport::automatic); }},
        {"nativeTransport", 1, [](const AppModel& m) { EXPECT_EQ(m.nativeTransport().get(), NativeTransport::automatic); }},
        {"autoDetectPrompts", false, [](const AppModel& m) { EXPECT_FALSE(m.autoDetectPrompts().get()); }},
        {"autoDetectPrompts", "no", [](const AppModel& m) { EXPECT_TRUE(m.autoDetectPrompts().get()); }},
        {"mcpEnabled", true, [](const AppModel& m) { EXPECT_TRUE(m.mcpEnabled().get()); }},
        {"autoMirror", true, [](const AppModel& m) { EXPECT_TRUE(m.autoMirror().get()); }},
        {"releaseCameraWhenIdle", false, [](const AppModel& m) { EXPECT_FALSE(m.releasesCameraWhenIdle().get()); }},
        {"releasesCameraWhenIdle", false, [](const AppModel& m) { EXPECT_TRUE(m.releasesCameraWhenIdle().get()); }},
        {"showDeviceFrame", false, [](const AppModel& m) { EXPECT_FALSE(m.showDeviceFrame().get()); }},
        {"showsMenuBarExtra", false, [](const AppModel& m) { EXPECT_FALSE(m.showsMenuBarExtra().get()); }},
        {"showsMenuBarExtra", "off", [](const AppModel& m) { EXPECT_TRUE(m.showsMenuBarExtra().get()); }},
        {"recordingFormat", "mov", [](const AppModel& m) { EXPECT_EQ(m.recordingFormat().get(), RecordingFormat::mov); }},
        {"recordingFormat", "MOV", [](const AppModel& m) { EXPECT_EQ(m.recordingFormat().get(), RecordingFormat::mp4); }},
        {"liveStream", true, [](const AppModel& m) { EXPECT_TRUE(m.liveStreamEnabled().get()); }},
        {"liveStreamOnNetwork", true, [](const AppModel& m) { EXPECT_TRUE(m.liveStreamOnNetwork().get()); }},
        {"cleanStatusBar", true, [](const AppModel& m) { EXPECT_TRUE(m.cleanStatusBar().get()); }},
        {"slimSimulators", false, [](const AppModel& m) { EXPECT_FALSE(m.slimSimulators().get()); }},
        {"shutDownIdleSimulators", false, [](const AppModel& m) { EXPECT_FALSE(m.shutsDownIdleSimulators().get()); }},
        {"idleShutdownMinutes", 45, [](const AppModel& m) { EXPECT_EQ(m.idleShutdownMinutes().get(), 30); }},
        {"idleShutdownMinutes", 120, [](const AppModel& m) { EXPECT_EQ(m.idleShutdownMinutes().get(), 120); }},
        {"idleShutdownMinutes", 15, [](const AppModel& m) { EXPECT_EQ(m.idleShutdownMinutes().get(), 15); }},
        {"idleShutdownMinutes", "60", [](const AppModel& m) { EXPECT_EQ(m.idleShutdownMinutes().get(), 30); }},
        {"mcpPort", 70000, [](const AppModel& m) { EXPECT_EQ(m.mcpPort(), 47823); }},
        {"mcpPort", -1, [](const AppModel& m) { EXPECT_EQ(m.mcpPort(), 47823); }},
        {"mcpPort", 8080, [](const AppModel& m) { EXPECT_EQ(m.mcpPort(), 8080); }},
        {"mcpPort", 1024, [](const AppModel& m) { EXPECT_EQ(m.mcpPort(), 1024); }},
        {"mcpPort", 65535, [](const AppModel& m) { EXPECT_EQ(m.mcpPort(), 65535); }},
        {"liveStreamPort", 9000, [](const AppModel& m) { EXPECT_EQ(m.liveStreamPort(), 9000); }},
        {"liveStreamPort", 65536, [](const AppModel& m) { EXPECT_EQ(m.liveStreamPort(), 47824); }},
        {"simulatorStartsSlim", {{"A", true}, {"B", false}},
         [](const AppModel& m) { EXPECT_EQ(m.simulatorStartsSlim().get(), (std::map<std::string, bool>{{"A", true}, {"B", false}})); }},
        {"simulatorStartsSlim", {{"A", true}, {"B", 1}}, [](const AppModel& m) { EXPECT_TRUE(m.simulatorStartsSlim().get().empty()); }},
        {"simulatorStartsSlim", {true}, [](const AppModel& m) { EXPECT_TRUE(m.simulatorStartsSlim().get().empty()); }},
        {"simulatorsStartedHere", {{"A", 1700000000.5}},
         [](const AppModel& m) {
             // Ends the check if the entry is missing, since at() on the next line would throw for
             // an unknown key.
             ASSERT_EQ(m.startedHere().get().count("A"), 1u);
             // The stored number is in seconds since 1970 and may have a fraction: 1700000000.5 is
             // 1,700,000,000,500 milliseconds. Reading it as whole seconds would lose the half.
             EXPECT_EQ(m.startedHere().get().at("A"),
                       AppModel::WallTime(std::chrono::milliseconds(1'700'000'000'500)));
         }},
        {"simulatorsStartedHere", {{"A", 1700000000}, {"B", "yesterday"}},
         [](const AppModel& m) { EXPECT_TRUE(m.startedHere().get().empty()); }},
        // No saved canvas exists, so the canvas is never shown at launch.
        {"showsCanvas", true, [](const AppModel& m) { EXPECT_FALSE(m.showsCanvas().get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.stored.dump());
        // The defaults outlive each model, so they are emptied before every case. The value has to
        // be stored before makeModel(), because the settings are read while the model is built.
        defaults->removeAll();
        defaults->set(c.key, c.stored);
        auto model = makeModel();
        c.check(*model);
        // Reading never writes a setting back.
        EXPECT_EQ(defaults->object(c.key), c.stored);
    }
}

TEST_F(AppModelSettingsFixture, TheLiveStreamTokenNeedsThirtyTwoCharacters) {
    const std::string token32(32, 'b');
    // One character short of the minimum, so the token is replaced, and the new one overwrites it
    // in the defaults.
    defaults->set("liveStreamToken", std::string(31, 'a'));
    auto fresh = makeModel();
    EXPECT_TRUE(appModelIsHexToken(fresh->liveStreamToken().get(), 48));
    EXPECT_EQ(defaults->string("liveStreamToken"), fresh->liveStreamToken().get());

    // Exactly the minimum. It is kept as it is, although a token the model makes itself has 48
    // characters; the length of a new token is not demanded of a stored one.
    defaults->set("liveStreamToken", token32);
    auto kept = makeModel();
    EXPECT_EQ(kept->liveStreamToken().get(), token32);
    EXPECT_EQ(defaults->string("liveStreamToken"), token32);
}

TEST_F(AppModelSettingsFixture, EachSettingWritesAndReportsOnChangeOrOnEveryAssignment) {
    // The name of a setting, its key and its usage event can all differ: liveStreamEnabled is
    // stored as "liveStream" and reported as "live_stream". everyAssignment tells the settings
    // that write and report even when the value stays the same from those that do so on a change
    // only. Where event is null, eventOther isn't looked at.
    struct Case {
        std::string name;
        std::string key;
        std::optional<std::string> event;  // none: the setting sends no usage event
        bool everyAssignment;
        std::function<void(AppModel&)> assignSame;
        std::function<void(AppModel&)> assignOther;
        nlohmann::json storedOther;
        nlohmann::json eventOther;
        std::function<Connection(AppModel&, std::function<void()>)> watch;
    };
    using Slot = std::function<void()>;
    // assignSame has to assign what a model on empty defaults already holds, or the checks for an
    // unchanged value would see a change. The live stream token is random, so its case reads the
    // current one and assigns it back. The idle minutes are stored as the number 60 but reported
    // as the text "60".
    const std::vector<Case> cases = {
        {"nativeTransport", "nativeTransport", "connection", false,
         [](AppModel& m) { m.setNativeTransport(NativeTransport::automatic); },
         [](AppModel& m) { m.setNativeTransport(NativeTransport::wifi); }, "wifi", "wifi",
         [](AppModel& m, Slot s) { return m.nativeTransport().changed().connect([s](NativeTransport) { s(); }); }},
        {"autoDetectPrompts", "autoDetectPrompts", "auto_detect_prompts", true,
         [](AppModel& m) { m.setAutoDetectPrompts(true); }, [](AppModel& m) { m.setAutoDetectPrompts(false); }, false,
         false, [](AppModel& m, Slot s) { return m.autoDetectPrompts().changed().connect([s](bool) { s(); }); }},
        {"mcpEnabled", "mcpEnabled", "mcp_server", true, [](AppModel& m) { m.setMcpEnabled(false); },
         [](AppModel& m) { m.setMcpEnabled(true); }, true, true,
         [](AppModel& m, Slot s) { return m.mcpEnabled().changed().connect([s](bool) { s(); }); }},
        {"autoMirror", "autoMirror", "auto_mirror", false, [](AppModel& m) { m.setAutoMirror(false); },
         [](AppModel& m) { m.setAutoMirror(true); }, true, true,
         [](AppModel& m, Slot s) { return m.autoMirror().changed().connect([s](bool) { s(); }); }},
        {"releasesCameraWhenIdle", "releaseCameraWhenIdle", "release_camera_when_idle", false,
         [](AppModel& m) { m.setReleasesCameraWhenIdle(true); },
         [](AppModel& m) { m.setReleasesCameraWhenIdle(false); }, false, false,
         [](AppModel& m, Slot s) { return m.releasesCameraWhenIdle().changed().connect([s](bool) { s(); }); }},
        {"showDeviceFrame", "showDeviceFrame", "device_frame", true, [](AppModel& m) { m.setShowDeviceFrame(true); },
         [](AppModel& m) { m.setShowDeviceFrame(false); }, false, false,
         [](AppModel& m, Slot s) { return m.showDeviceFrame().changed().connect([s](bool) { s(); }); }},
        {"recordingFormat", "recordingFormat", "recording_format", false,
         [](AppModel& m) { m.setRecordingFormat(RecordingFormat::mp4); },
         [](AppModel& m) { m.setRecordingFormat(RecordingFormat::mov); }, "mov", "mov",
         [](AppModel& m, Slot s) { return m.recordingFormat().changed().connect([s](RecordingFormat) { s(); }); }},
        {"liveStreamEnabled", "liveStream", "live_stream", false, [](AppModel& m) { m.setLiveStreamEnabled(false); },
         [](AppModel& m) { m.setLiveStreamEnabled(true); }, true, true,
         [](AppModel& m, Slot s) { return m.liveStreamEnabled().changed().connect([s](bool) { s(); }); }},
        {"liveStreamOnNetwork", "liveStreamOnNetwork", "live_stream_network", false,
         [](AppModel& m) { m.setLiveStreamOnNetwork(false); }, [](AppModel& m) { m.setLiveStreamOnNetwork(true); },
         true, true,
         [](AppModel& m, Slot s) { return m.liveStreamOnNetwork().changed().connect([s](bool) { s(); }); }},
        {"liveStreamToken", "liveStreamToken", std::nullopt, true,
         [](AppModel& m) { m.setLiveStreamToken(m.liveStreamToken().get()); },
         [](AppModel& m) { m.setLiveStreamToken(std::string(40, 'c')); }, std::string(40, 'c'), nullptr,
         [](AppModel& m, Slot s) { return m.liveStreamToken().changed().connect([s](const std::string&) { s(); }); }},
        {"cleanStatusBar", "cleanStatusBar", std::nullopt, false, [](AppModel& m) { m.setCleanStatusBar(false); },
         [](AppModel& m) { m.setCleanStatusBar(true); }, true, nullptr,
         [](AppModel& m, Slot s) { return m.cleanStatusBar().changed().connect([s](bool) { s(); }); }},
        {"slimSimulators", "slimSimulators", "slim_simulators", false, [](AppModel& m) { m.setSlimSimulators(true); },
         [](AppModel& m) { m.setSlimSimulators(false); }, false, false,
         [](AppModel& m, Slot s) { return m.slimSimulators().changed().connect([s](bool) { s(); }); }},
        {"simulatorStartsSlim", "simulatorStartsSlim", std::nullopt, true,
         [](AppModel& m) { m.setSimulatorStartsSlim({}); }, [](AppModel& m) { m.setSimulatorStartsSlim({{"A", true}}); },
         {{"A", true}}, nullptr,
         [](AppModel& m, Slot s) {
             return m.simulatorStartsSlim().changed().connect([s](const std::map<std::string, bool>&) { s(); });
         }},
        {"shutsDownIdleSimulators", "shutDownIdleSimulators", "idle_shutdown", false,
         [](AppModel& m) { m.setShutsDownIdleSimulators(true); },
         [](AppModel& m) { m.setShutsDownIdleSimulators(false); }, false, false,
         [](AppModel& m, Slot s) { return m.shutsDownIdleSimulators().changed().connect([s](bool) { s(); }); }},
        {"idleShutdownMinutes", "idleShutdownMinutes", "idle_shutdown_minutes", false,
         [](AppModel& m) { m.setIdleShutdownMinutes(30); }, [](AppModel& m) { m.setIdleShutdownMinutes(60); }, 60, "60",
         [](AppModel& m, Slot s) { return m.idleShutdownMinutes().changed().connect([s](int) { s(); }); }},
        {"startedHere", "simulatorsStartedHere", std::nullopt, true, [](AppModel& m) { m.setStartedHere({}); },
         [](AppModel& m) { m.setStartedHere({{"A", AppModel::WallTime(std::chrono::seconds(1'700'000'100))}}); },
         {{"A", 1700000100.0}}, nullptr,
         [](AppModel& m, Slot s) {
             return m.startedHere().changed().connect([s](const std::map<std::string, AppModel::WallTime>&) { s(); });
         }},
        {"showsCanvas", "showsCanvas", std::nullopt, false, [](AppModel& m) { m.setShowsCanvas(false); },
         [](AppModel& m) { m.setShowsCanvas(true); }, true, nullptr,
         [](AppModel& m, Slot s) { return m.showsCanvas().changed().connect([s](bool) { s(); }); }},
        {"showsMenuBarExtra", "showsMenuBarExtra", std::nullopt, false,
         [](AppModel& m) { m.setShowsMenuBarExtra(true); }, [](AppModel& m) { m.setShowsMenuBarExtra(false); }, false,
         nullptr, [](AppModel& m, Slot s) { return m.showsMenuBarExtra().changed().connect([s](bool) { s(); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->removeAll();
        auto model = makeModel();
        std::vector<std::pair<std::string, nlohmann::json>> events;
        // Set after the model is built, so the events hold what the assignments below report and
        // nothing from the launch.
        model->settingChanged = [&](const std::string& name, const nlohmann::json& value) {
            events.emplace_back(name, value);
        };
        int notified = 0;
        // The connection is held in a local until the end of the pass, so that the counter stays
        // connected through both assignments.
        Connection watching = c.watch(*model, [&] { ++notified; });

        // The same value: nobody is told; only an every-assignment setting
        // writes its key and reports again.
        defaults->remove(c.key);
        c.assignSame(*model);
        EXPECT_EQ(notified, 0);
        EXPECT_EQ(defaults->contains(c.key), c.everyAssignment);
        // One report needs both an event name and a write on every assignment: autoDetectPrompts
        // gives 1, autoMirror 0 as its value didn't change, and liveStreamToken 0 because it has
        // no event.
        EXPECT_EQ(events.size(), c.event && c.everyAssignment ? 1u : 0u);

        events.clear();
        c.assignOther(*model);
        // The counter still stands at 0 from the first assignment, so 1 means that the change was
        // announced exactly once.
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(defaults->object(c.key), c.storedOther);
        if (c.event) {
            // Ends the test here if there is no event, because the next lines read the first
            // element.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, *c.event);
            EXPECT_EQ(events[0].second, c.eventOther);
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(AppModelSettingsFixture, ChangesReachTheServicesAndTheStateTheyGovern) {
    auto model = makeModel();

    model->setAutoDetectPrompts(false);
    EXPECT_FALSE(handoff->alertsUser);
    model->setNativeTransport(NativeTransport::usb);
    EXPECT_EQ(model->registry()->transport(), NativeTransport::usb);
    EXPECT_EQ(defaults->string("nativeTransport"), "usb");

    // A simulator's own choice equal to the new general one is dropped.
    model->setSimulatorStartsSlim({{"A", false}, {"B", true}});
    // With the key gone, the check below can pass only if changing the general setting writes the
    // trimmed map again.
    defaults->remove("simulatorStartsSlim");
    model->setSlimSimulators(false);
    // The general setting is now off. "A" says off as well and goes, while "B" says on and stays
    // as the one exception.
    EXPECT_EQ(model->simulatorStartsSlim().get(), (std::map<std::string, bool>{{"B", true}}));
    EXPECT_EQ(defaults->object("simulatorStartsSlim"), (nlohmann::json{{"B", true}}));
    // Switching back makes "B" agree with the general setting, so the last exception goes too.
    model->setSlimSimulators(true);
    EXPECT_TRUE(model->simulatorStartsSlim().get().empty());
    // Nothing left to drop: the dictionary is not written again.
    defaults->remove("simulatorStartsSlim");
    model->setSlimSimulators(false);
    EXPECT_FALSE(defaults->contains("simulatorStartsSlim"));

    // Turning idle release off ends every release; turning it on ends none.
    model->markIdleReleased("A");
    model->markIdleReleased("B");
    model->setReleasesCameraWhenIdle(false);
    EXPECT_TRUE(model->idleReleasedUDIDs().get().empty());
    model->setReleasesCameraWhenIdle(true);
    model->markIdleReleased("C");
    // The setting is already on, so this assignment changes nothing, and the release marked just
    // before it has to survive.
    model->setReleasesCameraWhenIdle(true);
    EXPECT_EQ(model->idleReleasedUDIDs().get(), (std::set<std::string>{"C"}));

    // Changing the idle-shutdown settings counts idle time afresh; assigning
    // their current values does not.
    const auto armedAtSetUp = model->idleShutdownArmed();
    // Moves the clock away from the armed time; otherwise a wrong fresh start of the count would
    // give the same time and go unnoticed.
    clock->advance(std::chrono::minutes(5));
    model->setIdleShutdownMinutes(30);
    model->setShutsDownIdleSimulators(true);
    EXPECT_EQ(model->idleShutdownArmed(), armedAtSetUp);
    model->setIdleShutdownMinutes(15);
    EXPECT_EQ(model->idleShutdownArmed(), clock->now());
    // Moved again, so the time expected after the next change differs from the one the change of
    // minutes has just set.
    clock->advance(std::chrono::minutes(5));
    model->setShutsDownIdleSimulators(false);
    EXPECT_EQ(model->idleShutdownArmed(), clock->now());

    // Devices seen down stay a subset of those shut down for idleness.
    model->setIdleShutDowns({{"A", 30}, {"B", 30}});
    // Filled in directly, with both devices among the idle shutdowns, so the trimming that follows
    // comes from setIdleShutDowns. Dropping "A" there has to drop it here as well.
    model->idleSeenDown = {"A", "B"};
    model->setIdleShutDowns({{"B", 30}});
    EXPECT_EQ(model->idleSeenDown, (std::set<std::string>{"B"}));
}

TEST_F(AppModelSettingsFixture, MarkingAnIdleReleaseTellsObserversEveryTime) {
    auto model = makeModel();
    int notified = 0;
    Connection watching = model->idleReleasedUDIDs().changed().connect([&](const std::set<std::string>&) { ++notified; });
    model->markIdleReleased("A");
    // The set already holds "A" and doesn't change, yet observers are told again. A setting
    // behaves differently: assigning the value it has tells no observer.
    model->markIdleReleased("A");
    EXPECT_EQ(notified, 2);
}

// A stored port no server could listen on never ends the launch, windowed
// or headless: the default is used, and what was wrong and what is used
// instead is said (and logged), naming the setting, not an option nobody
// typed.
TEST_F(AppModelSettingsFixture, AStoredPortItCouldNotServeGivesTheDefaultAndSaysSo) {
    // problem is the whole message expected, to the letter. When it is null, the stored port must
    // be used and no problem reported.
    struct Case {
        const char* key;
        nlohmann::json stored;
        std::uint16_t port;
        std::optional<std::string> problem;  // none: used as it is
    };
    // The middle part shared by all the messages; the port used instead follows it.
    const std::string range = " isn't a port number from 1024 to 65535, so Tolvane uses ";
    // The refused value is quoted as JSON, so the text abc appears in quotation marks and true
    // without them. 1023 and 1024 lie on either side of the lower limit, and 65535 is the highest
    // port accepted.
    const std::vector<Case> cases = {
        {"mcpPort", 0, 47823, "The MCP port saved in the settings (mcpPort: 0)" + range + "47823."},
        {"mcpPort", 80, 47823, "The MCP port saved in the settings (mcpPort: 80)" + range + "47823."},
        {"mcpPort", 1023, 47823, "The MCP port saved in the settings (mcpPort: 1023)" + range + "47823."},
        {"mcpPort", 70000, 47823, "The MCP port saved in the settings (mcpPort: 70000)" + range + "47823."},
        {"mcpPort", "abc", 47823, "The MCP port saved in the settings (mcpPort: \"abc\")" + range + "47823."},
        {"mcpPort", 1024, 1024, std::nullopt},
        {"mcpPort", 65535, 65535, std::nullopt},
        {"liveStreamPort", -1, 47824,
         "The live stream port saved in the settings (liveStreamPort: -1)" + range + "47824."},
        {"liveStreamPort", true, 47824,
         "The live stream port saved in the settings (liveStreamPort: true)" + range + "47824."},
        {"liveStreamPort", 50000, 50000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.stored.dump());
        defaults->removeAll();
        defaults->set(c.key, c.stored);
        // Both kinds of launch read the same stored value. The second pass can rely on it because
        // the first leaves the refused value in the defaults.
        for (bool headless : {true, false}) {
            auto model = makeModel(headless);
            // The key is a plain character pointer, so it is wrapped to compare the text; ==
            // between two such pointers would compare addresses.
            const std::uint16_t port =
                std::string_view(c.key) == "mcpPort" ? model->mcpPort() : model->liveStreamPort();
            EXPECT_EQ(port, c.port);
            // Compares the whole list, so the other port, which isn't stored in this case, must
            // not add a message of its own.
            EXPECT_EQ(model->settingProblems(),
                      c.problem ? std::vector<std::string>{*c.problem} : std::vector<std::string>{});
        }
        if (c.problem) {
            const auto recent = Log::recent(20);
            // Searches within each entry, because a log line may carry more than the message
            // itself.
            EXPECT_TRUE(std::any_of(recent.begin(), recent.end(), [&](const std::string& entry) {
                return entry.find("settings: " + *c.problem) != std::string::npos;
            }));
        }
    }
}

// Port 0 given for this run only (the stdio bridge's launch) lets the system
// pick, and the URL names the port the server got; saved, it is not used.
TEST_F(AppModelSettingsFixture, PortZeroForThisRunLetsTheSystemPick) {
    defaults->removeAll();
    defaults->set("mcpPort", 47823);
    // An argument goes before a stored value. The stored port is a valid 47823, so the 0 read
    // below can have come from the argument alone.
    defaults->setArguments({{"mcpPort", 0}});
    auto model = makeModel(true);
    EXPECT_EQ(model->mcpPort(), 0);
    EXPECT_TRUE(model->settingProblems().empty());
    // Clears the arguments first, as they would still hide the 0 stored next. That 0 is then
    // judged like any other saved port and gives way to the default.
    defaults->setArguments({});
    defaults->set("mcpPort", 0);
    EXPECT_EQ(makeModel(true)->mcpPort(), 47823);
}
