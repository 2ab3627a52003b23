// The freedesktop Trash: an item moves into "files" under a free name with
// an info record saying where it came from, and a clash of names, with an
// info record or without one, gets the next free name rather than replacing
// what is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "platform/Trash.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace fs = std::filesystem;


TEST(Trash, ItemsMoveInUnderFreeNamesWithARecordOfWhereTheyCameFrom) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    for (const auto& folder : {dir / "one" / "My AVD%.avd", dir / "two" / "My AVD%.avd"}) {
        fs::create_directories(folder);
        std::ofstream(folder / "config.ini") << "hw.lcd.width=1080\n";
    }

    const auto first = trash::moveToTrash(dir / "one" / "My AVD%.avd");
    const auto second = trash::moveToTrash(dir / "two" / "My AVD%.avd");
    EXPECT_EQ(first, dir / "data" / "Trash" / "files" / "My AVD%.avd");
    EXPECT_EQ(second, dir / "data" / "Trash" / "files" / "My AVD%.avd.2");
    EXPECT_FALSE(fs::exists(dir / "one" / "My AVD%.avd"));
    EXPECT_EQ(readFile(second / "config.ini"), "hw.lcd.width=1080\n");

    const auto info = readFile(dir / "data" / "Trash" / "info" / "My AVD%.avd.2.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir / "two").string() + "/My%20AVD%25.avd\nDeletionDate=", 0), 0u)
        << info;
}

TEST(Trash, AnItemThatIsNotThereIsRefusedAndLeavesNoRecord) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_THROW(trash::moveToTrash(dir / "missing"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "data" / "Trash" / "info" / "missing.trashinfo"));
}

// An item already in the Trash whose info file is gone (another program's
// leftover) keeps its place: the new item takes the next free name.
TEST(Trash, AnItemWithoutItsInfoFileIsNeverReplaced) {
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    const auto trash = data.path() / "Trash";
    fs::create_directories(trash / "files");
    writeFile(trash / "files" / "note.txt", "older");
    const auto item = data.path() / "work" / "note.txt";
    fs::create_directories(item.parent_path());
    writeFile(item, "newer");

    const auto moved = trash::moveToTrash(item);
    EXPECT_EQ(moved, trash / "files" / "note.txt.2");
    EXPECT_EQ(readFile(trash / "files" / "note.txt"), "older");
    EXPECT_EQ(readFile(moved), "newer");
    EXPECT_TRUE(fs::exists(trash / "info" / "note.txt.2.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "info" / "note.txt.trashinfo"));
    EXPECT_FALSE(fs::exists(item));
}
