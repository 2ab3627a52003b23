/*
 * Runs the store of per-simulator service lists against real files in a temporary folder. update()
 * takes a map from service name to an optional boolean, where an empty optional removes the key,
 * and returns what the changed keys held before in that same form, so a result can be passed back
 * to undo an update. read() shows only the boolean entries. The remaining tests cover what must be
 * refused: lists of the wrong shape, identifiers that aren't UUIDs, and other kinds of file in the
 * list's place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <vector>

#include "BrokenFiles.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "protocols/plist/PropertyList.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "support/SampleUdids.h"

using namespace tolvane;
using tolvane::testing::modeOf;
using tolvane::testing::pairedPhoneSimulatorUdid;
using tolvane::testing::TempDir;

namespace {

// Parses the file without going through the store, because store.read() hides the text and number
// entries that some checks are about.
PropertyList listOn(const SimulatorLaunchdStore& store) {
    return PropertyList::read(tolvane::testing::readFile(store.listPath(pairedPhoneSimulatorUdid)));
}

}  // namespace

TEST(SimulatorLaunchdStore, MissingListReadsEmptyAndAnUpdateCreatesItPrivately) {
    TempDir dir;
    SimulatorLaunchdStore store(dir / "root");
    EXPECT_TRUE(store.read(pairedPhoneSimulatorUdid).empty());
    EXPECT_EQ(store.listPath(pairedPhoneSimulatorUdid),
              dir / "root" / ("com.apple.CoreSimulator.SimDevice." + pairedPhoneSimulatorUdid) / "disabled.plist");

    // com.apple.c is removed without ever having been there, so it shows up neither in the
    // returned changes nor in the list. The other two come back with an empty optional, meaning
    // they were absent before.
    const auto previous = store.update(pairedPhoneSimulatorUdid, {{"com.apple.a", true}, {"com.apple.b", true}, {"com.apple.c", {}}});
    EXPECT_EQ(previous, (SimulatorLaunchdStore::Changes{{"com.apple.a", {}}, {"com.apple.b", {}}}));
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (std::map<std::string, bool>{{"com.apple.a", true}, {"com.apple.b", true}}));
    // update() also creates the root folder. The list itself is 0644, so it's the 0700 folders
    // above it that keep other users out.
    EXPECT_EQ(modeOf(dir / "root"), 0700u);
    EXPECT_EQ(modeOf(store.listPath(pairedPhoneSimulatorUdid).parent_path()), 0700u);
    EXPECT_EQ(modeOf(store.listPath(pairedPhoneSimulatorUdid)), 0644u);
    // Written as an XML property list.
    EXPECT_NE(tolvane::testing::readFile(store.listPath(pairedPhoneSimulatorUdid)).find("<plist"), std::string::npos);
}

TEST(SimulatorLaunchdStore, UpdatesKeepOtherEntriesAndReportWhatTheyReplaced) {
    TempDir dir;
    SimulatorLaunchdStore store(dir.path());
    PropertyList::Dictionary start;
    start.set("com.apple.on", false);
    start.set("com.apple.off", true);
    start.set("com.apple.text", "keep me");
    start.set("Version", 3);
    std::filesystem::create_directories(store.listPath(pairedPhoneSimulatorUdid).parent_path());
    // The start list is binary on purpose: update() writes XML, so a needless rewrite would show
    // up in the byte comparison below even if the entries stayed equal.
    const auto binary = PropertyList(start).binary();
    tolvane::testing::writeFile(store.listPath(pairedPhoneSimulatorUdid), std::string(binary.begin(), binary.end()));
    // The binary form is read too; non-booleans are invisible.
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (std::map<std::string, bool>{{"com.apple.on", false}, {"com.apple.off", true}}));

    // Equal values change nothing and write nothing.
    const auto before = tolvane::testing::readFile(store.listPath(pairedPhoneSimulatorUdid));
    // Covers both ways of changing nothing: setting a value that is already there, and removing a
    // key that isn't.
    EXPECT_TRUE(store.update(pairedPhoneSimulatorUdid, {{"com.apple.on", false}, {"com.apple.off", true}, {"com.apple.none", {}}}).empty());
    EXPECT_EQ(tolvane::testing::readFile(store.listPath(pairedPhoneSimulatorUdid)), before);
    // Removing a non-boolean does nothing; setting one over it notes no previous value.
    const auto previous = store.update(pairedPhoneSimulatorUdid, {{"com.apple.text", {}}, {"Version", true}, {"com.apple.off", {}},
                                              {"com.apple.on", true}});
    // com.apple.text is missing here because its removal was ignored. Version held the number 3,
    // which isn't a boolean, so it is reported as if it had been absent.
    EXPECT_EQ(previous, (SimulatorLaunchdStore::Changes{{"Version", {}}, {"com.apple.off", true},
                                                        {"com.apple.on", false}}));
    const auto after = listOn(store);
    EXPECT_EQ(*after.dictionary()->find("com.apple.text")->string(), "keep me");
    EXPECT_FALSE(after.dictionary()->contains("com.apple.off"));
    EXPECT_EQ(*after.dictionary()->find("Version")->boolean(), true);

    // Putting the previous values back gives the start again, keys removed where they were absent.
    SimulatorLaunchdStore::Changes back{{"com.apple.off", true}, {"com.apple.on", false}};
    // Version isn't among these changes, so the true set above stays in the list.
    store.update(pairedPhoneSimulatorUdid, back);
    EXPECT_EQ(store.read(pairedPhoneSimulatorUdid), (std::map<std::string, bool>{{"com.apple.on", false}, {"com.apple.off", true},
                                                             {"Version", true}}));
}

// A valid property list with the wrong root reads as empty, but update() refuses it instead of
// replacing the array with a dictionary. Text that can't be parsed makes both calls throw.
TEST(SimulatorLaunchdStore, ListThatIsNotADictionaryOrNotAPropertyList) {
    TempDir dir;
    SimulatorLaunchdStore store(dir.path());
    std::filesystem::create_directories(store.listPath(pairedPhoneSimulatorUdid).parent_path());
    tolvane::testing::writeFile(store.listPath(pairedPhoneSimulatorUdid), PropertyList(PropertyList::Array{true}).xml());
    EXPECT_TRUE(store.read(pairedPhoneSimulatorUdid).empty());
    try {
        store.update(pairedPhoneSimulatorUdid, {{"com.apple.a", true}});
        FAIL() << "an array was updated";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), store.listPath(pairedPhoneSimulatorUdid).string() + " isn't a dictionary");
    }
    tolvane::testing::writeFile(store.listPath(pairedPhoneSimulatorUdid), "not a property list <");
    EXPECT_ANY_THROW(store.read(pairedPhoneSimulatorUdid));
    EXPECT_ANY_THROW(store.update(pairedPhoneSimulatorUdid, {{"com.apple.a", true}}));
    // The failed update must leave the old bytes alone, so parsing has to come before any writing.
    EXPECT_EQ(tolvane::testing::readFile(store.listPath(pairedPhoneSimulatorUdid)), "not a property list <");
}

// The identifier becomes part of a folder name, so the whole string has to be a UUID: one row
// starts with a well-formed UUID and is still refused for the "/.." after it.
TEST(SimulatorLaunchdStore, OnlyUUIDsBecomePaths) {
    TempDir dir;
    SimulatorLaunchdStore store(dir / "root");
    for (const char* bad : {"../../etc", "", "0D4A6C8E-1F2B-4A3C-9D5E-7F8091A2B3C4/..", "-rf"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(store.read(bad), TolvaneError);
        EXPECT_THROW(store.update(bad, {{"com.apple.a", true}}), TolvaneError);
    }
    // Even the root folder is missing after the failed updates, which means the identifier is
    // checked before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "root"));
}

// The list is the app's own file, read back: what else stands in its
// place (a FIFO, a link to /dev/zero, a file far larger than any list, a
// folder) is told at once, naming the list, and left where it is.
TEST(SimulatorLaunchdStore, WhatIsNoListInItsPlaceIsToldAndKept) {
    TempDir dir;
    SimulatorLaunchdStore store(dir.path());
    const auto list = store.listPath(pairedPhoneSimulatorUdid);
    for (const auto& broken : tolvane::testing::brokenFiles()) {
        if (broken.unreadable) continue;
        SCOPED_TRACE(broken.what);
        // The previous round left its own object at the path, possibly a folder or a link, so the
        // whole parent is cleared before planting the next.
        std::filesystem::remove_all(list.parent_path());
        std::filesystem::create_directories(list.parent_path());
        broken.plant(list);
        struct stat before{};
        // lstat looks at a link itself and not at what it points to, so a link swapped for a
        // regular file would be noticed below.
        ASSERT_EQ(::lstat(list.c_str(), &before), 0);
        for (const auto& use : std::vector<std::function<void()>>{
                 [&] { store.read(pairedPhoneSimulatorUdid); },
                 [&] { store.update(pairedPhoneSimulatorUdid, {{"com.apple.a", true}}); }}) {
            try {
                use();
                ADD_FAILURE() << "taken as a list";
            } catch (const TolvaneError& error) {
                // rfind from position 0 matches only at the start: the message must begin with the
                // list's path and " is ", while the rest may differ by kind.
                EXPECT_EQ(error.message().rfind(list.string() + " is ", 0), 0u) << error.message();
            }
        }
        struct stat after{};
        ASSERT_EQ(::lstat(list.c_str(), &after), 0);
        // The same inode and mode after both calls show that the object was neither replaced nor
        // had its type or permissions changed.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}
