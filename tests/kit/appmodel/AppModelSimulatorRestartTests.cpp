// Restarting and deleting simulators through the app model: a restart
// records the simulator's own kind of start and shuts a running simulator
// down before starting it; a deletion shuts down only what runs, leaves no
// trace of the simulator in the model, and moves the selection to another
// simulator.
#include <nlohmann/json.hpp>

#include "AppModelLifecycleHarness.h"
#include "AppModelOffMain.h"
#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/SimulatorRestartService.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// Simulator operations that note every step in one list, in order.
class StepSimulators : public LifecycleFakeSimulators {
public:
    // Doesn't call the base class, so the step list is the only trace a boot leaves in this fake.
    bool boot(const std::string& udid) override {
        note("boot " + udid);
        return true;
    }
    void shutdown(const std::string& udid) override {
        // Noted before the base class acts, so a shutdown that throws is still in the list; the
        // failing restart test counts on seeing it.
        note("shutdown " + udid);
        LifecycleFakeSimulators::shutdown(udid);
    }
    void deleteSimulator(const std::string& udid) override {
        note("delete " + udid);
        if (failDelete) throw TolvaneError("simctl delete failed");
    }
    std::vector<std::string> steps() {
        // Steps are noted from whichever thread runs the operation, often runOffMain's, so the
        // list is copied out under the inherited mutex that note() also takes.
        std::lock_guard lock(mutex);
        return steps_;
    }
    bool failDelete = false;

private:
    void note(std::string step) {
        std::lock_guard lock(mutex);
        steps_.push_back(std::move(step));
    }
    std::vector<std::string> steps_;
};

// Puts the step-recording simulators in the model and collects the names of the features it
// reports. Both lists grow for the whole test and are never cleared, so tests that loop over cases
// compare totals or cut out their own part.
struct AppModelSimulatorEnds : AppModelLifecycleFixture {
    std::shared_ptr<StepSimulators> steps = std::make_shared<StepSimulators>();
    std::vector<std::string> features;

    void SetUp() override {
        // The base set-up comes first, because the lines after it change the model.
        AppModelLifecycleFixture::SetUp();
        model->simulators = steps;
        model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }

    // The simulators the registry lists, each booted or shut down.
    void list(const std::vector<std::pair<std::string, SimulatorState>>& simulators) {
        SimulatorList listing;
        for (const auto& [udid, state] : simulators)
            listing.simulators.push_back(lifecycleSimulatorInfo(udid, "iPhone " + udid, state));
        registry->applySimulatorList(listing);
    }
};

TEST_F(AppModelSimulatorEnds, ARestartRecordsTheSimulatorsOwnKindOfStartOnlyWhereItDiffersFromTheSetting) {
    // An empty recorded means that the simulator ends with no entry of its own and follows the
    // setting.
    struct Case {
        bool setting;
        bool slim;
        std::optional<bool> recorded;
    };
    for (const auto& c : {Case{true, true, std::nullopt}, Case{true, false, false}, Case{false, true, true},
                          Case{false, false, std::nullopt}}) {
        SCOPED_TRACE(std::string("setting ") + (c.setting ? "slim" : "full") + ", restart " +
                     (c.slim ? "slim" : "full"));
        model->setSlimSimulators(c.setting);
        list({{"SIM", SimulatorState::shutdown}});
        // SIM begins with the opposite of what the restart asks for, so each case has to change
        // its entry. With the setting slim and a slim restart, the false entry must disappear;
        // with a full restart, the true entry must become false. OTHER differs from the setting
        // and must survive.
        model->setSimulatorStartsSlim({{"SIM", !c.slim}, {"OTHER", !c.setting}});
        runOffMain([&] { model->simulatorRestart().restart("SIM", c.slim); });
        const auto& choices = model->simulatorStartsSlim().get();
        EXPECT_EQ(choices.contains("SIM") ? std::optional(choices.at("SIM")) : std::nullopt, c.recorded);
        EXPECT_TRUE(choices.contains("OTHER"));
        // The stored copy has to follow the one in memory, or a removed choice would still be in
        // the defaults.
        const auto saved = defaults->object("simulatorStartsSlim");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->contains("SIM"), c.recorded.has_value());
    }
    // Shut down each time: started without a shutdown, only the starts counted.
    EXPECT_EQ(steps->steps(), std::vector<std::string>(4, "boot SIM"));
    EXPECT_EQ(features, std::vector<std::string>(4, "start_simulator"));
}

TEST_F(AppModelSimulatorEnds, ARunningSimulatorIsShutDownBeforeItStartsAgain) {
    list({{"SIM", SimulatorState::booted}});
    model->startMirroring("SIM");
    model->select("SIM");
    ASSERT_TRUE(hasSession("SIM"));

    runOffMain([&] { model->simulatorRestart().restart("SIM", true); });
    EXPECT_EQ(steps->steps(), (std::vector<std::string>{"shutdown SIM", "boot SIM"}));
    EXPECT_EQ(features, (std::vector<std::string>{"shut_down_simulator", "start_simulator"}));
    EXPECT_EQ(made("SIM"), 1u);

    // Without a kind of start the restart takes the same path: shutdown first, then boot.
    runOffMain([&] { model->simulatorRestart().restart("SIM"); });
    EXPECT_EQ(steps->steps(),
              (std::vector<std::string>{"shutdown SIM", "boot SIM", "shutdown SIM", "boot SIM"}));
    EXPECT_EQ(features, (std::vector<std::string>{"shut_down_simulator", "start_simulator", "shut_down_simulator",
                                                  "start_simulator"}));
}

TEST_F(AppModelSimulatorEnds, ARestartWhoseShutdownFailsDoesNotStartAndKeepsTheRecordedChoice) {
    list({{"SIM", SimulatorState::booted}});
    // With the setting slim, the full restart below differs from it and so leaves a false entry to
    // check.
    model->setSlimSimulators(true);
    steps->failShutdown = true;
    auto& restarts = model->simulatorRestart();
    // The first restart records a choice and the second passes none, so the second must leave the
    // first one's entry alone. Wrapping both in std::function gives the two lambdas one type to
    // loop over.
    for (const auto& restart : {std::function<void()>([&] { restarts.restart("SIM", false); }),
                                std::function<void()>([&] { restarts.restart("SIM"); })}) {
        try {
            runOffMain(restart);
            ADD_FAILURE() << "the restart went on";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "simctl failed");
        }
    }
    // One shutdown for each attempt and no boot: the exception ends the restart before the start.
    EXPECT_EQ(steps->steps(), (std::vector<std::string>{"shutdown SIM", "shutdown SIM"}));
    EXPECT_EQ(model->simulatorStartsSlim().get(), (std::map<std::string, bool>{{"SIM", false}}));
    // A failed shutdown must also take back the stopping mark, or the simulator would look as if
    // it were still going down.
    EXPECT_TRUE(model->simulatorsStopping().get().empty());
}

TEST_F(AppModelSimulatorEnds, ADeletionShutsDownOnlyWhatRunsAndLeavesNoTraceOfTheSimulator) {
    struct Case {
        const char* name;
        SimulatorState state;
        bool starting;
        bool shutsDown;
    };
    // The last case is the subtle one: the list still says shut down, but the simulator is marked
    // as starting, so it counts as running and has to be shut down before it is deleted.
    for (const auto& c : {Case{"shut down", SimulatorState::shutdown, false, false},
                          Case{"booted", SimulatorState::booted, false, true},
                          Case{"shut down but starting", SimulatorState::shutdown, true, true}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own udid, so nothing left by an earlier round can satisfy or spoil the
        // checks.
        const std::string udid = std::string("SIM-") + c.name;
        list({{udid, c.state}, {"KEPT", SimulatorState::booted}});
        if (c.starting) model->setSimulatorStarting(udid, true);
        // A mirror asked for, or one the user stopped.
        if (c.shutsDown)
            model->startMirroring(udid);
        else
            model->stopMirroring(udid);
        // Makes sure there is a mark to remove; without one, the checks for its absence after the
        // deletion would prove nothing.
        ASSERT_TRUE(model->mirrorRequested().get().contains(udid) || model->stoppedUDIDs().get().contains(udid));
        model->agentRecords().rememberSimulator(udid, true);
        model->setSimulatorStartsSlim({{udid, false}, {"KEPT", false}});
        auto started = model->startedHere().get();
        started[udid] = model->now();
        started["KEPT"] = model->now();
        model->setStartedHere(started);
        model->lastUsed[udid] = model->now();
        // The step list carries over from case to case, so its length here marks where this
        // deletion's steps begin.
        const auto before = steps->steps().size();

        runOffMain([&] { model->deleteSimulator(udid); });
        const auto all = steps->steps();
        const std::vector<std::string> done(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::vector<std::string> expected{"delete " + udid};
        // The shutdown goes in front, because the comparison covers order as well as content:
        // shutdown, then delete.
        if (c.shutsDown) expected.insert(expected.begin(), "shutdown " + udid);
        EXPECT_EQ(done, expected);
        EXPECT_FALSE(model->agentRecords().holds(udid, AgentDeviceRecords::simulatorsKey));
        EXPECT_FALSE(model->startedHere().get().contains(udid));
        EXPECT_TRUE(model->startedHere().get().contains("KEPT"));
        EXPECT_FALSE(model->lastUsed.contains(udid));
        EXPECT_EQ(model->simulatorStartsSlim().get(), (std::map<std::string, bool>{{"KEPT", false}}));
        EXPECT_FALSE(defaults->object("simulatorStartsSlim")->contains(udid));
        // The four sets share a type, so pointers to them can be walked in one loop.
        for (const auto* marks : {&model->simulatorsStarting(), &model->simulatorsStopping(),
                                  &model->stoppedUDIDs(), &model->mirrorRequested()})
            EXPECT_FALSE(marks->get().contains(udid));
        EXPECT_FALSE(registry->device(udid));
    }
    // Two of the three cases shut a simulator down, yet only deletions are reported. A restart
    // differs here: it reports its shutdown as a feature of its own.
    EXPECT_EQ(features, std::vector<std::string>(3, "delete_simulator"));
}

TEST_F(AppModelSimulatorEnds, DeletingTheSelectedSimulatorSelectsARunningOtherSimulatorElseAnyOther) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, SimulatorState>> others;
        bool selectDeleted;
        // The selection expected after the deletion; in the case that keeps another selection, it
        // is also the one made beforehand.
        std::optional<std::string> selected;
    };
    // In the first case the shut down A-OFF is listed before B-ON and also sorts before it, so
    // simply taking the first simulator would fail.
    const std::vector<Case> cases = {
        {"a running one first", {{"A-OFF", SimulatorState::shutdown}, {"B-ON", SimulatorState::booted}}, true, "B-ON"},
        {"else any other", {{"A-OFF", SimulatorState::shutdown}}, true, "A-OFF"},
        {"else none", {}, true, std::nullopt},
        {"another selection stays", {{"A-OFF", SimulatorState::shutdown}}, false, "A-OFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto simulators = c.others;
        simulators.emplace_back("DOOMED", SimulatorState::shutdown);
        list(simulators);
        model->select(c.selectDeleted ? std::optional<std::string>("DOOMED") : c.selected);
        runOffMain([&] { model->deleteSimulator("DOOMED"); });
        EXPECT_EQ(model->selectedUDID().get(), c.selected);
    }
}

TEST_F(AppModelSimulatorEnds, AFailedDeletionKeepsTheSimulatorKnownToTheApp) {
    list({{"SIM", SimulatorState::shutdown}});
    model->select("SIM");
    model->agentRecords().rememberSimulator("SIM", true);
    model->setSimulatorStartsSlim({{"SIM", false}});
    steps->failDelete = true;
    // The fake throws from deleteSimulator, and the error has to reach the caller instead of being
    // swallowed.
    EXPECT_THROW(runOffMain([&] { model->deleteSimulator("SIM"); }), TolvaneError);
    // These are the traces a successful deletion clears. They must outlast a failed one, so the
    // model may forget a simulator only once the delete has gone through.
    EXPECT_TRUE(model->agentRecords().holds("SIM", AgentDeviceRecords::simulatorsKey));
    EXPECT_TRUE(model->simulatorStartsSlim().get().contains("SIM"));
    EXPECT_EQ(model->selectedUDID().get(), "SIM");
    EXPECT_TRUE(registry->device("SIM"));
}

}  // namespace
