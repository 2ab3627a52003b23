// The freedesktop Trash: an item moves into "files" under a free name with
// an info record saying where it came from, and a clash of names gets the
// next free one rather than overwriting what is there.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "platform/Trash.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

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
    EXPECT_EQ(contents(second / "config.ini"), "hw.lcd.width=1080\n");

    const auto info = contents(dir / "data" / "Trash" / "info" / "My AVD%.avd.2.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir / "two").string() + "/My%20AVD%25.avd\nDeletionDate=", 0), 0u)
        << info;
}

TEST(Trash, AnItemThatIsNotThereIsRefusedAndLeavesNoRecord) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_THROW(trash::moveToTrash(dir / "missing"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "data" / "Trash" / "info" / "missing.trashinfo"));
}
