// A test program ends without running its static destructors, yet a
// temporary folder a static holds goes with it, and so does one that a
// child made and ended with exit(); a forked child that ends with exit()
// leaves its parent's folders alone. The helper case runs as a program of
// its own and writes down the folders it held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {
namespace {

constexpr const char* reportVariable = "TOLVANE_HELD_TEMPDIR_REPORT";

// The helper case: a folder held by a static, and a forked child that makes
// one of its own and ends with exit(). Both paths, and whether the static's
// folder was still there after the child ended, go to the report.
TEST(HeldTempDir, DISABLED_HoldsFoldersAndEnds) {
    static TempDir held;
    writeFile(held / "inside", "x");
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        auto* childs = new TempDir;  // never destroyed: exit() removes it
        const std::string path = childs->path().string();
        if (::write(pipeEnds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) std::_Exit(2);
        std::exit(0);
    }
    ::close(pipeEnds[1]);
    std::string childPath;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) childPath.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool heldAfterChild = std::filesystem::exists(held / "inside");
    writeFile(std::getenv(reportVariable),
              held.path().string() + "\n" + childPath + "\n" + (heldAfterChild ? "kept" : "gone") + "\n");
}

TEST(HeldTempDir, AFolderAStaticOrAChildHoldsGoesWithTheProgram) {
    TempDir folder;
    const auto report = folder / "report";
    ScopedEnv named(reportVariable, report.string());
    ChildProcess program(std::filesystem::read_symlink("/proc/self/exe").string(),
                         {"tests", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=HeldTempDir.DISABLED_HoldsFoldersAndEnds"},
                         folder.path());
    const auto end = program.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    ASSERT_EQ(*end, ChildProcess::exitedWith(0)) << program.standardError();
    std::istringstream lines(readFile(report));
    std::string held, childs, afterChild;
    std::getline(lines, held);
    std::getline(lines, childs);
    std::getline(lines, afterChild);
    ASSERT_FALSE(held.empty());
    ASSERT_FALSE(childs.empty());
    EXPECT_EQ(afterChild, "kept") << "a child's exit() took its parent's folder";
    EXPECT_FALSE(std::filesystem::exists(held)) << held;
    EXPECT_FALSE(std::filesystem::exists(childs)) << childs;
}

}  // namespace
}  // namespace tolvane::testing
