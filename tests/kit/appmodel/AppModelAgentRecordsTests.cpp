// The record of simulators agents created: entries with their time, kept an
// hour even while the list doesn't show their simulator, pruned only against
// a list that shows something, and read as empty when anything in it isn't
// a date; a simulator made while the record can't be written (a full disk)
// is deleted again, or named to the agent, and the others stay recorded.
#include "AppModelSimulatorsHarness.h"

#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/StoredDates.h"
#include "toolbase/AgentHost.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string recordsListedUDID = "6B1C0F5E-0000-4000-8000-0000000000D1";
const std::string recordsNewUDID = "6B1C0F5E-0000-4000-8000-0000000000D2";
const std::string recordsGoneUDID = "6B1C0F5E-0000-4000-8000-0000000000D3";

struct AppModelAgentRecordsFixture : AppModelLifecycleFixture {
    void SetUp() override {
        AppModelLifecycleFixture::SetUp();
        MainQueue::drain();  // this thread is the main thread the host moves to
    }
    void listOnly(const std::vector<std::string>& udids) {
        SimulatorList list;
        for (const auto& udid : udids) list.simulators.push_back(lifecycleSimulatorInfo(udid, "iPhone " + udid.substr(33)));
        registry->applySimulatorList(list);
    }
    bool recorded(const std::string& udid) {
        return model->agentRecords().holds(udid, AgentDeviceRecords::simulatorsKey);
    }
    StoredDateMap stored() { return storedDates(*defaults, AgentDeviceRecords::simulatorsKey); }
};

}  // namespace

TEST_F(AppModelAgentRecordsFixture, ANewEntryOutlivesWritesForAnHourBeforeItsSimulatorIsListed) {
    listOnly({recordsListedUDID});
    model->agentRecords().rememberSimulator(recordsNewUDID, true);
    EXPECT_TRUE(recorded(recordsNewUDID));
    EXPECT_TRUE(model->agentHost().isAgentSimulator(recordsNewUDID));

    clock->advance(std::chrono::minutes(59));
    model->agentRecords().rememberSimulator(recordsListedUDID, true);
    EXPECT_TRUE(recorded(recordsNewUDID)) << "59 minutes old";

    clock->advance(std::chrono::minutes(1));
    model->agentRecords().rememberSimulator(recordsListedUDID, true);
    EXPECT_FALSE(recorded(recordsNewUDID)) << "an hour old and still not listed";
    EXPECT_TRUE(recorded(recordsListedUDID));
    EXPECT_FALSE(model->agentHost().isAgentSimulator(recordsNewUDID));
}

TEST_F(AppModelAgentRecordsFixture, WhileNothingIsListedNothingIsPruned) {
    listOnly({});
    model->agentRecords().rememberSimulator(recordsGoneUDID, true);
    clock->advance(std::chrono::hours(2));
    model->agentRecords().rememberSimulator(recordsNewUDID, true);
    EXPECT_TRUE(recorded(recordsGoneUDID));

    // Once the list shows something, the old entry goes with the next
    // write of any kind, even one that forgets a device never recorded.
    listOnly({recordsListedUDID});
    model->agentRecords().rememberSimulator(recordsListedUDID, false);
    EXPECT_FALSE(recorded(recordsGoneUDID));
    EXPECT_TRUE(recorded(recordsNewUDID)) << "two hours younger";
}

TEST_F(AppModelAgentRecordsFixture, RecordingAgainMovesTheDateAndForgettingRemovesTheEntry) {
    listOnly({recordsListedUDID});
    model->agentRecords().rememberSimulator(recordsListedUDID, true);
    const auto first = stored().at(recordsListedUDID);
    EXPECT_EQ(first, model->now());
    clock->advance(std::chrono::minutes(10));
    model->agentRecords().rememberSimulator(recordsListedUDID, true);
    EXPECT_EQ(stored().at(recordsListedUDID), model->now());
    EXPECT_GT(stored().at(recordsListedUDID), first);

    model->agentRecords().rememberSimulator(recordsListedUDID, false);
    EXPECT_FALSE(recorded(recordsListedUDID));
    EXPECT_TRUE(stored().empty());
}

TEST_F(AppModelAgentRecordsFixture, ARecordHoldingAnythingButDatesReadsAsEmptyAndIsReplaced) {
    listOnly({recordsListedUDID});
    const std::vector<nlohmann::json> damaged{
        {{recordsListedUDID, 1.7e9}, {recordsGoneUDID, "yesterday"}},
        nlohmann::json::array({recordsListedUDID}),
        "agent simulators",
    };
    for (const auto& value : damaged) {
        SCOPED_TRACE(value.dump());
        defaults->set(AgentDeviceRecords::simulatorsKey, value);
        EXPECT_FALSE(recorded(recordsListedUDID));
        EXPECT_FALSE(recorded(recordsGoneUDID));
        model->agentRecords().rememberSimulator(recordsNewUDID, true);
        EXPECT_EQ(stored(), (StoredDateMap{{recordsNewUDID, model->now()}}));
    }
}

namespace {

const std::string firstAgentUDID = "6B1C0F5E-0000-4000-8000-0000000000E1";
const std::string secondAgentUDID = "6B1C0F5E-0000-4000-8000-0000000000E2";
const std::string fullDiskUDID = "6B1C0F5E-0000-4000-8000-0000000000E3";
const std::string afterSpaceUDID = "6B1C0F5E-0000-4000-8000-0000000000E4";

// Simulator operations that note each call, over a settings file that
// already records two simulators agents made; a full disk is played by a
// limit on the size of the files this process writes.
struct AgentRecordsOnDiskFixture : AppModelSimulatorsFixture {
    std::filesystem::path file() const { return dir / "config" / "defaults.json"; }
    void SetUp() override {
        defaults = UserDefaults::file(file());
        AppModelSimulatorsFixture::SetUp();
        recording->reads.answerAll(std::set<std::string>{});
        list({simulatorsInfo(firstAgentUDID, "First", SimulatorState::shutdown),
              simulatorsInfo(secondAgentUDID, "Second", SimulatorState::shutdown)});
        model->agentRecords().rememberSimulator(firstAgentUDID, true);
        model->agentRecords().rememberSimulator(secondAgentUDID, true);
        recording->newUDIDs = {fullDiskUDID, afterSpaceUDID};
    }
    // What start_simulator model=… name=… has the app do, on this thread.
    std::string createHere(const std::string& name) {
        SimulatorDeviceType type;
        type.identifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
        type.name = "iPhone 17";
        type.productFamily = "iPhone";
        SimulatorRuntime runtime;
        runtime.identifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
        return model->agentHost().createSimulator(type, runtime, name, false, false);
    }
    std::string create(const std::string& name) {
        std::string udid;
        offMain([&] { udid = createHere(name); });
        return udid;
    }
    // The message of the failed creation of `name` on a full disk.
    std::string createOnAFullDisk(const std::string& name) {
        ScopedFullDisk full;
        try {
            create(name);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.inputSent(), false);
            return error.message();
        }
        ADD_FAILURE() << "created as if recorded";
        return {};
    }
    // The simulators the record holds: in the file, and in the app.
    std::set<std::string> inTheFile() const {
        std::set<std::string> udids;
        for (const auto& entry : storedDates(*UserDefaults::file(file()), AgentDeviceRecords::simulatorsKey))
            udids.insert(entry.first);
        return udids;
    }
    std::set<std::string> inTheApp() const {
        std::set<std::string> udids;
        for (const auto& udid : {firstAgentUDID, secondAgentUDID, fullDiskUDID, afterSpaceUDID})
            if (model->agentRecords().holds(udid, AgentDeviceRecords::simulatorsKey)) udids.insert(udid);
        return udids;
    }
};

}  // namespace

TEST_F(AgentRecordsOnDiskFixture, ASimulatorMadeWhileItsRecordCantBeWrittenIsDeletedAgainAndTheOthersStayRecorded) {
    ASSERT_EQ(inTheFile(), (std::set<std::string>{firstAgentUDID, secondAgentUDID}));

    EXPECT_EQ(createOnAFullDisk("FullNew"),
              "FullNew wasn't kept: Tolvane couldn't record it among the simulators agents made (File too large), so "
              "it deleted it again. Free some space on this computer's disk, then try again.");
    EXPECT_EQ(recording->count("delete " + fullDiskUDID), 1u);
    EXPECT_EQ(recording->count("boot " + fullDiskUDID), 0u) << "never started";
    EXPECT_EQ(inTheFile(), (std::set<std::string>{firstAgentUDID, secondAgentUDID})) << "the old file stands whole";
    EXPECT_EQ(inTheApp(), (std::set<std::string>{firstAgentUDID, secondAgentUDID}));

    // Space back, the next one is recorded with every other.
    EXPECT_EQ(create("Next"), afterSpaceUDID);
    EXPECT_EQ(recording->count("boot " + afterSpaceUDID), 1u);
    EXPECT_EQ(inTheFile(), (std::set<std::string>{firstAgentUDID, secondAgentUDID, afterSpaceUDID}));
    EXPECT_EQ(inTheApp(), inTheFile());
}

// One that can't be deleted either is named with its UDID; the app's record
// keeps it for the run, and writes it with the next write that succeeds.
TEST_F(AgentRecordsOnDiskFixture, ASimulatorThatCantBeDeletedAgainIsNamedAndRecordedOnceSpaceIsBack) {
    recording->deleteFails = true;
    EXPECT_EQ(createOnAFullDisk("FullNew"),
              "FullNew (udid " + fullDiskUDID +
                  ") was made but isn't started: Tolvane couldn't record it among the simulators agents made (File too "
                  "large), nor delete it again (Unable to delete the simulator.). Free some space on this computer's "
                  "disk, then start it (start_simulator simulator=\"" + fullDiskUDID +
                  "\") or delete it (shut_down_simulator delete=true).");
    EXPECT_EQ(recording->count("boot " + fullDiskUDID), 0u);
    EXPECT_EQ(inTheFile(), (std::set<std::string>{firstAgentUDID, secondAgentUDID}));
    EXPECT_EQ(inTheApp(), (std::set<std::string>{firstAgentUDID, secondAgentUDID, fullDiskUDID}));

    EXPECT_EQ(create("Next"), afterSpaceUDID);
    EXPECT_EQ(inTheFile(), (std::set<std::string>{firstAgentUDID, secondAgentUDID, fullDiskUDID, afterSpaceUDID}));
}

// A call cut while its simulator is being made (the app quitting, the agent
// gone) leaves that simulator recorded as the agent's, not started: its
// deletion later asks nobody.
TEST_F(AgentRecordsOnDiskFixture, ASimulatorMadeByACallCutShortIsStillRecordedAsTheAgents) {
    const auto made = recording->newUDIDs.front();
    std::promise<void> release;
    auto released = release.get_future().share();
    recording->whileCreating = [released] { waitReady(released, "the test's release of the create"); };
    auto call = Task<std::string>::spawn([&] { return createHere("Cut"); });
    // The call asks the main thread first: this one, which runs meanwhile.
    ASSERT_TRUE(MainQueue::runUntil([&] { return recording->count("create Cut") == 1; }, std::chrono::seconds(30)));
    call.cancel();
    release.set_value();
    ASSERT_TRUE(MainQueue::runUntil([&] { return call.waitFor(std::chrono::seconds(0)); }, std::chrono::seconds(30)));
    EXPECT_THROW(call.value(), CancellationError);
    EXPECT_EQ(inTheFile(), (std::set<std::string>{firstAgentUDID, secondAgentUDID, made}));
    EXPECT_EQ(inTheApp(), inTheFile());
    EXPECT_EQ(recording->count("boot " + made), 0u) << "started after its call was cut";
}
