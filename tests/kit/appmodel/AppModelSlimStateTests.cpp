// Slim states and slim sessions: one read at a time per simulator, only
// booted simulators keep a state or a failed read, and a slim session ends
// (its launchd list put back a last time) once its simulator has run and
// stopped, or has left the list.
#include "AppModelSimulatorsHarness.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string slimPhoneUDID = "6B1C0F5E-0000-4000-8000-0000000000C1";
const std::string slimOtherUDID = "6B1C0F5E-0000-4000-8000-0000000000C2";

SimulatorInfo slimPhone(SimulatorState state) { return simulatorsInfo(slimPhoneUDID, "Slim iPhone", state); }
SimulatorInfo slimOther(SimulatorState state) { return simulatorsInfo(slimOtherUDID, "Other iPhone", state); }

}  // namespace

TEST_F(AppModelSimulatorsFixture, TwoReadsOfOneSimulatorShareOneQuery) {
    list({slimPhone(SimulatorState::booted)});
    auto first = begin([&] { model->readSlimState(slimPhoneUDID); });
    auto second = begin([&] { model->readSlimState(slimPhoneUDID); });
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 1; }));
    EXPECT_FALSE(first.ready());
    EXPECT_FALSE(second.ready());

    const auto off = SimulatorSlimCatalog::simslim().categories.front().labels;
    const std::set<std::string> disabled(off.begin(), off.end());
    recording->reads.answer(0, disabled);
    first.finish();
    second.finish();
    EXPECT_EQ(recording->reads.calls(), 1u);
    ASSERT_TRUE(model->simulatorSlimStates().get().contains(slimPhoneUDID));
    EXPECT_EQ(model->simulatorSlimStates().get().at(slimPhoneUDID),
              SimulatorSlimState(disabled, SimulatorSlimCatalog::simslim()));
}

TEST_F(AppModelSimulatorsFixture, AnAnswerThatComesAfterTheShutdownRecordsNothing) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "an answer" : "no answer");
        list({slimPhone(SimulatorState::booted)});
        const auto asked = recording->reads.calls();
        auto read = begin([&] { model->readSlimState(slimPhoneUDID); });
        ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() > asked; }));
        list({slimPhone(SimulatorState::shutdown)});
        recording->reads.answer(asked, answers ? std::optional<std::set<std::string>>(std::set<std::string>{})
                                               : std::nullopt);
        read.finish();
        EXPECT_FALSE(model->simulatorSlimStates().get().contains(slimPhoneUDID));
        EXPECT_FALSE(model->slimStateFailures().get().contains(slimPhoneUDID));
    }
}

// A failed read isn't repeated at every change of the list while the
// simulator stays booted; once it has been seen stopped and boots again it
// is read again. Asked for directly, it is read whatever failed before.
TEST_F(AppModelSimulatorsFixture, AFailedReadWaitsForTheNextBootUnlessAskedForDirectly) {
    list({slimPhone(SimulatorState::booted)});
    model->refreshSlimStates();
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 1; }));
    recording->reads.answer(0, std::nullopt);
    ASSERT_TRUE(serveUntil([&] { return model->slimStateFailures().get().contains(slimPhoneUDID); }));

    model->refreshSlimStates();
    model->refreshSlimStates();
    MainQueue::drain();
    EXPECT_EQ(recording->reads.calls(), 1u);

    auto direct = begin([&] { model->readSlimState(slimPhoneUDID); });
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 2; }));
    recording->reads.answer(1, std::nullopt);
    direct.finish();
    EXPECT_TRUE(model->slimStateFailures().get().contains(slimPhoneUDID));

    list({slimPhone(SimulatorState::shutdown)});
    model->refreshSlimStates();
    EXPECT_FALSE(model->slimStateFailures().get().contains(slimPhoneUDID));
    list({slimPhone(SimulatorState::booted)});
    model->refreshSlimStates();
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 3; }));
    recording->reads.answer(2, std::set<std::string>{});
    ASSERT_TRUE(serveUntil([&] { return model->simulatorSlimStates().get().contains(slimPhoneUDID); }));
}

TEST_F(AppModelSimulatorsFixture, ABootedSimulatorThatIsntMirrorableGetsNoStateAndLosesAStaleOne) {
    list({slimPhone(SimulatorState::booted)});
    model->refreshSlimStates();
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 1; }));
    recording->reads.answer(0, std::set<std::string>{});
    ASSERT_TRUE(serveUntil([&] { return model->simulatorSlimStates().get().contains(slimPhoneUDID); }));

    auto unknown = slimPhone(SimulatorState::booted);
    unknown.runtimeIdentifier = "com.example.SimRuntime.Unknown-1-0";
    unknown.deviceTypeIdentifier = "com.example.SimDeviceType.Unknown";
    unknown.productFamily = "Unknown Gadget";
    ASSERT_FALSE(unknown.isMirrorable());
    list({unknown});
    model->refreshSlimStates();
    MainQueue::drain();
    EXPECT_FALSE(model->simulatorSlimStates().get().contains(slimPhoneUDID));
    EXPECT_EQ(recording->reads.calls(), 1u);
}

// A slim session begins with a start that changed the launchd list. While
// the list still shows the simulator shut down (it hasn't caught up with
// the boot) the session stays; once it has shown the simulator running, a
// shutdown ends it, and so does leaving the list: each time with one
// restore of the launchd list.
TEST_F(AppModelSimulatorsFixture, ASlimSessionEndsOnceItsSimulatorRanAndStoppedOrLeftTheList) {
    list({slimPhone(SimulatorState::shutdown), slimOther(SimulatorState::shutdown)});
    offMain([&] { model->startSimulator(slimPhoneUDID, false, false, std::optional<bool>(true)); });
    offMain([&] { model->startSimulator(slimOtherUDID, false, false, std::optional<bool>(true)); });
    const std::map<std::string, bool> begun{{slimPhoneUDID, false}, {slimOtherUDID, false}};
    ASSERT_EQ(model->slimSessions().get(), begun);

    model->refreshSlimStates();
    EXPECT_EQ(model->slimSessions().get(), begun) << "the list hasn't caught up with the boots";

    list({slimPhone(SimulatorState::booting), slimOther(SimulatorState::booted)});
    model->refreshSlimStates();
    EXPECT_EQ(model->slimSessions().get(), (std::map<std::string, bool>{{slimPhoneUDID, true}, {slimOtherUDID, true}}));

    list({slimPhone(SimulatorState::shuttingDown)});
    model->refreshSlimStates();
    EXPECT_EQ(model->slimSessions().get(), (std::map<std::string, bool>{{slimPhoneUDID, true}}));
    ASSERT_TRUE(recording->waitForCall("finish " + slimOtherUDID));

    list({slimPhone(SimulatorState::shutdown)});
    model->refreshSlimStates();
    EXPECT_TRUE(model->slimSessions().get().empty());
    ASSERT_TRUE(recording->waitForCall("finish " + slimPhoneUDID));

    model->refreshSlimStates();
    MainQueue::drain();
    EXPECT_EQ(recording->count("finish " + slimPhoneUDID), 1u);
    EXPECT_EQ(recording->count("finish " + slimOtherUDID), 1u);
}

TEST_F(AppModelSimulatorsFixture, AnEmptyListEndsEverySlimSessionAndClearsEveryStateAndFailure) {
    list({slimPhone(SimulatorState::shutdown), slimOther(SimulatorState::booted)});
    offMain([&] { model->startSimulator(slimPhoneUDID, false, false, std::optional<bool>(true)); });
    model->refreshSlimStates();
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 1; }));
    recording->reads.answer(0, std::nullopt);
    ASSERT_TRUE(serveUntil([&] { return model->slimStateFailures().get().contains(slimOtherUDID); }));
    list({slimPhone(SimulatorState::booted), slimOther(SimulatorState::booted)});
    model->refreshSlimStates();
    ASSERT_TRUE(serveUntil([&] { return recording->reads.calls() == 2; }));
    recording->reads.answer(1, std::set<std::string>{});
    ASSERT_TRUE(serveUntil([&] { return model->simulatorSlimStates().get().contains(slimPhoneUDID); }));

    list({});
    model->refreshSlimStates();
    EXPECT_TRUE(model->slimSessions().get().empty());
    EXPECT_TRUE(model->simulatorSlimStates().get().empty());
    EXPECT_TRUE(model->slimStateFailures().get().empty());
    EXPECT_TRUE(recording->waitForCall("finish " + slimPhoneUDID));
}
