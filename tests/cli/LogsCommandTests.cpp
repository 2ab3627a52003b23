#include "cli/LogsCommand.h"

#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "AppTestHome.h"
#include "BrokenFiles.h"
#include "Deadlines.h"
#include "TestSupport.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "logging/LogFile.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

TEST(LogLines, SplitAtEveryLineFeedKeepingEmptyPieces) {
    const struct {
        std::string text;
        long long count;
        Lines lines;
    } cases[] = {
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 5, {"7", "8", "9", "10", ""}},
        {"a\nb", 50, {"a", "b"}},
        {"", 50, {""}},
        {"a\n\nb\n", 3, {"", "b", ""}},
        {"a\nb", 0, {}},
        {"a\nb", -4, {}},
        {"a\r\nb", 1, {"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Logs::lastLines(c.text, c.count), c.lines) << c.text << " " << c.count;
}

TEST(LogTail, CountsBelowOneAskForNone) {
    EXPECT_EQ(Logs::tailCommand(50, false, "/l/Tolvane.log"), (Lines{"/usr/bin/tail", "-n", "50", "/l/Tolvane.log"}));
    EXPECT_EQ(Logs::tailCommand(-3, true, "/l/Tolvane.log"),
              (Lines{"/usr/bin/tail", "-n", "0", "-F", "/l/Tolvane.log"}));
}

TEST(LogTail, TheFileIsTheCurrentLaunchsInTheStateFolder) {
    testing::TempDir dir;
    testing::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    EXPECT_EQ(Logs::logFile(), dir / "Tolvane/Tolvane.log");
}

namespace fs = std::filesystem;

// The command in this process, in a home of its own, with its output caught.
class LogsRun : public ::testing::Test, public testing::AppTestHome {
  protected:
    std::ostringstream out, err;
    std::istringstream in;

    // The exit status the command ended with.
    int run(long long lines, bool json) {
        CLIConsole::Redirect redirect(out, err, in);
        Logs command;
        command.lines = lines;
        command.output.json = json;
        try {
            command.validate();
            command.run();
            return 0;
        } catch (const ExitCode& exit) {
            return exit.status;
        }
    }
    void writeLog(const std::string& text) {
        fs::create_directories(Logs::logFile().parent_path());
        testing::writeFile(Logs::logFile(), text);
    }
};

TEST_F(LogsRun, JSONGivesThePathAndTheLastLines) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "line " + std::to_string(i) + "\n";
    writeLog(text);
    EXPECT_EQ(run(5, true), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str()),
              (nlohmann::json{{"path", (dir / "state/Tolvane/Tolvane.log").string()},
                              {"lines", {"line 7", "line 8", "line 9", "line 10", ""}}}));
    EXPECT_EQ(err.str(), "");
}

TEST_F(LogsRun, AFileThatIsNoUTF8TextGivesOneEmptyLine) {
    writeLog("ok\n\xff\xfe broken\n");
    EXPECT_EQ(run(50, true), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str())["lines"], nlohmann::json::array({""}));
}

// What stands where the log should be and is no log (a FIFO, a link to
// /dev/zero, a folder, one this user may not read) is said by name at
// once; of a file too large only its newest lines are read.
TEST_F(LogsRun, WhatIsNoLogIsSaidByNameAndALargeOneGivesItsNewestLines) {
    fs::create_directories(Logs::logFile().parent_path());
    for (const auto& broken : testing::brokenFiles()) {
        // Its newest part is one line of 20 MiB of zeros: the long line below
        // shows the bound.
        if (broken.what == "50 MiB") continue;
        SCOPED_TRACE(broken.what);
        broken.plant(Logs::logFile());
        out.str("");
        int status = -1;
        testing::EndingThread running([&] {
            const testing::DeniedAsRoot denied;
            status = run(3, true);
        });
        running.join(broken.what, std::chrono::seconds(10));
        EXPECT_EQ(status, 1);
        const auto said = nlohmann::json::parse(out.str());
        EXPECT_NE(said["error"]["message"].get<std::string>().find(Logs::logFile().string()), std::string::npos)
            << said;
    }
    // A log that ran over its cap by one long line is read from a line start.
    fs::remove_all(Logs::logFile());
    writeLog(std::string(3 * LogFile::defaultMaxBytes, 'x') + "\nlast\n");
    out.str("");
    EXPECT_EQ(run(3, true), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str())["lines"], (Lines{"last", ""}));
}

TEST_F(LogsRun, NoLogYetNamesWhereItWillBe) {
    const std::string message =
        "No log yet: Tolvane writes it at " + (dir / "state/Tolvane/Tolvane.log").string() + " once it has run.";
    EXPECT_EQ(run(50, true), 1);
    EXPECT_EQ(nlohmann::json::parse(out.str()), (nlohmann::json{{"error", {{"code", "failed"}, {"message", message}}}}));
    out.str("");
    EXPECT_EQ(run(50, false), 1);
    EXPECT_EQ(err.str(), "Error: " + message + "\n");
    EXPECT_EQ(out.str(), "");
}

TEST(LogsTail, TheChildGetsOnlyTheStandardStreams) {
    testing::TempDir dir;
    const int leaked = ::open(dir.path().c_str(), O_RDONLY);  // no close-on-exec: must not reach the child
    ASSERT_GE(leaked, 3);
    Logs::runAttached({testing::binPath("descriptor-report").string(), (dir / "report").string()});
    ::close(leaked);
    std::vector<int> descriptors;
    std::istringstream report(testing::readFile(dir / "report"));
    for (std::string line; std::getline(report, line);) descriptors.push_back(std::stoi(line));
    for (int fd : descriptors) EXPECT_LE(fd, 2) << "descriptor " << fd << " reached the child";
}

TEST(LogsTail, AProgramThatCantStartIsAnError) {
    EXPECT_THROW(Logs::runAttached({"/nonexistent/tail", "-n", "1"}), std::system_error);
}

TEST(LogsValidation, FollowingPrintsOnlyText) {
    Logs command;
    command.follow = true;
    command.output.json = true;
    try {
        command.validate();
        ADD_FAILURE() << "accepted";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.message, "--follow prints text, not JSON.");
    }
    command.output.json = false;
    EXPECT_NO_THROW(command.validate());
}

}  // namespace
}  // namespace tolvane
