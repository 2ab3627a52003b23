#include "platform/Trash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tolvane;
using tolvane::testing::readFile;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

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
