// The stand-ins of the Mac's launchctl, netstat and log, run as real
// children over a Mac state folder of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/Shell.h"

namespace tolvane::testing {
namespace {

// The folder must be declared before the variable, whose initializer reads its path. Each tool
// runs as a process of its own, so whatever one call leaves for the next, such as a known job, has
// to pass through that folder.
struct MacTools : ::testing::Test {
    TempDir state;
    ScopedEnv folder{"TOLVANE_MAC_STATE", state.path().string()};

    // Gives the tool an input of no bytes, so it can't wait on the test's own standard input, and
    // at most 20 seconds.
    Shell::Output run(const std::string& tool, const std::vector<std::string>& arguments) {
        return Shell::run(binPath(tool).string(), arguments, std::nullopt, 20, std::vector<std::uint8_t>{}, false,
                          std::nullopt, nullptr);
    }
    // Adds one entry by rewriting the whole file with a line more, so entries stay in the order of
    // the calls. The time is in seconds since the epoch.
    void logged(double time, const std::string& process, const std::string& message) {
        auto path = state.path() / "log" / "lines.jsonl";
        std::filesystem::create_directories(path.parent_path());
        std::string all = std::filesystem::exists(path) ? readFile(path) : "";
        writeFile(path, all + nlohmann::json{{"time", time}, {"process", process}, {"pid", 7}, {"message", message}}.dump() +
                            "\n");
    }
};

TEST_F(MacTools, LaunchctlRunsAOneOffJobAndShowsItAsLaunchdDoes) {
    auto output = state.path() / "out.txt";
    auto submitted = run("launchctl", {"submit", "-l", "com.example.job", "-o", output.string(), "-e", "/dev/null", "--",
                                       "/bin/sh", "-c", "echo ran; exit 3"});
    EXPECT_EQ(submitted.status, 0) << submitted.stderrText();
    std::string listed;
    // The job may still be running when submit returns, so the listing is asked for again until it
    // shows an exit status.
    ASSERT_TRUE(waitUntil([&] {
        listed = run("launchctl", {"list", "com.example.job"}).stdoutText();
        return listed.find("\"LastExitStatus\" = ") != std::string::npos;
    }));
    // The status is in the form wait() gives, with the exit code in the second byte: exit 3 shows
    // as 3 x 256 = 768.
    EXPECT_NE(listed.find("\"LastExitStatus\" = 768;"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\"PID\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"Label\" = \"com.example.job\";"), std::string::npos) << listed;
    EXPECT_EQ(readFile(output), "ran\n");

    // A second job of the label is refused while the first is known.
    EXPECT_EQ(run("launchctl", {"submit", "-l", "com.example.job", "--", "/bin/true"}).status, 1);
    // Frees the label. Listing it afterwards fails with 113, apart from the 1 of a label already
    // taken and the 64 of a label that isn't accepted.
    EXPECT_EQ(run("launchctl", {"remove", "com.example.job"}).status, 0);
    auto gone = run("launchctl", {"list", "com.example.job"});
    EXPECT_EQ(gone.status, 113);
    EXPECT_EQ(gone.stderrText(), "Could not find service \"com.example.job\" in domain for port\n");
    EXPECT_EQ(run("launchctl", {"submit", "-l", "../x", "--", "/bin/true"}).status, 64);
}

TEST_F(MacTools, ARunningJobShowsItsPidUntilRemoved) {
    ASSERT_EQ(run("launchctl", {"submit", "-l", "com.example.sleeper", "--", "/bin/sleep", "600"}).status, 0);
    std::string listed;
    ASSERT_TRUE(waitUntil([&] {
        listed = run("launchctl", {"list", "com.example.sleeper"}).stdoutText();
        return listed.find("\"PID\" = ") != std::string::npos;
    }));
    // Skips the 8 characters of the key and its equals sign; stoi then stops by itself at the
    // first character that is no digit.
    auto at = listed.find("\"PID\" = ") + 8;
    pid_t pid = std::stoi(listed.substr(at));
    EXPECT_EQ(run("launchctl", {"remove", "com.example.sleeper"}).status, 0);
    // Signal 0 only asks whether the process exists. The wait allows for a job that ends shortly
    // after remove has returned.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(20)));
}

TEST_F(MacTools, LogShowNarrowsByWindowAndPredicate) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    logged(now - 7200, "remotepairingd", "old: client device for server port 1 for device A");
    logged(now - 10, "remotepairingd", "new: client device for server port 2 for device A");
    logged(now - 5, "remoted", "new: client device for server port 3 for device A");
    logged(now - 4, "remotepairingd", "new: a \"quoted\" word for device B");
    // Returns just the messages, one to a line: the heading is dropped and each line is cut after
    // its first "] ".
    auto shown = [&](const std::string& last, const std::string& predicate) {
        auto out = run("log", {"show", "--style", "compact", "--last", last, "--predicate", predicate});
        EXPECT_EQ(out.status, 0) << out.stderrText();
        std::string messages;
        std::istringstream lines(out.stdoutText());
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) messages += line.substr(line.find("] ") + 2) + "\n";
        return messages;
    };
    // The window drops the entry from two hours ago, the process drops remoted's, and the match
    // minds case: the quoted entry has an "a" but no "A".
    EXPECT_EQ(shown("5m", "process == \"remotepairingd\" AND eventMessage CONTAINS \"A\""),
              "new: client device for server port 2 for device A\n");
    // Three hours take in the entry 7200 seconds old, and matches come oldest first.
    EXPECT_EQ(shown("3h", "process == \"remotepairingd\" AND eventMessage CONTAINS \"server port\""),
              "old: client device for server port 1 for device A\nnew: client device for server port 2 for device A\n");
    // The tool sees the inner quotes with a backslash before each, and must read them as part of
    // the word. One clause alone is enough.
    EXPECT_EQ(shown("1m", "eventMessage CONTAINS \"\\\"quoted\\\"\""), "new: a \"quoted\" word for device B\n");
    // A single equals sign, an open quote, OR and an unknown field are each refused with 64, not
    // taken for a search that finds nothing.
    for (const char* broken : {"process = \"x\"", "process == \"x", "process == \"x\" OR process == \"y\"", "name == \"x\""}) {
        auto out = run("log", {"show", "--predicate", broken});
        EXPECT_EQ(out.status, 64) << broken;
    }
}

TEST_F(MacTools, NetstatShowsRemotedOnlyWhileATunnelIsHeld) {
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    // The record carries the test's own pid, a process sure to be alive for the whole test.
    writeFile(state.path() / "coredevice" / (udid + ".json"),
              nlohmann::json{{"udid", udid}, {"tunnelAddress", "::1"}, {"rsdPort", 60001}, {"controlPort", 60002},
                             {"pid", ::getpid()}}
                  .dump());
    auto table = [&] { return run("netstat", {"-anvl", "-p", "tcp"}).stdoutText(); };
    // The record alone shows no port for remoted; it takes a holder, a file named by a pid in the
    // folder written next.
    EXPECT_EQ(table().find("::1.60001"), std::string::npos);
    writeFile(state.path() / "coredevice" / (udid + ".holders") / std::to_string(::getpid()), "test\n");
    auto held = table();
    EXPECT_NE(held.find("::1.60001"), std::string::npos) << held;
    EXPECT_NE(held.find("remoted:312"), std::string::npos) << held;
    EXPECT_NE(held.find("::1.60002"), std::string::npos) << held;
    EXPECT_NE(held.find("remotepairingd:401"), std::string::npos) << held;
    // The file's presence is enough, its content is empty. It hides the remoted row while the
    // tunnel is still held and leaves remotepairingd's.
    writeFile(state.path() / "netstat" / "hide-remoted", "");
    auto hidden = table();
    EXPECT_EQ(hidden.find("::1.60001"), std::string::npos) << hidden;
    EXPECT_NE(hidden.find("::1.60002"), std::string::npos) << hidden;
    EXPECT_EQ(run("netstat", {"-an"}).status, 64);
}

}  // namespace
}  // namespace tolvane::testing
