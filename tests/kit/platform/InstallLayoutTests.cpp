// Our installed files as each of their users finds them: a copy of a small
// program in a prefix of the test's own (<program prefix>/bin), with the
// framework library in another (<library prefix>/lib), and the files laid
// out in the build tree's way (beside the binary) or the install's
// (libexec/tolvane, share/tolvane) under either; each user keeps its own
// order of places and takes the first that holds what it needs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/InstallLayout.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tolvane;
using tolvane::testing::ChildProcess;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

namespace {

constexpr const char* probeName = "install-layout-probe";

// The library the probe is linked against, wherever it was loaded from.
fs::path buildLibrary() { return tolvane::testing::binPath("..") / "lib" / "libTolvaneKit.so"; }

struct InstallLayoutFixture : ::testing::Test {
    TempDir dir;
    fs::path programPrefix;
    fs::path libraryPrefix;

    void SetUp() override {
        programPrefix = fs::canonical(dir.path()) / "program";
        libraryPrefix = fs::canonical(dir.path()) / "library";
        fs::create_directories(programPrefix / "bin");
        fs::create_directories(libraryPrefix / "lib");
        fs::copy_file(tolvane::testing::binPath(probeName), programPrefix / "bin" / probeName);
        // The library is large: a second name for it where the file system
        // allows one.
        std::error_code unlinked;
        const auto library = libraryPrefix / "lib" / "libTolvaneKit.so";
        fs::create_hard_link(fs::canonical(buildLibrary()), library, unlinked);
        if (unlinked) fs::copy_file(buildLibrary(), library);
        fs::create_directories(dir / "config");
    }

    // A file at `path` (under the folder of the test): "program" is a file
    // we may run, "file" one we may not, "folder" a folder.
    void make(const std::string& path, const std::string& kind) {
        const auto at = fs::path(dir.path()) / path;
        fs::create_directories(at.parent_path());
        if (kind == "folder") {
            fs::create_directories(at);
            return;
        }
        std::ofstream(at) << "#!/bin/sh\nexit 0\n";
        ::chmod(at.c_str(), kind == "program" ? 0755 : 0644);
    }

    // What the probe, run from the program prefix with the library of the
    // library prefix, found: each line's word and path.
    std::map<std::string, std::string> probe() {
        ScopedEnv library("LD_LIBRARY_PATH", (libraryPrefix / "lib").string());
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
        ScopedEnv xcrun("TOLVANE_XCRUN", nullptr);
        ChildProcess child(programPrefix / "bin" / probeName, {probeName}, dir.path());
        const auto end = child.waitForEnd(std::chrono::seconds(60));
        EXPECT_EQ(end, ChildProcess::exitedWith(0)) << child.standardError();
        std::map<std::string, std::string> found;
        std::istringstream lines(child.standardOutput());
        std::string word;
        std::string path;
        while (lines >> word && std::getline(lines >> std::ws, path)) found[word] = path;
        return found;
    }

    std::string at(const std::string& path) const { return (fs::canonical(dir.path()) / path).string(); }
};

TEST_F(InstallLayoutFixture, TheProgramIsTheRunningFileAndTheLibraryTheOneLoaded) {
    const auto found = probe();
    EXPECT_EQ(found.at("program"), (programPrefix / "bin" / probeName).string());
    EXPECT_EQ(found.at("library"), (libraryPrefix / "lib" / "libTolvaneKit.so").string());
}

// The running program's path in this process: the bytes the kernel gives,
// for starting the program again.
TEST(InstallLayout, TheRunningProgramIsThisTestProgram) {
    EXPECT_EQ(InstallLayout::programPath(), fs::canonical(tolvane::testing::binPath("tests_platform")));
}

// Each user's own order of places, and what counts as found there.
TEST_F(InstallLayoutFixture, EachUserTakesTheFirstOfItsPlacesThatHoldsWhatItNeeds) {
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // path under the test's folder, and kind
        // The probe's word, and the path it should name: under the test's
        // folder, or as it stands after "=".
        std::map<std::string, std::string> expected;
    };
    const std::vector<Row> rows = {
        {"the recognition helper beside the program, as in the build tree, before its prefix's",
         {{"program/bin/tolvane-ocr", "program"}, {"program/libexec/tolvane/tolvane-ocr", "program"}},
         {{"ocr", "program/bin/tolvane-ocr"}}},
        {"the helper under the program's prefix before the library's folder",
         {{"program/libexec/tolvane/tolvane-ocr", "program"}, {"library/lib/tolvane-ocr", "program"}},
         {{"ocr", "program/libexec/tolvane/tolvane-ocr"}}},
        {"a folder or a file we may not run is no helper: the library's folder, then its prefix",
         {{"program/bin/tolvane-ocr", "folder"},
          {"program/libexec/tolvane/tolvane-ocr", "file"},
          {"library/lib/tolvane-ocr", "file"},
          {"library/libexec/tolvane/tolvane-ocr", "program"}},
         {{"ocr", "library/libexec/tolvane/tolvane-ocr"}}},
        {"a stand-in tool only under the program's prefix",
         {{"program/libexec/tolvane/xcrun", "program"}},
         {{"xcrun", "program/libexec/tolvane/xcrun"}}},
        {"a stand-in tool beside the program or under the library's prefix is not taken",
         {{"program/bin/xcrun", "program"}, {"library/libexec/tolvane/xcrun", "program"}},
         {{"xcrun", "=/usr/bin/xcrun"}}},
        {"the hierarchy jar under the program's prefix before the library's, and the mirror's server "
         "the other way round",
         {{"program/share/tolvane/tolvane-hierarchy.jar", "file"},
          {"library/share/tolvane/tolvane-hierarchy.jar", "file"},
          {"program/share/tolvane/scrcpy-server.jar", "file"},
          {"library/share/tolvane/scrcpy-server.jar", "file"}},
         {{"hierarchy", "program/share/tolvane/tolvane-hierarchy.jar"},
          {"scrcpy", "library/share/tolvane/scrcpy-server.jar"},
          {"scrcpy-place", "library/share/tolvane/scrcpy-server.jar"}}},
        {"each resource from the other prefix when the first has none, or a folder by its name",
         {{"program/share/tolvane/tolvane-hierarchy.jar", "folder"},
          {"library/share/tolvane/tolvane-hierarchy.jar", "file"},
          {"program/share/tolvane/scrcpy-server.jar", "file"}},
         {{"hierarchy", "library/share/tolvane/tolvane-hierarchy.jar"},
          {"scrcpy", "program/share/tolvane/scrcpy-server.jar"},
          {"scrcpy-place", "library/share/tolvane/scrcpy-server.jar"}}},
        {"nothing installed",
         {},
         {{"ocr", "=none"},
          {"hierarchy", "=none"},
          {"scrcpy-place", "library/share/tolvane/scrcpy-server.jar"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& folder : {"program/libexec", "program/share", "library/libexec", "library/share"})
            fs::remove_all(dir / folder);
        for (const auto& name : {"tolvane-ocr", "xcrun"}) {
            fs::remove_all(programPrefix / "bin" / name);
            fs::remove_all(libraryPrefix / "lib" / name);
        }
        for (const auto& [path, kind] : row.files) make(path, kind);
        const auto found = probe();
        for (const auto& [word, expected] : row.expected) {
            ASSERT_TRUE(found.count(word)) << word;
            EXPECT_EQ(found.at(word), expected.starts_with("=") ? expected.substr(1) : at(expected)) << word;
        }
    }
}

}  // namespace
