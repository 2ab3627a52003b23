/*
 * Checks that a slim or full start changes a simulator's launchd list and that the list can be put
 * back, even after the process that changed it has died. prepare writes an undo record first and
 * then the list; restore undoes one simulator's entry, and restoreInterrupted does so for records
 * of processes that no longer run. The fixture gives each test its own temporary folder for lists
 * and records. In these lists true means the job is switched off. Some tests use real processes,
 * since whether a record may be used depends on its owner being alive.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "protocols/plist/PropertyList.h"
#include "platform/ProcessList.h"
#include "simulator/SimulatorSlimmer.h"
#include "support/SampleUdids.h"

using namespace tolvane;
using tolvane::testing::pairedPhoneSimulatorUdid;
using tolvane::testing::pairedWatchSimulatorUdid;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

namespace {

using Values = std::map<std::string, bool>;

// A catalog of two categories, small enough to read in a test.
SimulatorSlimCatalog smallCatalog() {
    SimulatorSlimCatalog catalog;
    // com.apple.assistantd is listed apart from siri's labels, as always enabled: a full start
    // must switch it back on as well.
    catalog.categories = {{"siri", "Siri", "", 10, {"com.apple.siri", "com.apple.speech"}, {"com.apple.assistantd"}},
                          {"search", "Search", "", 5, {"com.apple.searchd"}, {}}};
    return catalog;
}

struct SlimmerFixture : ::testing::Test {
    // Members are built in this order and later ones use earlier ones, so dir has to stay first
    // and store before slimmer. The records folder isn't created here: tests check whether prepare
    // makes it.
    TempDir dir;
    std::filesystem::path root = dir / "launchd";
    std::filesystem::path records = dir / "Tolvane" / "slim-simulators";
    SimulatorLaunchdStore store{root};
    SimulatorSlimmer slimmer{store, records, smallCatalog()};

    // Merges the values into the list: labels that aren't named keep their value.
    void setList(const std::string& udid, const Values& values) {
        SimulatorLaunchdStore::Changes changes;
        for (const auto& [label, value] : values) changes[label] = value;
        store.update(udid, changes);
    }
    // A record left by another process.
    std::filesystem::path leaveRecord(const SlimProcess& process, const SlimUndoRecord& record) {
        // The file name is what tells whose record it is; the content holds just the entries by
        // simulator.
        const auto file = records / process.fileName();
        SlimUndoRecords::write(record, file);
        return file;
    }
};

}  // namespace

TEST_F(SlimmerFixture, SlimStartSwitchesJobsOffAndFinishingPutsTheListBack) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", false}, {"com.apple.other", true}});
    // com.apple.other is already off, so it is neither changed nor recorded. An entry has two
    // parts: the old values of labels that were in the list, here siri with false, and the labels
    // that were absent, here searchd.
    EXPECT_TRUE(slimmer.prepare(pairedPhoneSimulatorUdid, true, {"com.apple.siri", "com.apple.searchd", "com.apple.other"}));
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid),
              (Values{{"com.apple.siri", true}, {"com.apple.searchd", true}, {"com.apple.other", true}}));
    // The record was written first: it holds the state before the change.
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()),
              (SlimUndoRecord{{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {"com.apple.searchd"}}}}));

    // Keeping the record puts the list back and leaves the entry.
    slimmer.restore(pairedPhoneSimulatorUdid, true);
    // searchd is removed instead of set to false, because it was absent before the start.
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", false}, {"com.apple.other", true}}));
    EXPECT_TRUE(std::filesystem::exists(slimmer.recordFile()));
    // Without keeping it, the entry goes and with it the file; an absent label stays absent.
    slimmer.restore(pairedPhoneSimulatorUdid, false);
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", false}, {"com.apple.other", true}}));
    EXPECT_FALSE(std::filesystem::exists(slimmer.recordFile()));
    // Nothing recorded: nothing changes.
    slimmer.restore(pairedPhoneSimulatorUdid, false);
    slimmer.restore(pairedWatchSimulatorUdid, false);
    // Restoring a simulator that has no entry must not create a list for it.
    EXPECT_FALSE(std::filesystem::exists(store.listPath(pairedWatchSimulatorUdid)));
}

TEST_F(SlimmerFixture, NothingToChangeWritesNoRecord) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", true}, {"com.apple.searchd", true}});
    // Both jobs are off already, so prepare returns false and doesn't even create the records
    // folder.
    EXPECT_FALSE(slimmer.prepare(pairedPhoneSimulatorUdid, true, {"com.apple.siri", "com.apple.searchd"}));
    EXPECT_FALSE(std::filesystem::exists(records));
    // A full start with nothing of the catalog off does nothing either.
    EXPECT_FALSE(slimmer.prepare(pairedWatchSimulatorUdid, false, {"com.apple.siri"}));
    EXPECT_FALSE(std::filesystem::exists(records));
}

TEST_F(SlimmerFixture, FullStartSwitchesOnlyTheCatalogsJobsBackOn) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", true}, {"com.apple.assistantd", true}, {"com.apple.searchd", false},
                    {"org.example.mine", true}});
    // For a full start the catalog decides, not the given labels, so org.example.mine stays off
    // although it is passed in. searchd is already on, which leaves siri and assistantd to change,
    // and those two go back to true on restore.
    EXPECT_TRUE(slimmer.prepare(pairedPhoneSimulatorUdid, false, {"org.example.mine"}));
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", false}, {"com.apple.assistantd", false},
                                         {"com.apple.searchd", false}, {"org.example.mine", true}}));
    slimmer.restore(pairedPhoneSimulatorUdid, false);
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", true}, {"com.apple.assistantd", true},
                                         {"com.apple.searchd", false}, {"org.example.mine", true}}));
}

TEST_F(SlimmerFixture, RepeatedStartsKeepTheStateBeforeTheFirst) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.speech", false}});
    EXPECT_TRUE(slimmer.prepare(pairedPhoneSimulatorUdid, true, {"com.apple.siri"}));
    // The list changed in between (say, by another tool), then a second start.
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", false}});
    // siri is false in the list by now, but the entry from the first start holds it as absent, and
    // that stays. speech is new to the entry and is added with its current value, false. Restoring
    // therefore removes siri and sets speech back to false.
    EXPECT_TRUE(slimmer.prepare(pairedPhoneSimulatorUdid, true, {"com.apple.siri", "com.apple.speech"}));
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()),
              (SlimUndoRecord{{pairedPhoneSimulatorUdid, {{{"com.apple.speech", false}}, {"com.apple.siri"}}}}));
    slimmer.restore(pairedPhoneSimulatorUdid, false);
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.speech", false}}));
}

TEST_F(SlimmerFixture, FailedPreparesLeaveTheListAsItWas) {
    // The record can't be written: the list stays unchanged.
    setList(pairedPhoneSimulatorUdid, {{"com.apple.speech", false}});
    std::filesystem::create_directories(records.parent_path());
    // A plain file at this path makes it impossible to create the folder. As the record comes
    // before the list, prepare throws while the list is still untouched.
    writeFile(records, "a file where the folder belongs");
    EXPECT_ANY_THROW(slimmer.prepare(pairedPhoneSimulatorUdid, true, {"com.apple.siri"}));
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.speech", false}}));
    std::filesystem::remove(records);

    // A list that isn't a dictionary reads as empty, but can't be changed:
    // the record written first stays to put it back later.
    std::filesystem::create_directories(store.listPath(pairedWatchSimulatorUdid).parent_path());
    // A valid property list with the wrong top level, so reading it doesn't fail but the update
    // does.
    const std::string array = PropertyList(PropertyList::Array{}).xml();
    writeFile(store.listPath(pairedWatchSimulatorUdid), array);
    try {
        slimmer.prepare(pairedWatchSimulatorUdid, true, {"com.apple.siri"});
        FAIL() << "an array was changed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), store.listPath(pairedWatchSimulatorUdid).string() + " isn't a dictionary");
    }
    EXPECT_EQ(readFile(store.listPath(pairedWatchSimulatorUdid)), array);
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()).count(pairedWatchSimulatorUdid), 1u);
    // Putting it back fails the same way: the entry stays for a later try.
    slimmer.restore(pairedWatchSimulatorUdid, false);
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()).count(pairedWatchSimulatorUdid), 1u);
}

TEST_F(SlimmerFixture, InterruptedStartsOfProcessesThatEndedArePutBack) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", true}, {"com.apple.searchd", true}});
    setList(pairedWatchSimulatorUdid, {{"com.apple.siri", true}});
    // A process that ran and ended.
    TempDir out;
    tolvane::testing::ChildProcess ended("/bin/true", {"true"}, out.path());
    // The process has to be gone before restoreInterrupted looks, or its record would count as
    // that of a live one.
    ASSERT_TRUE(ended.waitForEnd().has_value());
    const auto deadFile = leaveRecord({ended.pid(), 1700000000000000},
                                      {{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {"com.apple.searchd"}}}});
    // This process's id with another start time is another, dead process.
    const auto reusedFile = leaveRecord({::getpid(), slimmer.owner().started + 1, slimmer.owner().boot},
                                        {{pairedWatchSimulatorUdid, {{}, {"com.apple.siri"}}}});
    // A process that still runs (the one that started this test), and this one.
    const SlimProcess parent = SlimProcess::running(::getppid()).value_or(SlimProcess{});
    ASSERT_TRUE(parent.isAlive());
    // The records of live processes also set siri to false, as the dead one's does, so the list
    // alone can't show whether they were used. The files that are still there at the end show it.
    const auto aliveFile = leaveRecord(parent, {{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {}}}});
    const auto ownFile = leaveRecord(slimmer.owner(), {{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {}}}});
    // An older build's record names the running parent by its start in
    // microseconds since 1970: still a live process.
    const auto parentMicroseconds = ProcessList::machine().startTime(::getppid());
    ASSERT_TRUE(parentMicroseconds);
    const auto aliveOldFile = leaveRecord({::getppid(), static_cast<std::int64_t>(*parentMicroseconds)},
                                          {{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {}}}});
    EXPECT_EQ(aliveOldFile.filename(), std::to_string(::getppid()) + "-" + std::to_string(*parentMicroseconds) + ".json");
    // Names that are no process's.
    writeFile(records / "1234.json", "{}");
    // Neither 1234 nor 1-2-3 is read as an owner, so both files stay where they are.
    writeFile(records / "1-2-3.json", "{}");

    EXPECT_EQ(slimmer.restoreInterrupted(), (std::set<std::string>{pairedPhoneSimulatorUdid, pairedWatchSimulatorUdid}));
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", false}}));
    // siri was recorded as absent, so it is removed and the list ends up empty.
    EXPECT_EQ(store.read(pairedWatchSimulatorUdid), Values{});
    EXPECT_FALSE(std::filesystem::exists(deadFile));
    EXPECT_FALSE(std::filesystem::exists(reusedFile));
    EXPECT_TRUE(std::filesystem::exists(aliveFile));
    EXPECT_TRUE(std::filesystem::exists(ownFile));
    EXPECT_TRUE(std::filesystem::exists(aliveOldFile));
    EXPECT_TRUE(std::filesystem::exists(records / "1234.json"));
    EXPECT_TRUE(std::filesystem::exists(records / "1-2-3.json"));
    // Again: nothing left to put back.
    EXPECT_TRUE(slimmer.restoreInterrupted().empty());
}

TEST_F(SlimmerFixture, EntriesThatCantBePutBackStayInTheDeadProcesssRecord) {
    std::filesystem::create_directories(store.listPath(pairedWatchSimulatorUdid).parent_path());
    writeFile(store.listPath(pairedWatchSimulatorUdid), "not a property list <");
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", true}});
    // The test counts on no process running under this id, which makes the owner dead.
    const auto file = leaveRecord({2147483000, 1}, {{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {}}},
                                                    {pairedWatchSimulatorUdid, {{{"com.apple.siri", false}}, {}}}});
    // Entries stand on their own: the phone's is put back and leaves the record, while the watch's
    // stays in the file because its list can't be read. The result names just the phone.
    EXPECT_EQ(slimmer.restoreInterrupted(), std::set<std::string>{pairedPhoneSimulatorUdid});
    EXPECT_EQ(SlimUndoRecords::read(file), (SlimUndoRecord{{pairedWatchSimulatorUdid, {{{"com.apple.siri", false}}, {}}}}));
}

TEST_F(SlimmerFixture, RecordsInAFolderOpenToOthersAreLeftAlone) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.siri", true}});
    // Its owner is dead, so this record would normally be put back; the folder's mode is what
    // prevents it here. The mode is set after the record is written, since writing creates the
    // folder.
    leaveRecord({2147483000, 1}, {{pairedPhoneSimulatorUdid, {{{"com.apple.siri", false}}, {}}}});
    ::chmod(records.c_str(), 0777);
    EXPECT_TRUE(slimmer.restoreInterrupted().empty());
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", true}}));
    // No records folder at all: nothing to do.
    SimulatorSlimmer elsewhere(store, dir / "none", smallCatalog());
    EXPECT_TRUE(elsewhere.restoreInterrupted().empty());
}

TEST_F(SlimmerFixture, ASlimStartIsUndoneAfterTheAppCrashes) {
    setList(pairedPhoneSimulatorUdid, {{"com.apple.speech", false}});
    TempDir out;
    // A separate program has to make the start, since killing this process would end the test. It
    // gets the same two folders, so store and slimmer here see its list and its record.
    tolvane::testing::ChildProcess app(tolvane::testing::binPath("slim-start-child"),
                                       {"slim-start-child", root.string(), records.string(), pairedPhoneSimulatorUdid,
                                        "com.apple.siri", "com.apple.speech"},
                                       out.path());
    // Killing the child before it reports could hit prepare halfway, or before it has done
    // anything.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return app.standardOutput() == "prepared\n"; }))
        << app.standardError();
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.siri", true}, {"com.apple.speech", true}}));
    // SIGKILL can't be caught, so the child has no chance to tidy up and its record stays.
    app.signal(SIGKILL);
    // Waits until the process is gone: while it still counts as alive, its record is left alone.
    ASSERT_EQ(app.waitForEnd(), tolvane::testing::ChildProcess::killedBy(SIGKILL));

    // The next start of the app puts the list back and removes the record.
    EXPECT_EQ(slimmer.restoreInterrupted(), std::set<std::string>{pairedPhoneSimulatorUdid});
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (Values{{"com.apple.speech", false}}));
    // The folder itself stays: is_empty throws for a path that doesn't exist.
    EXPECT_TRUE(std::filesystem::is_empty(records));
}
