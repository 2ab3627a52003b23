/*
 * Checks how absolutePath turns a typed path into an absolute one, using a made-up HOME and a
 * temporary current folder.
 */
#include "cli/CLIPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace tolvane {
namespace {

TEST(AbsolutePath, ExpandsTheHomeAndJoinsRelativePathsToTheCurrentFolder) {
    testing::TempDir folder;
    testing::ScopedEnv home("HOME", "/home/tester");
    const auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    std::filesystem::current_path(folder.path());
    // Read back from the system, because a temporary folder reached through a symbolic link can
    // have another name here.
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::string typed;
        std::string absolute;
    };
    const Case cases[] = {
        {"~/flows/a.yaml", "/home/tester/flows/a.yaml"},
        {"~", "/home/tester"},
        {"/etc/../tmp/x", "/etc/../tmp/x"},  // absolute paths stay as typed
        {"flows/a.yaml", here + "/flows/a.yaml"},
        {"./flows/../b/./c.yaml", here + "/b/c.yaml"},
        {"results/", here + "/results"},
        {"..", std::filesystem::path(here).parent_path().string()},
        {"missing/never/made.xml", here + "/missing/never/made.xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolutePath(c.typed), c.absolute) << c.typed;
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace tolvane
