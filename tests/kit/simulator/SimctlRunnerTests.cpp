/*
 * Runs real child processes through Simctl::run, with a shell script in the place of xcrun. Small
 * files in a temporary folder tell the script what to print and whether to exit, hang or kill
 * itself, and it writes the arguments and environment it received into the same folder. The tests
 * compare these with the output or the failure message that run produces. The control files last
 * for a whole test, so a loop has to remove those its previous row left behind.
 */
#include "simulator/Simctl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "foundation/Task.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// xcrun played by a script that records its arguments and environment and
// answers with the status and outputs the test put in its folder.
class SimctlRunnerTest : public ::testing::Test {
protected:
    // This has to be declared before xcrun, whose initialiser uses it. Members are destroyed in
    // reverse, so the variable is put back before the folder goes.
    TempDir dir;
    ScopedEnv xcrun{"TOLVANE_XCRUN", (dir / "xcrun").string()};

    void SetUp() override {
        // The hold branch sets its trap before it touches "started", so whoever sees that file
        // knows TERM will lead to exit 0. Its sleeps are short because a shell runs a trap only
        // after the current command ends. Output is printed before the script signals itself, so a
        // killed run can still leave a reason. Without a status file it exits with 0.
        testing::writeFile(dir / "xcrun", R"sh(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$@" > "$d/arguments"
env > "$d/environment"
if [ -f "$d/hold" ]; then
  trap 'exit 0' TERM
  touch "$d/started"
  while :; do sleep 0.05; done
fi
[ -f "$d/stderr" ] && cat "$d/stderr" >&2
[ -f "$d/stdout" ] && cat "$d/stdout"
[ -f "$d/signal" ] && kill -"$(cat "$d/signal")" $$
exit $(cat "$d/status" 2>/dev/null || echo 0)
)sh");
        std::filesystem::permissions(dir / "xcrun", std::filesystem::perms::owner_all);
    }

    // Replaces the status and both outputs but leaves "hold" and "signal" alone; tests that use
    // those manage them themselves.
    void answer(int status, const std::string& stdoutText, const std::string& stderrText) {
        testing::writeFile(dir / "status", std::to_string(status));
        testing::writeFile(dir / "stdout", stdoutText);
        testing::writeFile(dir / "stderr", stderrText);
    }
    // getline adds no empty entry for the final line feed, so the result can be compared directly
    // with the list of words.
    std::vector<std::string> lines(const std::string& file) {
        std::vector<std::string> found;
        std::istringstream in(testing::readFile(dir / file));
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    }
};

// The reason comes from a standard error line that is neither blank nor framing, with its blanks
// trimmed. If there is none, the message is made from the command and the status, as in "simctl
// delete failed (3)". With no arguments at all the word "simctl" stands in for the command.
TEST_F(SimctlRunnerTest, AFailureSaysTheToolsReasonAndKeepsTheWholeStandardError) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string stderrText;
        std::string message;
    };
    const std::string booted =
        "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=405):\n"
        "Unable to boot device in current state: Booted\n"
        "Underlying error (domain=com.apple.CoreSimulator.SimError, code=405):\n";
    const Row rows[] = {
        {"framing lines skipped", {"boot", "UDID"}, 149, booted, "Unable to boot device in current state: Booted"},
        {"only blank lines", {"shutdown", "UDID"}, 1, "\n  \n\t\n", "simctl shutdown failed (1)"},
        {"blanks trimmed", {"boot", "UDID"}, 2, " \t The reason \t\n", "The reason"},
        {"only framing lines", {"delete", "UDID"}, 3, "An error was encountered\nUnderlying error x\n",
         "simctl delete failed (3)"},
        {"no arguments", {}, 4, "", "simctl simctl failed (4)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Standard output holds text here to show that it gets into neither the message nor the
        // failure's output.
        answer(row.status, "ignored", row.stderrText);
        try {
            Simctl::run(row.arguments, 10);
            ADD_FAILURE() << "no failure";
        } catch (const Simctl::Failure& failure) {
            EXPECT_EQ(failure.message(), row.message);
            EXPECT_EQ(failure.localizedMessage(), row.message);
            // The message is trimmed, but the output keeps standard error exactly as it was
            // printed.
            EXPECT_EQ(failure.output(), row.stderrText);
        }
    }
}

TEST_F(SimctlRunnerTest, StatusZeroReturnsTheOutputWhateverStandardErrorSays) {
    // Only the status decides: text that looks like a failure doesn't turn status 0 into one.
    answer(0, "out\n", "Underlying error: not one\n");
    auto output = Simctl::run({"list", "-j"}, 10);
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.stdoutText(), "out\n");
    EXPECT_EQ(output.stderrText(), "Underlying error: not one\n");
    EXPECT_EQ(lines("arguments"), (std::vector<std::string>{"simctl", "list", "-j"}));
}

TEST_F(SimctlRunnerTest, ExtraVariablesGoThroughEnvSortedByName) {
    auto plain = Simctl::commandLine({"boot", "X"}, {});
    // Without extra variables xcrun is started directly, with no env in between.
    EXPECT_EQ(plain, (Simctl::CommandLine{(dir / "xcrun").string(), {"simctl", "boot", "X"}}));
    // Given as B, A and É, the variables come out as A, B, É, so the command line doesn't depend
    // on the order they were written in.
    auto withVariables = Simctl::commandLine({"launch", "X", "app"}, {{"B", "2"}, {"A", "1"}, {"\u00c9", "3"}});
    EXPECT_EQ(withVariables, (Simctl::CommandLine{"/usr/bin/env",
                                                  {"A=1", "B=2", "\u00c9=3", (dir / "xcrun").string(), "simctl",
                                                   "launch", "X", "app"}}));

    // The child gets our environment plus the variables, and the tool sees
    // only its own words as arguments.
    ScopedEnv inherited{"TOLVANE_SIMCTL_TEST_INHERITED", "kept"};
    answer(0, "", "");
    // The value contains a space and has to arrive whole, as a single variable.
    Simctl::run({"launch", "X", "app"}, 10, std::nullopt, {{"SIMCTL_CHILD_FOO", "a b"}});
    auto environment = lines("environment");
    EXPECT_NE(std::find(environment.begin(), environment.end(), "SIMCTL_CHILD_FOO=a b"), environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TOLVANE_SIMCTL_TEST_INHERITED=kept"),
              environment.end());
    // env uses up the NAME=value words itself, so they must not show up among the tool's
    // arguments.
    EXPECT_EQ(lines("arguments"), (std::vector<std::string>{"simctl", "launch", "X", "app"}));
}

TEST_F(SimctlRunnerTest, InputReachesTheCommand) {
    // cat copies its input to its output and ends only at the end of input. The test therefore
    // also needs run to close the pipe once the text is written.
    testing::writeFile(dir / "xcrun", "#!/bin/sh\ncat\n");
    std::string text = "pasted \u00e9\n";
    auto output = Simctl::run({"pbcopy", "X"}, 10, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(output.stdoutText(), text);
}

TEST_F(SimctlRunnerTest, CancellingTheCallStopsTheCommandAndFailsEvenWhenItExitsWell) {
    // The file has to exist before the command starts, because the script looks for it only once.
    testing::writeFile(dir / "hold", "");
    auto task = Task<Shell::Output>::spawn([] { return Simctl::run({"bootstatus", "X"}, 60); });
    // Cancelling before the script runs would test something else: only a running script with its
    // trap set can answer TERM with exit 0.
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(dir / "started"); }));
    task.cancel();
    // The call has to report the cancellation even though a status of 0 on its own would look like
    // success.
    EXPECT_THROW(tolvane::testing::within(task), CancellationError);
}

// Stopped at its time-out, the command's status is the stopping signal's
// number, or whatever it chose to exit with: the agent is told it didn't
// answer in time, never "failed (15)" or success.
TEST_F(SimctlRunnerTest, ACommandStoppedAtItsTimeOutSaysItDidNotAnswerInTime) {
    // The held script exits with 0 on TERM, so the time-out can't be recognised from its status.
    testing::writeFile(dir / "hold", "");
    try {
        Simctl::run({"launch", "X", "app"}, 0.5);
        ADD_FAILURE() << "no failure";
    } catch (const Simctl::Failure& failure) {
        EXPECT_EQ(failure.message(), "simctl launch didn't answer within 0.5 s and was ended");
    }
}

// A signal's number as the status reads like an exit code: "failed (9)" is
// either, so one ended by a signal says so.
TEST_F(SimctlRunnerTest, ACommandEndedByASignalSaysWhichRatherThanABareNumber) {
    struct Row {
        const char* signal;  // none: it exits with the status
        int status;
        std::string stderrText;
        std::string message;
    };
    // SIGKILL is 9 and SIGTERM is 15, so the rows pair each signal with a plain exit of the same
    // number; the messages have to differ.
    const Row rows[] = {
        {nullptr, 9, "", "simctl launch failed (9)"},
        {"KILL", 0, "", "simctl launch was ended by a signal (SIGKILL)"},
        {nullptr, 15, "", "simctl launch failed (15)"},
        {"TERM", 0, "", "simctl launch was ended by a signal (SIGTERM)"},
        // What the tool said before it went is still the reason.
        {"HUP", 0, "Launchd job spawn failed\n", "Launchd job spawn failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        answer(row.status, "", row.stderrText);
        // A signal file from the row before would kill this run too, so it goes before the row
        // decides whether to write its own.
        std::filesystem::remove(dir / "signal");
        if (row.signal) testing::writeFile(dir / "signal", row.signal);
        try {
            Simctl::run({"launch", "X", "app"}, 10);
            ADD_FAILURE() << "no failure";
        } catch (const Simctl::Failure& failure) {
            EXPECT_EQ(failure.message(), row.message);
        }
    }
}

// An install or a boot ended by a signal or at its time-out may have done
// its work first: the agent is told where to look whether it did. A command
// that changes nothing says only how it ended.
TEST_F(SimctlRunnerTest, AnInstallOrBootEndedMidwaySaysWhereToLookWhetherItActed) {
    // Both hints begin with a space because they follow the full stop that ends the first
    // sentence. The uninstall row has no hint and no full stop either.
    const std::string installed = " It may have installed the app: call list_apps to see whether it did.";
    const std::string booted =
        " It may have booted the simulator: call list_devices to see its state. If it still says starting, call "
        "shut_down_simulator and then start_simulator.";
    struct Row {
        std::vector<std::string> words;
        bool hangs;  // else a SIGKILL ends it
        std::string message;
    };
    const Row rows[] = {
        {{"install", "X", "/tmp/Shop.app"}, false, "simctl install was ended by a signal (SIGKILL)." + installed},
        {{"boot", "X"}, false, "simctl boot was ended by a signal (SIGKILL)." + booted},
        {{"install", "X", "/tmp/Shop.app"}, true, "simctl install didn't answer within 0.5 s and was ended." + installed},
        {{"boot", "X"}, true, "simctl boot didn't answer within 0.5 s and was ended." + booted},
        {{"uninstall", "X", "com.example.shop"}, false, "simctl uninstall was ended by a signal (SIGKILL)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // Standard error stays empty, because a reason printed there would take the place of the
        // message being tested.
        answer(0, "", "");
        std::filesystem::remove(dir / "signal");
        // The script checks "hold" before "signal", so one left by a hanging row would keep a
        // later row from ever reaching its signal.
        std::filesystem::remove(dir / "hold");
        if (row.hangs)
            testing::writeFile(dir / "hold", "");
        else
            testing::writeFile(dir / "signal", "KILL");
        try {
            // The hanging rows get a short limit to keep the test quick. The others get ten
            // seconds, so that the signal ends them and not the time-out.
            Simctl::run(row.words, row.hangs ? 0.5 : 10);
            ADD_FAILURE() << "no failure";
        } catch (const Simctl::Failure& failure) {
            EXPECT_EQ(failure.message(), row.message);
        }
    }
}

TEST_F(SimctlRunnerTest, AProgramThatCannotStartFailsAsShellReportsIt) {
    // This covers the fixture's own setting for the length of the test and is undone first, being
    // the inner of the two.
    ScopedEnv missing{"TOLVANE_XCRUN", (dir / "no-such-xcrun").string()};
    // No process ran, so there is no status or output to build a Simctl::Failure from; the
    // system's error comes through as it is.
    EXPECT_THROW(Simctl::run({"list", "-j"}, 10), std::system_error);
}

}  // namespace
}  // namespace tolvane
