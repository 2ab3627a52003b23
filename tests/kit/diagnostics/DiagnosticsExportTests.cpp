// Writing a diagnostics snapshot as a zip archive: one folder at the top
// holding exactly the snapshot's files, an old file at the destination
// replaced, no working folder left behind whatever happens, and a failure
// that names the zip.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TestZip.h"
#include "diagnostics/Diagnostics.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct DiagnosticsExportFixture : ::testing::Test {
    TempDir dir;
    // The working folders go here, where the test can see what is left.
    ScopedEnv temporary{"TMPDIR", (dir / "tmp").string()};
    void SetUp() override { std::filesystem::create_directories(dir / "tmp"); }

    std::vector<std::string> leftInTemporary() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

const Diagnostics::Snapshot exportSample{{{"app.txt", "- Tolvane 1.0 (0)\nMCP server: off"},
                                          {"devices.txt", ""},
                                          {"log.txt", "2026-12-28 04:00:00.000 I started\n"},
                                          {"system.txt", "Xcode: didn't run"}}};

}  // namespace

TEST_F(DiagnosticsExportFixture, TheArchiveHoldsOneFolderWithExactlyTheSnapshotsFiles) {
    const auto archive = dir / "out" / "diagnostics.zip";
    std::filesystem::create_directories(archive.parent_path());
    writeFile(archive, "an older export");
    Diagnostics::write(exportSample, archive);

    const auto entries = readZip(archive);
    ASSERT_FALSE(entries.empty());
    const auto folder = entries.begin()->first;
    ASSERT_TRUE(folder.starts_with("Tolvane-Diagnostics-") && folder.ends_with("/")) << folder;
    const auto uuid = folder.substr(std::string("Tolvane-Diagnostics-").size(), 36);
    ASSERT_TRUE(Uuid::parse(uuid)) << folder;
    EXPECT_EQ(Uuid::parse(uuid)->string(), uuid) << "the upper-case text form";

    std::map<std::string, std::string> expected{{folder, ""}};
    for (const auto& [name, text] : exportSample.files) expected[folder + name] = text;
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(leftInTemporary().empty());

    // Each export has a folder of its own.
    Diagnostics::write(exportSample, archive);
    EXPECT_NE(readZip(archive).begin()->first, folder);
}

TEST_F(DiagnosticsExportFixture, AnArchiveThatCantBeMadeFailsAsAZipFailureAndLeavesNothing) {
    const auto nowhere = dir / "no-such-folder" / "diagnostics.zip";
    try {
        Diagnostics::write(exportSample, nowhere);
        ADD_FAILURE() << "written into a folder that isn't there";
    } catch (const TolvaneError& error) {
        // The answer names the folder that can't be written, and what to name.
        EXPECT_EQ(std::string(error.what()),
                  "zip failed: can't write in " + nowhere.parent_path().string() +
                      " (No such file or directory): name a file in a folder that exists and that you can write in");
    }
    EXPECT_TRUE(leftInTemporary().empty());
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

TEST_F(DiagnosticsExportFixture, WithNoWorkingFolderPossibleNothingIsWritten) {
    // The temporary directory is a file: the working folder can't be made.
    const auto notAFolder = dir / "plain-file";
    writeFile(notAFolder, "");
    ScopedEnv blocked{"TMPDIR", notAFolder.string()};
    EXPECT_THROW(Diagnostics::write(exportSample, dir / "diagnostics.zip"), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "diagnostics.zip"));
}
