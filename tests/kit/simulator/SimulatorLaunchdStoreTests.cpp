#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/SimulatorLaunchdStore.h"

using namespace tolvane;
using tolvane::testing::TempDir;

namespace {

const std::string udid = "0D4A6C8E-1F2B-4A3C-9D5E-7F8091A2B3C4";

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

PropertyList listOn(const SimulatorLaunchdStore& store) {
    return PropertyList::read(tolvane::testing::readFile(store.listPath(udid)));
}

}  // namespace

TEST(SimulatorLaunchdStore, MissingListReadsEmptyAndAnUpdateCreatesItPrivately) {
    TempDir dir;
    SimulatorLaunchdStore store(dir / "root");
    EXPECT_TRUE(store.read(udid).empty());
    EXPECT_EQ(store.listPath(udid),
              dir / "root" / ("com.apple.CoreSimulator.SimDevice." + udid) / "disabled.plist");

    const auto previous = store.update(udid, {{"com.apple.a", true}, {"com.apple.b", true}, {"com.apple.c", {}}});
    EXPECT_EQ(previous, (SimulatorLaunchdStore::Changes{{"com.apple.a", {}}, {"com.apple.b", {}}}));
    EXPECT_EQ(store.read(udid), (std::map<std::string, bool>{{"com.apple.a", true}, {"com.apple.b", true}}));
    EXPECT_EQ(modeOf(dir / "root"), 0700u);
    EXPECT_EQ(modeOf(store.listPath(udid).parent_path()), 0700u);
    EXPECT_EQ(modeOf(store.listPath(udid)), 0644u);
    // Written as an XML property list.
    EXPECT_NE(tolvane::testing::readFile(store.listPath(udid)).find("<plist"), std::string::npos);
}

TEST(SimulatorLaunchdStore, UpdatesKeepOtherEntriesAndReportWhatTheyReplaced) {
    TempDir dir;
    SimulatorLaunchdStore store(dir.path());
    PropertyList::Dictionary start;
    start.set("com.apple.on", false);
    start.set("com.apple.off", true);
    start.set("com.apple.text", "keep me");
    start.set("Version", 3);
    std::filesystem::create_directories(store.listPath(udid).parent_path());
    const auto binary = PropertyList(start).binary();
    tolvane::testing::writeFile(store.listPath(udid), std::string(binary.begin(), binary.end()));
    // The binary form is read too; non-booleans are invisible.
    EXPECT_EQ(store.read(udid), (std::map<std::string, bool>{{"com.apple.on", false}, {"com.apple.off", true}}));

    // Equal values change nothing and write nothing.
    const auto before = tolvane::testing::readFile(store.listPath(udid));
    EXPECT_TRUE(store.update(udid, {{"com.apple.on", false}, {"com.apple.off", true}, {"com.apple.none", {}}}).empty());
    EXPECT_EQ(tolvane::testing::readFile(store.listPath(udid)), before);
    // Removing a non-boolean does nothing; setting one over it notes no previous value.
    const auto previous = store.update(udid, {{"com.apple.text", {}}, {"Version", true}, {"com.apple.off", {}},
                                              {"com.apple.on", true}});
    EXPECT_EQ(previous, (SimulatorLaunchdStore::Changes{{"Version", {}}, {"com.apple.off", true},
                                                        {"com.apple.on", false}}));
    const auto after = listOn(store);
    EXPECT_EQ(*after.dictionary()->find("com.apple.text")->string(), "keep me");
    EXPECT_FALSE(after.dictionary()->contains("com.apple.off"));
    EXPECT_EQ(*after.dictionary()->find("Version")->boolean(), true);

    // Putting the previous values back gives the start again, keys removed where they were absent.
    SimulatorLaunchdStore::Changes back{{"com.apple.off", true}, {"com.apple.on", false}};
    store.update(udid, back);
    EXPECT_EQ(store.read(udid), (std::map<std::string, bool>{{"com.apple.on", false}, {"com.apple.off", true},
                                                             {"Version", true}}));
}

TEST(SimulatorLaunchdStore, ListThatIsNotADictionaryOrNotAPropertyList) {
    TempDir dir;
    SimulatorLaunchdStore store(dir.path());
    std::filesystem::create_directories(store.listPath(udid).parent_path());
    tolvane::testing::writeFile(store.listPath(udid), PropertyList(PropertyList::Array{true}).xml());
    EXPECT_TRUE(store.read(udid).empty());
    try {
        store.update(udid, {{"com.apple.a", true}});
        FAIL() << "an array was updated";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), store.listPath(udid).string() + " isn't a dictionary");
    }
    tolvane::testing::writeFile(store.listPath(udid), "not a property list <");
    EXPECT_ANY_THROW(store.read(udid));
    EXPECT_ANY_THROW(store.update(udid, {{"com.apple.a", true}}));
    EXPECT_EQ(tolvane::testing::readFile(store.listPath(udid)), "not a property list <");
}

TEST(SimulatorLaunchdStore, OnlyUUIDsBecomePaths) {
    TempDir dir;
    SimulatorLaunchdStore store(dir / "root");
    for (const char* bad : {"../../etc", "", "0D4A6C8E-1F2B-4A3C-9D5E-7F8091A2B3C4/..", "-rf"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(store.read(bad), TolvaneError);
        EXPECT_THROW(store.update(bad, {{"com.apple.a", true}}), TolvaneError);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "root"));
}
