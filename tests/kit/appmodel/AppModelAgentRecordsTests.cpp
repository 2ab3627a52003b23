// The record of simulators agents created: entries with their time, kept an
// hour even while the list doesn't show their simulator, pruned only against
// a list that shows something, and read as empty when anything in it isn't
// a date.
#include "AppModelLifecycleHarness.h"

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
