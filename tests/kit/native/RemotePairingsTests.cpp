// The remote-pairing record files the framework names and deletes: the
// folder from TOLVANE_RP_DIR or Application Support, the file named after
// the upper-cased UDID, and a deletion that never fails.
#include "native/RemotePairings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/Paths.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(RemotePairings, TheFolderComesFromTheVariableUnlessItIsEmpty) {
    tolvane::testing::TempDir data;
    tolvane::testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    const fs::path fallback = data.path() / "Tolvane" / "RemotePairing";
    {
        tolvane::testing::ScopedEnv unset("TOLVANE_RP_DIR", nullptr);
        EXPECT_EQ(RemotePairings::folder(), fallback);
    }
    {
        tolvane::testing::ScopedEnv empty("TOLVANE_RP_DIR", "");
        EXPECT_EQ(RemotePairings::folder(), fallback) << "the bridge would take the empty value; this side doesn't";
    }
    tolvane::testing::ScopedEnv set("TOLVANE_RP_DIR", "/nowhere/records");
    EXPECT_EQ(RemotePairings::folder(), fs::path("/nowhere/records"));
    EXPECT_FALSE(fs::exists(fallback)) << "the folder is neither made nor looked at";
}

TEST(RemotePairings, ForgettingDeletesTheDevicesFileWhateverTheCaseAndNeverFails) {
    tolvane::testing::TempDir folder;
    const std::string udid = "00008110-001a2b3c4d5e601e";
    EXPECT_EQ(RemotePairings::file(udid, folder.path()), folder.path() / "00008110-001A2B3C4D5E601E.rppairing");
    EXPECT_EQ(RemotePairings::file(udid, folder.path()),
              RemotePairings::file("00008110-001A2B3C4D5E601E", folder.path()));

    tolvane::testing::writeFile(folder.path() / "00008110-001A2B3C4D5E601E.rppairing", "identity");
    tolvane::testing::writeFile(folder.path() / "OTHER.rppairing", "identity");
    RemotePairings::forget(udid, folder.path());
    EXPECT_FALSE(fs::exists(folder.path() / "00008110-001A2B3C4D5E601E.rppairing"));
    EXPECT_TRUE(fs::exists(folder.path() / "OTHER.rppairing"));

    // No record, no folder: nothing to do, nothing said.
    EXPECT_NO_THROW(RemotePairings::forget(udid, folder.path()));
    EXPECT_NO_THROW(RemotePairings::forget(udid, folder.path() / "missing"));

    // A UDID that would climb out of the folder deletes nothing.
    fs::create_directories(folder.path() / "inner");
    RemotePairings::forget("../OTHER", folder.path() / "inner");
    EXPECT_TRUE(fs::exists(folder.path() / "OTHER.rppairing"));
}

}  // namespace
}  // namespace tolvane
