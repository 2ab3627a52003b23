#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/BuildInfo.h"
#include "support/MachineFolder.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::MachineFolder;

namespace {

TEST(BuildInfoTest, TheSystemVersionComesFromOsRelease) {
    MachineFolder machine;
    EXPECT_EQ(BuildInfo::current(machine.host()).osVersion, "Linux");
    machine.setOSRelease("NAME=Ubuntu\nPRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nVERSION_ID=\"22.04\"\n");
    EXPECT_EQ(BuildInfo::current(machine.host()).osVersion, "Ubuntu 22.04.4 LTS");
    machine.setOSRelease("VERSION_ID=\"2024.1.3\"\n");
    EXPECT_EQ(BuildInfo::current(machine.host()).osVersion, "Linux");
}

TEST(BuildInfoTest, TheBuildsOwnNumbersAreCompiledIn) {
    const BuildInfo info = BuildInfo::current();
    EXPECT_EQ(info, BuildInfo::current());
    EXPECT_TRUE(std::regex_match(info.version, std::regex(R"(\d+\.\d+\.\d+)"))) << info.version;
    EXPECT_TRUE(std::regex_match(info.buildNumber, std::regex(R"(\d+)"))) << info.buildNumber;
    EXPECT_FALSE(BuildInfo::buildType().empty());

    // Built from a checkout, the commit is one of its commits.
    const std::string commit(BuildInfo::commit());
    const std::filesystem::path source = tolvane::testing::sourcePath("");
    if (!std::filesystem::exists(source / ".git") || std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "not built from a checkout";
    ASSERT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{12}"))) << commit;
    const std::string check = "git -C '" + source.string() + "' cat-file -e " + commit + "^{commit} 2>/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << commit;
}

}  // namespace
