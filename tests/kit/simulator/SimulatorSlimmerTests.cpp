#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/SimulatorSlimmer.h"

using namespace tolvane;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

namespace {

const std::string phone = "0D4A6C8E-1F2B-4A3C-9D5E-7F8091A2B3C4";
const std::string watch = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF";
using Values = std::map<std::string, bool>;

// A catalog of two categories, small enough to read in a test.
SimulatorSlimCatalog smallCatalog() {
    SimulatorSlimCatalog catalog;
    catalog.categories = {{"siri", "Siri", "", 10, {"com.apple.siri", "com.apple.speech"}, {"com.apple.assistantd"}},
                          {"search", "Search", "", 5, {"com.apple.searchd"}, {}}};
    return catalog;
}

struct SlimmerFixture : ::testing::Test {
    TempDir dir;
    std::filesystem::path root = dir / "launchd";
    std::filesystem::path records = dir / "Tolvane" / "slim-simulators";
    SimulatorLaunchdStore store{root};
    SimulatorSlimmer slimmer{store, records, smallCatalog()};

    void setList(const std::string& udid, const Values& values) {
        SimulatorLaunchdStore::Changes changes;
        for (const auto& [label, value] : values) changes[label] = value;
        store.update(udid, changes);
    }
    // A record left by another process.
    std::filesystem::path leaveRecord(const SlimProcess& process, const SlimUndoRecord& record) {
        const auto file = records / process.fileName();
        SlimUndoRecords::write(record, file);
        return file;
    }
};

}  // namespace

TEST_F(SlimmerFixture, SlimStartSwitchesJobsOffAndFinishingPutsTheListBack) {
    setList(phone, {{"com.apple.siri", false}, {"com.apple.other", true}});
    EXPECT_TRUE(slimmer.prepare(phone, true, {"com.apple.siri", "com.apple.searchd", "com.apple.other"}));
    EXPECT_EQ(store.read(phone),
              (Values{{"com.apple.siri", true}, {"com.apple.searchd", true}, {"com.apple.other", true}}));
    // The record was written first: it holds the state before the change.
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()),
              (SlimUndoRecord{{phone, {{{"com.apple.siri", false}}, {"com.apple.searchd"}}}}));

    // Keeping the record puts the list back and leaves the entry.
    slimmer.restore(phone, true);
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", false}, {"com.apple.other", true}}));
    EXPECT_TRUE(std::filesystem::exists(slimmer.recordFile()));
    // Without keeping it, the entry goes and with it the file; an absent label stays absent.
    slimmer.restore(phone, false);
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", false}, {"com.apple.other", true}}));
    EXPECT_FALSE(std::filesystem::exists(slimmer.recordFile()));
    // Nothing recorded: nothing changes.
    slimmer.restore(phone, false);
    slimmer.restore(watch, false);
    EXPECT_FALSE(std::filesystem::exists(store.listPath(watch)));
}

TEST_F(SlimmerFixture, NothingToChangeWritesNoRecord) {
    setList(phone, {{"com.apple.siri", true}, {"com.apple.searchd", true}});
    EXPECT_FALSE(slimmer.prepare(phone, true, {"com.apple.siri", "com.apple.searchd"}));
    EXPECT_FALSE(std::filesystem::exists(records));
    // A full start with nothing of the catalog off does nothing either.
    EXPECT_FALSE(slimmer.prepare(watch, false, {"com.apple.siri"}));
    EXPECT_FALSE(std::filesystem::exists(records));
}

TEST_F(SlimmerFixture, FullStartSwitchesOnlyTheCatalogsJobsBackOn) {
    setList(phone, {{"com.apple.siri", true}, {"com.apple.assistantd", true}, {"com.apple.searchd", false},
                    {"org.example.mine", true}});
    EXPECT_TRUE(slimmer.prepare(phone, false, {"org.example.mine"}));
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", false}, {"com.apple.assistantd", false},
                                         {"com.apple.searchd", false}, {"org.example.mine", true}}));
    slimmer.restore(phone, false);
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", true}, {"com.apple.assistantd", true},
                                         {"com.apple.searchd", false}, {"org.example.mine", true}}));
}

TEST_F(SlimmerFixture, RepeatedStartsKeepTheStateBeforeTheFirst) {
    setList(phone, {{"com.apple.speech", false}});
    EXPECT_TRUE(slimmer.prepare(phone, true, {"com.apple.siri"}));
    // The list changed in between (say, by another tool), then a second start.
    setList(phone, {{"com.apple.siri", false}});
    EXPECT_TRUE(slimmer.prepare(phone, true, {"com.apple.siri", "com.apple.speech"}));
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()),
              (SlimUndoRecord{{phone, {{{"com.apple.speech", false}}, {"com.apple.siri"}}}}));
    slimmer.restore(phone, false);
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.speech", false}}));
}

TEST_F(SlimmerFixture, FailedPreparesLeaveTheListAsItWas) {
    // The record can't be written: the list stays unchanged.
    setList(phone, {{"com.apple.speech", false}});
    std::filesystem::create_directories(records.parent_path());
    writeFile(records, "a file where the folder belongs");
    EXPECT_ANY_THROW(slimmer.prepare(phone, true, {"com.apple.siri"}));
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.speech", false}}));
    std::filesystem::remove(records);

    // A list that isn't a dictionary reads as empty, but can't be changed:
    // the record written first stays to put it back later.
    std::filesystem::create_directories(store.listPath(watch).parent_path());
    const std::string array = PropertyList(PropertyList::Array{}).xml();
    writeFile(store.listPath(watch), array);
    try {
        slimmer.prepare(watch, true, {"com.apple.siri"});
        FAIL() << "an array was changed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), store.listPath(watch).string() + " isn't a dictionary");
    }
    EXPECT_EQ(readFile(store.listPath(watch)), array);
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()).count(watch), 1u);
    // Putting it back fails the same way: the entry stays for a later try.
    slimmer.restore(watch, false);
    EXPECT_EQ(SlimUndoRecords::read(slimmer.recordFile()).count(watch), 1u);
}

TEST_F(SlimmerFixture, InterruptedStartsOfProcessesThatEndedArePutBack) {
    setList(phone, {{"com.apple.siri", true}, {"com.apple.searchd", true}});
    setList(watch, {{"com.apple.siri", true}});
    // A process that ran and ended.
    TempDir out;
    tolvane::testing::ChildProcess ended("/bin/true", {"true"}, out.path());
    ASSERT_TRUE(ended.waitForEnd().has_value());
    const auto deadFile = leaveRecord({ended.pid(), 1700000000000000},
                                      {{phone, {{{"com.apple.siri", false}}, {"com.apple.searchd"}}}});
    // This process's id with another start time is another, dead process.
    const auto reusedFile = leaveRecord({::getpid(), slimmer.owner().started + 1},
                                        {{watch, {{}, {"com.apple.siri"}}}});
    // A process that still runs (the one that started this test), and this one.
    const SlimProcess parent{::getppid(), SlimProcess::startTime(::getppid()).value_or(0)};
    ASSERT_TRUE(parent.isAlive());
    const auto aliveFile = leaveRecord(parent, {{phone, {{{"com.apple.siri", false}}, {}}}});
    const auto ownFile = leaveRecord(slimmer.owner(), {{phone, {{{"com.apple.siri", false}}, {}}}});
    // Names that are no process's.
    writeFile(records / "1234.json", "{}");
    writeFile(records / "1-2-3.json", "{}");

    EXPECT_EQ(slimmer.restoreInterrupted(), (std::set<std::string>{phone, watch}));
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", false}}));
    EXPECT_EQ(store.read(watch), Values{});
    EXPECT_FALSE(std::filesystem::exists(deadFile));
    EXPECT_FALSE(std::filesystem::exists(reusedFile));
    EXPECT_TRUE(std::filesystem::exists(aliveFile));
    EXPECT_TRUE(std::filesystem::exists(ownFile));
    EXPECT_TRUE(std::filesystem::exists(records / "1234.json"));
    EXPECT_TRUE(std::filesystem::exists(records / "1-2-3.json"));
    // Again: nothing left to put back.
    EXPECT_TRUE(slimmer.restoreInterrupted().empty());
}

TEST_F(SlimmerFixture, EntriesThatCantBePutBackStayInTheDeadProcesssRecord) {
    std::filesystem::create_directories(store.listPath(watch).parent_path());
    writeFile(store.listPath(watch), "not a property list <");
    setList(phone, {{"com.apple.siri", true}});
    const auto file = leaveRecord({2147483000, 1}, {{phone, {{{"com.apple.siri", false}}, {}}},
                                                    {watch, {{{"com.apple.siri", false}}, {}}}});
    EXPECT_EQ(slimmer.restoreInterrupted(), std::set<std::string>{phone});
    EXPECT_EQ(SlimUndoRecords::read(file), (SlimUndoRecord{{watch, {{{"com.apple.siri", false}}, {}}}}));
}

TEST_F(SlimmerFixture, RecordsInAFolderOpenToOthersAreLeftAlone) {
    setList(phone, {{"com.apple.siri", true}});
    leaveRecord({2147483000, 1}, {{phone, {{{"com.apple.siri", false}}, {}}}});
    ::chmod(records.c_str(), 0777);
    EXPECT_TRUE(slimmer.restoreInterrupted().empty());
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", true}}));
    // No records folder at all: nothing to do.
    SimulatorSlimmer elsewhere(store, dir / "none", smallCatalog());
    EXPECT_TRUE(elsewhere.restoreInterrupted().empty());
}

TEST_F(SlimmerFixture, ASlimStartIsUndoneAfterTheAppCrashes) {
    setList(phone, {{"com.apple.speech", false}});
    TempDir out;
    tolvane::testing::ChildProcess app(tolvane::testing::binPath("slim-start-child"),
                                       {"slim-start-child", root.string(), records.string(), phone,
                                        "com.apple.siri", "com.apple.speech"},
                                       out.path());
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return app.standardOutput() == "prepared\n"; }))
        << app.standardError();
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.siri", true}, {"com.apple.speech", true}}));
    app.signal(SIGKILL);
    ASSERT_EQ(app.waitForEnd(), tolvane::testing::ChildProcess::killedBy(SIGKILL));

    // The next start of the app puts the list back and removes the record.
    EXPECT_EQ(slimmer.restoreInterrupted(), std::set<std::string>{phone});
    EXPECT_EQ(store.read(phone), (Values{{"com.apple.speech", false}}));
    EXPECT_TRUE(std::filesystem::is_empty(records));
}
