// Starting simulators: refusing a simulator whose mirror the user stopped,
// slim or full as the caller, the simulator's own choice and the setting
// say, the launchd list readied and put back, the note that the app started
// it, and how far the start goes before it returns.
#include "AppModelSimulatorsHarness.h"

#include "appmodel/StoredDates.h"
#include "devicetools/SelectionTools.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

const std::string startPhoneUDID = "6B1C0F5E-0000-4000-8000-0000000000A1";

std::optional<std::string> startLogLine(const LoggedInfo& log) {
    for (const auto& line : log.lines())
        if (line.starts_with("simulator: starting") || line.starts_with("simulator: couldn't ready")) return line;
    return std::nullopt;
}

}  // namespace

TEST_F(AppModelSimulatorsFixture, AStoppedSimulatorIsRefusedWithoutSelectAndStartedWithIt) {
    list({simulatorsInfo(startPhoneUDID, "Desk iPhone", SimulatorState::shutdown)});
    model->stopMirroring(startPhoneUDID);
    features.clear();

    try {
        offMain([&] { model->startSimulator(startPhoneUDID, false, true, std::nullopt); });
        ADD_FAILURE() << "started";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), TolvaneTools::mirroringStopped("Desk iPhone"));
        EXPECT_EQ(error.localizedMessage(), error.message());
        EXPECT_FALSE(error.code());
        EXPECT_FALSE(error.inputSent());
    }
    EXPECT_TRUE(features.empty()) << "not even counted";
    EXPECT_TRUE(recording->calls().empty());
    EXPECT_TRUE(model->simulatorsStarting().get().empty());
    EXPECT_TRUE(model->stoppedUDIDs().get().contains(startPhoneUDID));

    // Chosen explicitly, it starts: the stop ends, its mirror is asked for
    // and it is selected before it boots.
    offMain([&] { model->startSimulator(startPhoneUDID, true, false, std::nullopt); });
    EXPECT_EQ(features, std::vector<std::string>{"start_simulator"});
    EXPECT_FALSE(model->stoppedUDIDs().get().contains(startPhoneUDID));
    EXPECT_TRUE(model->mirrorRequested().get().contains(startPhoneUDID));
    EXPECT_EQ(model->selectedUDID().get(), startPhoneUDID);
    EXPECT_EQ(recording->count("boot " + startPhoneUDID), 1u);
}

TEST_F(AppModelSimulatorsFixture, ItStartsSlimOrFullAsTheCallerItsOwnChoiceAndTheSettingSay) {
    struct Case {
        const char* name;
        std::optional<bool> slim;
        bool setting;
        std::optional<bool> own;
        const char* osVersion;
        bool slimStart;
    };
    const std::vector<Case> cases{
        {"the setting on", std::nullopt, true, std::nullopt, "27.0", true},
        {"the setting off", std::nullopt, false, std::nullopt, "27.0", false},
        {"its own choice over the setting on", std::nullopt, true, false, "27.0", false},
        {"its own choice over the setting off", std::nullopt, false, true, "27.0", true},
        {"slim asked for", true, false, false, "27.0", true},
        {"full asked for", false, true, true, "27.0", false},
        {"slim asked for where it can't", true, true, true, "99.0", false},
        {"nobody asks where it can't", std::nullopt, true, true, "99.0", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string udid = "6B1C0F5E-0000-4000-8000-0000000001" + std::to_string(10 + n++);
        auto info = simulatorsInfo(udid, "iPhone " + std::to_string(n), SimulatorState::shutdown);
        info.osVersion = c.osVersion;
        list({info});
        model->setSlimSimulators(c.setting);
        std::map<std::string, bool> own;
        if (c.own) own[udid] = *c.own;
        model->setSimulatorStartsSlim(own);

        LoggedInfo log;
        offMain([&] { model->startSimulator(udid, false, false, c.slim); });
        const auto prepares = recording->prepares();
        ASSERT_FALSE(prepares.empty());
        const auto& prepared = prepares.back();
        EXPECT_EQ(prepared.udid, udid);
        EXPECT_EQ(prepared.slim, c.slimStart);
        EXPECT_EQ(prepared.turnOff.empty(), !c.slimStart);
        const std::string kind = c.slimStart ? "slim (" + std::to_string(prepared.turnOff.size()) + " services off)" : "full";
        EXPECT_EQ(startLogLine(log), "simulator: starting iOS " + std::string(c.osVersion) + " " + kind);
    }
}

TEST_F(AppModelSimulatorsFixture, APhonePairedWithAWatchKeepsWhatTheWatchNeeds) {
    const std::string watchUDID = "6B1C0F5E-0000-4000-8000-0000000000B2";
    const auto phone = simulatorsInfo(startPhoneUDID, "Paired iPhone", SimulatorState::shutdown);
    list({phone, lifecycleSimulatorInfo(watchUDID, "Paired Watch", SimulatorState::shutdown, true)},
         {{DeviceIdentifier(watchUDID), DeviceIdentifier(startPhoneUDID)}});
    const auto alone = SimulatorSlim::servicesToTurnOff(phone, false, SimulatorSlimCatalog::simslim());
    const auto paired = SimulatorSlim::servicesToTurnOff(phone, true, SimulatorSlimCatalog::simslim());
    ASSERT_NE(alone, paired) << "the watch's services must make a difference";

    offMain([&] { model->startSimulator(startPhoneUDID, false, false, std::optional<bool>(true)); });
    ASSERT_EQ(recording->prepares().size(), 1u);
    EXPECT_EQ(recording->prepares().front().turnOff, paired);
}

// A simulator the list shows booted (or booting) is started as it runs: no
// launchd change and no slim session; the boot says it was booted already,
// so the app doesn't count it as its own, but a start that waits still
// waits and reads its slim state.
TEST_F(AppModelSimulatorsFixture, ASimulatorListedBootedPreparesNothingAndIsNotCountedAsStartedHere) {
    list({simulatorsInfo(startPhoneUDID, "Running iPhone", SimulatorState::booted)});
    recording->bootedNow = false;
    LoggedInfo log;
    auto started = begin([&] { model->startSimulator(startPhoneUDID, false, true, std::nullopt); });
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 1; }));
    recording->reads.answer(0, std::set<std::string>{});
    started.finish();

    EXPECT_EQ(recording->calls(), (std::vector<std::string>{"boot " + startPhoneUDID, "wait " + startPhoneUDID}));
    EXPECT_FALSE(startLogLine(log));
    EXPECT_TRUE(model->slimSessions().get().empty());
    EXPECT_FALSE(model->startedHere().get().contains(startPhoneUDID));
    EXPECT_FALSE(model->lastUsed.contains(startPhoneUDID));
    EXPECT_TRUE(model->simulatorSlimStates().get().contains(startPhoneUDID));
}

TEST_F(AppModelSimulatorsFixture, ALaunchdListThatCantBeReadiedStillBootsAndTheLogNamesTheStartMeant) {
    recording->prepareFails = true;
    for (const bool slim : {true, false}) {
        SCOPED_TRACE(slim ? "slim" : "full");
        const std::string udid = slim ? startPhoneUDID : "6B1C0F5E-0000-4000-8000-0000000000A2";
        list({simulatorsInfo(udid, "iPhone", SimulatorState::shutdown)});
        LoggedInfo log;
        offMain([&] { model->startSimulator(udid, false, false, std::optional<bool>(slim)); });
        EXPECT_EQ(startLogLine(log), std::string("simulator: couldn't ready its launchd store for a ") +
                                      (slim ? "slim" : "full") +
                                      " start, it starts as it is: The launchd store is read-only.");
        EXPECT_EQ(recording->count("boot " + udid), 1u);
        EXPECT_FALSE(model->slimSessions().get().contains(udid));
        EXPECT_EQ(recording->count("finish waiting " + udid), 0u) << "nothing to put back";
    }
}

// The boot fails after the list was readied: the simulator is no longer
// starting, the slim session is dropped and the list goes back at once,
// without waiting for a boot; the explicit choice of the device stays.
TEST_F(AppModelSimulatorsFixture, ABootThatFailsAfterAReadiedListPutsTheListBackAtOnce) {
    list({simulatorsInfo(startPhoneUDID, "Failing iPhone", SimulatorState::shutdown)});
    model->stopMirroring(startPhoneUDID);
    recording->bootFails = true;
    EXPECT_THROW(offMain([&] { model->startSimulator(startPhoneUDID, true, true, std::nullopt); }), TolvaneError);
    ASSERT_TRUE(recording->waitForCall("finish " + startPhoneUDID));
    EXPECT_EQ(recording->calls(),
              (std::vector<std::string>{"prepare " + startPhoneUDID, "boot " + startPhoneUDID, "finish " + startPhoneUDID}));
    EXPECT_FALSE(model->simulatorsStarting().get().contains(startPhoneUDID));
    EXPECT_TRUE(model->slimSessions().get().empty());
    EXPECT_FALSE(model->startedHere().get().contains(startPhoneUDID));
    EXPECT_FALSE(model->stoppedUDIDs().get().contains(startPhoneUDID));
    EXPECT_TRUE(model->mirrorRequested().get().contains(startPhoneUDID));
    EXPECT_EQ(model->selectedUDID().get(), startPhoneUDID);
}

// How far a start goes: without waiting it returns once the list was read
// again; waiting, it returns after the boot, the restored list and the slim
// state; a failed wait, or one that an agent's bound ended while the boot
// goes on, still notes the use and leaves the simulator starting until the
// list shows it running. The agent's bound counts the boot command's time.
TEST_F(AppModelSimulatorsFixture, AStartGoesAsFarAsItsWaitSays) {
    struct Case {
        const char* name;
        bool waitForBoot;
        bool waitFails;
        std::optional<double> bootWait = std::nullopt;  // an agent's bound
        std::chrono::seconds booting{0};                // what the boot command takes
        bool stillBooting = false;
        double waitedUpTo = SimulatorLifecycle::bootTimeout;
    };
    const std::vector<Case> cases{
        {"no wait", false, false},
        {"waited for", true, false},
        {"the wait fails", true, true},
        {"an agent's start", true, false, SimulatorLifecycle::agentBootWait, 30s, false,
         SimulatorLifecycle::agentBootWait - 30},
        {"an agent's start outlasts its bound", true, true, SimulatorLifecycle::agentBootWait, 0s, true,
         SimulatorLifecycle::agentBootWait},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string udid = "6B1C0F5E-0000-4000-8000-0000000002" + std::to_string(10 + n++);
        const auto shutDown = simulatorsInfo(udid, "iPhone", SimulatorState::shutdown);
        list({shutDown});
        // The user had taken it off the list, and the idle shutdown had
        // stopped it.
        registry->hideSimulator(udid);
        model->setIdleShutDowns({{udid, 30}});
        // The boot brings the next listing in running.
        listLater({simulatorsInfo(udid, "iPhone", SimulatorState::booted)});
        recording->waitFails = c.waitFails && !c.stillBooting;
        recording->stillBooting = c.stillBooting;
        recording->whileBooting = [this, booting = c.booting] { clock->advance(booting); };
        features.clear();
        const auto before = model->now();
        clock->advance(std::chrono::minutes(1));

        const auto readsBefore = recording->reads.calls();
        auto started = begin([&] { model->startSimulator(udid, false, c.waitForBoot, std::nullopt, c.bootWait); });
        if (c.waitForBoot && !c.waitFails) {
            // The read of this simulator's slim state; a read of the last
            // case's simulator, which the list showed booted, may come first.
            std::size_t read = 0;
            ASSERT_TRUE(serveUntil([&] {
                const auto labels = recording->reads.labels();
                for (read = readsBefore; read < labels.size(); ++read)
                    if (labels[read] == udid) return true;
                return false;
            }));
            recording->reads.answer(read, std::set<std::string>{});
        }
        if (c.stillBooting)
            EXPECT_THROW(started.finish(), SimulatorStillBooting);
        else if (c.waitFails)
            EXPECT_THROW(started.finish(), TolvaneError);
        else
            started.finish();
        if (c.waitForBoot) {
            EXPECT_EQ(recording->waitedUpTo.load(), c.waitedUpTo);
        }
        EXPECT_EQ(recording->count("shutdown " + udid), 0u) << "the boot goes on";
        ASSERT_TRUE(recording->waitForCall("finish waiting " + udid)) << "the list goes back after the boot";

        EXPECT_EQ(features, std::vector<std::string>{"start_simulator"});
        EXPECT_TRUE(registry->device(udid)) << "shown again";
        EXPECT_FALSE(model->idleShutDowns().get().contains(udid));
        EXPECT_TRUE(model->simulatorsStarting().get().contains(udid)) << "until the reconciliation sees it running";
        EXPECT_EQ(model->slimSessions().get().count(udid), 1u);
        ASSERT_TRUE(model->startedHere().get().contains(udid));
        EXPECT_GT(model->startedHere().get().at(udid), before);
        EXPECT_TRUE(storedDates(*defaults, "simulatorsStartedHere").contains(udid));
        EXPECT_EQ(recording->count("wait " + udid), c.waitForBoot ? 1u : 0u);
        EXPECT_EQ(model->lastUsed.contains(udid), c.waitForBoot);
        EXPECT_EQ(model->simulatorSlimStates().get().contains(udid), c.waitForBoot && !c.waitFails);

        model->reconcileDevices();
        EXPECT_FALSE(model->simulatorsStarting().get().contains(udid));
        EXPECT_TRUE(model->slimSessions().get().at(udid)) << "the list has shown it running";
    }
}

TEST_F(AppModelSimulatorsFixture, AShutdownPutsASlimStartsLaunchdListBackBeforeTheListIsReadAgain) {
    list({simulatorsInfo(startPhoneUDID, "Desk iPhone", SimulatorState::shutdown)});
    offMain([&] { model->startSimulator(startPhoneUDID, false, false, std::optional<bool>(true)); });
    ASSERT_TRUE(recording->waitForCall("finish waiting " + startPhoneUDID));
    ASSERT_EQ(model->slimSessions().get().count(startPhoneUDID), 1u);
    list({simulatorsInfo(startPhoneUDID, "Desk iPhone", SimulatorState::booted)});
    model->reconcileDevices();

    listLater({simulatorsInfo(startPhoneUDID, "Desk iPhone", SimulatorState::shutdown)});
    offMain([&] { model->shutDownSimulator(startPhoneUDID); });
    const auto calls = recording->calls();
    const auto shutdown = std::find(calls.begin(), calls.end(), "shutdown " + startPhoneUDID);
    ASSERT_NE(shutdown, calls.end());
    EXPECT_EQ(std::find(shutdown, calls.end(), "finish " + startPhoneUDID), shutdown + 1);
    EXPECT_FALSE(model->slimSessions().get().contains(startPhoneUDID));

    // The refresh after the list changed finds no session left to end.
    model->refreshSlimStates();
    EXPECT_EQ(recording->count("finish " + startPhoneUDID), 1u);
}
