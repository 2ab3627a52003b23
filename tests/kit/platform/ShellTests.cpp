/*
 * Drives Shell::run with a helper program, shell-child, and with /bin/sh, then checks the status,
 * the captured bytes, the time-out and signal flags, and what is left in the system afterwards.
 * Tests with plain needs go through runChild, which fills in the long argument list; the others
 * call Shell::run directly to pass input, a folder, an environment or a descriptor. Lines collects
 * output on the reader threads while a test polls it, so a test can wait for "ready" before it
 * stops a child. Leftovers are looked for from outside the runner, through /proc, waitpid and the
 * processes working in a temporary folder.
 */
#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::binPath;
using testing::TempDir;
using testing::waitUntil;
using Args = std::vector<std::string>;

std::string child() { return binPath("shell-child").string(); }

// Lines handed to onLine, safe for the two reader threads.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> all;
    // The handler holds a bare pointer to this object, so a Lines has to outlive the last call
    // made to it. The tests declare it ahead of the run or task that uses it for that reason.
    Shell::LineHandler handler() {
        return [this](const std::string& line) {
            std::lock_guard guard(mutex);
            all.push_back(line);
        };
    }
    // Returns a copy made under the lock, so a test can sort or index it while the readers go on
    // appending.
    std::vector<std::string> snapshot() {
        std::lock_guard guard(mutex);
        return all;
    }
    // Matches a whole line, without its newline. The lock is left to snapshot: the mutex isn't
    // recursive, so taking it here as well would deadlock.
    bool contains(const std::string& line) {
        auto s = snapshot();
        return std::find(s.begin(), s.end(), line) != s.end();
    }
};

// The default 20 s is a backstop: a child that hangs comes back as a timed-out result rather than
// blocking the suite.
Shell::Output runChild(const Args& args, double timeout = 20, bool interruptFirst = false,
                       Shell::LineHandler onLine = nullptr) {
    // The three empty optionals are, in order, the working folder, the bytes for standard input
    // and the environment; left empty, the child inherits ours.
    return Shell::run(child(), args, std::nullopt, timeout, std::nullopt, interruptFirst, std::nullopt,
                      std::move(onLine));
}

// Reads the digits after the first "pid ", so "pid 4711\nready" gives 4711: stoi stops at the
// newline. Without the mark the result is -1; with the mark but no number after it, stoi throws.
int pidIn(const std::string& output) {
    auto at = output.find("pid ");
    return at == std::string::npos ? -1 : std::stoi(output.substr(at + 4));
}

// Listing the folder opens a descriptor of its own, which is counted too. The number is therefore
// good for comparing two calls, not as an exact count.
std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Finds the reader threads by the name the kernel keeps for them. The comm file ends in a newline,
// so the compared text needs one as well.
std::size_t pipeThreads() {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (testing::readFile(task.path() / "comm") == "tolvane.pipe\n") ++n;
    }
    return n;
}

// Uses the steady clock, so a change of the system's time can't upset the limits tested with it.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ShellTest, CapturesBothStreamsAndTheExitStatus) {
    auto out = runChild({"--print", "out", "--print-err", "err", "--write", "tail", "--exit", "3"});
    EXPECT_EQ(out.status, 3);
    // --print ends its text with a newline and --write doesn't, which makes "out\n" and "tail"
    // come out as "out\ntail".
    EXPECT_EQ(out.stdoutText(), "out\ntail");
    EXPECT_EQ(out.stderrText(), "err\n");
    EXPECT_FALSE(out.timedOut);
    EXPECT_FALSE(out.endedBySignal);

    auto quiet = runChild({});
    // Compares the whole result at once: status 0, both streams empty and both flags false.
    EXPECT_EQ(quiet, (Shell::Output{0, {}, {}, false, false}));

    // Invalid UTF-8 is replaced, never dropped or trimmed.
    auto raw = runChild({"--write", "a\xff" "b "});
    // The captured bytes keep 0xff as it came; stdoutText turns that one byte into the three bytes
    // of U+FFFD and keeps the trailing space. The literals are split because "\xffb" would be read
    // as a single, longer hex escape.
    EXPECT_EQ(raw.stdout, text::bytes("a\xff" "b "));
    EXPECT_EQ(raw.stdoutText(), "a\xEF\xBF\xBD" "b ");
}

// Standard output sent to a file the caller opened lands there as the child
// writes it, never in the result; standard error is still captured.
TEST(ShellTest, StandardOutputGoesToTheGivenDescriptor) {
    TempDir dir;
    const auto file = dir / "out";
    // O_CLOEXEC keeps this descriptor number from staying open in the child, which should have the
    // file as its standard output alone. The test opened it and closes it itself once the run is
    // back.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto out = Shell::run(child(), {"--print", "out", "--print-err", "err", "--write", "tail"}, std::nullopt, 20,
                                std::nullopt, false, std::nullopt, nullptr, fd);
    ::close(fd);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.stdout.empty());
    EXPECT_EQ(out.stderrText(), "err\n");
    EXPECT_EQ(testing::readFile(file), "out\ntail");
}

// Standard error sent into the output's pipe: the lines of both streams
// arrive as the child wrote them, to the result and to onLine alike.
TEST(ShellTest, StandardErrorCanShareTheOutputsPipeInTheChildsOrder) {
    Lines lines;
    // The -1 gives no descriptor for standard output, so it is captured as usual; the final true
    // sends standard error into the same pipe.
    const auto out = Shell::run(child(), {"--print", "one", "--print-err", "two", "--print", "three", "--print-err",
                                          "four"},
                                std::nullopt, 20, std::nullopt, false, std::nullopt, lines.handler(), -1, true);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stdoutText(), "one\ntwo\nthree\nfour\n");
    EXPECT_TRUE(out.stderr.empty());
    // The exact order can be checked here because one pipe carries both streams. With a pipe and a
    // reader for each, "two" could be handed over before "one".
    EXPECT_EQ(lines.snapshot(), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST(ShellTest, EnvironmentReplacesOursAndCwdIsHonoured) {
    TempDir dir;
    testing::ScopedEnv inherited("TOLVANE_SHELL_TEST", "inherited");
    // With no environment given, the child sees the variable set in this process and starts in our
    // current folder.
    auto own = Shell::run(child(), {"--env", "TOLVANE_SHELL_TEST", "--cwd"}, std::nullopt, 20, std::nullopt, false,
                          std::nullopt, nullptr);
    EXPECT_EQ(own.stdoutText(), "TOLVANE_SHELL_TEST=inherited\n" + std::filesystem::current_path().string() + "\n");

    // A given map is the child's whole environment, not an addition to ours: even PATH is unset.
    // The child still starts because it is named by its full path.
    auto given = Shell::run(child(), {"--env", "ONLY", "--env", "TOLVANE_SHELL_TEST", "--env", "PATH", "--cwd"},
                            dir.path(), 20, std::nullopt, false, std::map<std::string, std::string>{{"ONLY", "a b"}},
                            nullptr);
    // The child reports its folder with symbolic links resolved, so the expected path is made
    // canonical too, in case the temporary folder is reached through a link.
    EXPECT_EQ(given.stdoutText(), "ONLY=a b\nTOLVANE_SHELL_TEST unset\nPATH unset\n" +
                                      std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ShellTest, InputIsFedAndClosedOrStandardInputIsInherited) {
    std::string big(1 << 20, 'i');  // far more than a pipe holds
    big += "\nend";
    // The child echoes while it is still being fed. A run that wrote all the input before reading
    // any output would hang here, with both pipes full and each side waiting for the other.
    auto echoed = Shell::run(child(), {"--echo-stdin"}, std::nullopt, 20, text::bytes(big), false, std::nullopt, nullptr);
    EXPECT_EQ(echoed.stdoutText(), big);

    // No bytes: end of input at once rather than a wait on ours.
    auto empty = Shell::run(child(), {"--echo-stdin", "--print", "done"}, std::nullopt, 20,
                            std::vector<std::uint8_t>{}, false, std::nullopt, nullptr);
    EXPECT_EQ(empty.stdoutText(), "done\n");
    EXPECT_FALSE(empty.timedOut);

    struct stat ours {};
    // Device and inode number together identify an open file, so equal pairs show that the child
    // has our very standard input and not a copy or /dev/null.
    ASSERT_EQ(fstat(STDIN_FILENO, &ours), 0);
    auto inherited = runChild({"--stdin-identity"});
    EXPECT_EQ(inherited.stdoutText(),
              "stdin " + std::to_string(ours.st_dev) + ":" + std::to_string(ours.st_ino) + "\n");
}

TEST(ShellTest, InputTheChildNeverReadsIsDroppedWithoutBreakingUs) {
    // The child leaves at once; writing the rest hits a closed pipe, which
    // must neither kill this process nor leave the child ignoring SIGPIPE.
    auto out = Shell::run(child(), {"--sigpipe", "--exit", "4"}, std::nullopt, 20,
                          std::vector<std::uint8_t>(4 << 20, 'z'), false, std::nullopt, nullptr);
    // The child's own exit code comes through even though most of the 4 MiB was never delivered:
    // undelivered input is not an error of the run.
    EXPECT_EQ(out.status, 4);
    EXPECT_EQ(out.stdoutText(), "sigpipe default\n");
}

// The status alone can't tell exit code 9 from SIGKILL.
TEST(ShellTest, SaysWhetherASignalOrAnExitEndedTheChild) {
    struct Case {
        const char* script;
        int status;
        bool endedBySignal;
    };
    // In the shell, $$ is its own process id, so the signal hits the direct child. "exit 9" and
    // SIGKILL both give status 9, and "exit 15" and SIGTERM both give 15; endedBySignal is what
    // tells them apart.
    for (const auto& c : {Case{"exit 9", 9, false}, Case{"kill -KILL $$", SIGKILL, true},
                          Case{"exit 15", 15, false}, Case{"kill -TERM $$", SIGTERM, true},
                          Case{"kill -ABRT $$", SIGABRT, true}}) {
        // The core size limit of 0 keeps the SIGABRT case from leaving a core file behind.
        auto out = Shell::run("/bin/sh", {"-c", std::string("ulimit -c 0; ") + c.script}, std::nullopt, 20,
                              std::nullopt, false, std::nullopt, nullptr);
        EXPECT_EQ(out.status, c.status) << c.script;
        EXPECT_EQ(out.endedBySignal, c.endedBySignal) << c.script;
    }
}

TEST(ShellTest, OnLineGetsCompleteLinesOfBothStreams) {
    Lines lines;
    auto out = runChild({"--print", "first", "--print-err", "problem", "--print", "with cr\r", "--long", "200000",
                         "--write", "no newline"},
                        20, false, lines.handler());
    std::string longLine(200000, 'x');
    auto got = lines.snapshot();
    // Two threads deliver the two streams, so "problem" may land anywhere among the output's
    // lines. Sorting takes that freedom out of the comparison.
    std::sort(got.begin(), got.end());
    // The newline is cut off but a carriage return before it stays. "no newline" is absent because
    // it was never completed, though the captured text below still has it. The 200000-byte line is
    // more than a pipe holds by default, so it has to be put together from several reads.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "problem", "with cr\r", longLine}));
    EXPECT_EQ(out.stdoutText(), "first\nwith cr\r\n" + longLine + "\nno newline");

    // Order within one stream is kept.
    Lines ordered;
    runChild({"--print", "1", "--long", "70000", "--print", "2", "--print", "3"}, 20, false, ordered.handler());
    auto seen = ordered.snapshot();
    // Asserted rather than expected, because the lines below index the vector.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "1");
    EXPECT_EQ(seen[1].size(), 70000u);
    EXPECT_EQ(seen[2], "2");
    EXPECT_EQ(seen[3], "3");
}

TEST(ShellTest, ALineCallbackMayWaitForWhatTheCallerDoesAfterRunReturns) {
    // Shared with the callback, which may still be running when the test ends.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
        bool returned = false;
        bool sawReturn = false;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    // The callback captures the shared pointer by value, which keeps the state alive for as long
    // as a reader thread may still use it.
    auto out = runChild({"--print", "1", "--print", "2", "--print", "wait"}, 20, false, [shared](const std::string& line) {
        std::unique_lock lock(shared->mutex);
        shared->lines.push_back(line);
        if (line != "wait") return;
        // The wait lets go of the mutex, so the test can set returned meanwhile. If run waited for
        // its callbacks, returned would stay false for the full 10 s and sawReturn would end up
        // false.
        shared->sawReturn = shared->changed.wait_for(lock, 10s, [&] { return shared->returned; });
        shared->done = true;
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->returned = true;
    shared->changed.notify_all();
    // Longer than the callback's own 10 s wait, so even a failing run reaches done and is reported
    // through sawReturn.
    ASSERT_TRUE(shared->changed.wait_for(lock, 20s, [&] { return shared->done; }));
    EXPECT_TRUE(shared->sawReturn) << "run returned only after the callback gave up waiting";
    EXPECT_EQ(shared->lines, (Args{"1", "2", "wait"}));
    // The output is complete although the callback for its last line was still waiting when run
    // returned.
    EXPECT_EQ(out.stdoutText(), "1\n2\nwait\n");
}

// One way of stopping a child by time-out. The status is the number of the signal that finally
// ended it, and the expected text shows which signals the child caught before that.
struct StopCase {
    const char* name;
    Args args;
    bool interruptFirst;
    int status;
    std::string stdoutText;
    double timeout;
    // The time-out plus 5 s for each signal after the first: 1.5 + 5 = 6.5 with one more signal,
    // 1.5 + 5 + 5 = 11.5 with two.
    double atLeastSeconds;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ShellStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ShellStopTest, TimeOutStopsTheChildAndKeepsItsOutput) {
    const auto& c = GetParam();
    auto start = std::chrono::steady_clock::now();
    auto out = runChild(c.args, c.timeout, c.interruptFirst);
    EXPECT_TRUE(out.timedOut);
    EXPECT_EQ(out.status, c.status);
    EXPECT_TRUE(out.endedBySignal);
    // Covers text written before the time-out, such as an "x" without a newline, and text written
    // during the grace period, such as "caught 15".
    EXPECT_EQ(out.stdoutText(), c.stdoutText);
    // The next signal never comes before its grace period is over.
    EXPECT_GE(secondsSince(start), c.atLeastSeconds);
}

// The last argument turns each case's name into the test's suffix. GoogleTest wants these names
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ladders, ShellStopTest,
    ::testing::Values(
        StopCase{"Terminate", {"--write", "x", "--sleep", "30"}, false, SIGTERM, "x", 1, 1},
        StopCase{"Interrupt", {"--write", "x", "--sleep", "30"}, true, SIGINT, "x", 1, 1},
        // A child that outlives SIGTERM is killed 5 s later.
        StopCase{"TerminateThenKill",
                 {"--catch", "term", "--print", "ready", "--sleep", "20"},
                 false,
                 SIGKILL,
                 "ready\ncaught 15\n",
                 1.5,
                 6.5},
        // SIGINT, SIGTERM 5 s later, SIGKILL 5 s after that.
        StopCase{"InterruptTerminateKill",
                 {"--catch", "int", "--catch", "term", "--print", "ready", "--sleep", "20"},
                 true,
                 SIGKILL,
                 "ready\ncaught 2\ncaught 15\n",
                 1.5,
                 11.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellTest, AGrandchildHoldingThePipesDelaysTheResultByOneSecondOnly) {
    TempDir dir;
    Lines lines;
    auto start = std::chrono::steady_clock::now();
    // The grandchild inherits the pipes' write ends, so the child's exit brings no end of file. A
    // run that read on until the end would return only when the grandchild was through.
    auto out = runChild({"--grandchild", "3", (dir / "late-written").string(), "--print", "parent done"}, 20, false,
                        lines.handler());
    // Back before the grandchild let go of the pipes, yet not at once.
    EXPECT_FALSE(std::filesystem::exists(dir / "late-written"));
    // Slightly under the one second of waiting, to leave room for timing differences.
    EXPECT_GE(secondsSince(start), 0.95);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stdoutText(), "parent done\n");
    EXPECT_FALSE(out.timedOut);
    // Its late line reaches neither the output nor the callback.
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "late-written"); }));
    // Checked after the marker file exists. Any earlier, the absence of "late" would prove
    // nothing, since the grandchild might not have written yet.
    EXPECT_FALSE(lines.contains("late"));
}

TEST(ShellTest, LaunchFailuresAreTheSystemErrorAndStartNoReader) {
    TempDir dir;
    testing::writeFile(dir / "not-executable", "#!/bin/sh\n");
    // Both counts are taken before the first failing launch, so whatever a failure leaves open
    // shows up as a difference.
    auto readersBefore = pipeThreads();
    auto fdsBefore = openDescriptors();
    struct Case {
        std::string path;
        std::optional<std::filesystem::path> cwd;
        std::errc error;
    };
    // A missing program, a file without execute permission, and a good program with a missing
    // folder. The first and last give the same error, so a failed change of folder is reported as
    // if it came from the launch itself.
    for (const auto& c : {Case{(dir / "missing").string(), std::nullopt, std::errc::no_such_file_or_directory},
                          Case{(dir / "not-executable").string(), std::nullopt, std::errc::permission_denied},
                          Case{child(), dir / "no-such-folder", std::errc::no_such_file_or_directory}}) {
        try {
            // Input is passed so that a failed launch has its pipe for standard input to clean up
            // as well.
            Shell::run(c.path, {}, c.cwd, 20, text::bytes("in"), false, std::nullopt, nullptr);
            ADD_FAILURE() << c.path << " started";
        } catch (const std::system_error& e) {
            EXPECT_TRUE(e.code() == c.error) << c.path << ": " << e.what();
            // The text has to be the system's message alone; a std::system_error built with a text
            // of its own would put that in front.
            EXPECT_EQ(std::string(e.what()), std::make_error_code(c.error).message());
        }
    }
    // At most, not equal: readers left from an earlier test may end in the meantime.
    EXPECT_LE(pipeThreads(), readersBefore);
    EXPECT_EQ(openDescriptors(), fdsBefore);

    // No search of PATH: a bare name is not found.
    EXPECT_THROW(Shell::run("true", {}, std::nullopt, 20, std::nullopt, false, std::nullopt, nullptr),
                 std::system_error);
}

TEST(ShellTest, CancellingTheCallingTaskStopsTheChildAndFails) {
    Lines lines;
    // The child sleeps 30 s and the time-out is 60 s, so neither can explain an end within the 4 s
    // allowed below.
    auto task = Task<Shell::Output>::spawn([&] { return runChild({"--pid", "--print", "ready", "--sleep", "30"}, 60, false, lines.handler()); });
    ASSERT_TRUE(waitUntil([&] { return lines.contains("ready"); }, 10s));
    // --pid comes first among the arguments and order within a stream is kept, so the first line
    // holds the process id.
    int pid = pidIn(lines.snapshot().front());
    auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(tolvane::testing::within(task), CancellationError);
    // Under the 5 s grace period, so the child went with the first signal and not with the kill.
    EXPECT_LT(secondsSince(start), 4.0);
    // Stopped and reaped by the runner: no longer a child of ours.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // A task cancelled before it runs the child still fails promptly.
    std::atomic<bool> go{false};
    // Spins until go is set, which happens after the cancel. The task is thus surely cancelled
    // before it reaches runChild.
    auto late = Task<Shell::Output>::spawn([&] {
        while (!go) std::this_thread::yield();
        return runChild({"--sleep", "30"}, 60, true);
    });
    late.cancel();
    go = true;
    start = std::chrono::steady_clock::now();
    EXPECT_THROW(tolvane::testing::within(late), CancellationError);
    EXPECT_LT(secondsSince(start), 4.0);
}

// A child that starts workers of its own, as a build tool's wrapper does:
// stopping it stops every one of them, judged by the system's list of
// processes once the run is back, whether they go with the first signal or
// outlive it until the kill.
struct GroupStopCase {
    const char* name;
    std::string script;  // for /bin/sh; prints "ready" once its workers run
    bool cancel;         // else the time-out stops it
    // In the time-out case the 5 s are the time-out itself; in the stubborn worker's case they are
    // the grace period before SIGKILL.
    double atLeastSeconds;
};

void PrintTo(const GroupStopCase& c, std::ostream* os) { *os << c.name; }

class ShellGroupStopTest : public ::testing::TestWithParam<GroupStopCase> {};

TEST_P(ShellGroupStopTest, StoppingTheChildStopsWhatItStarted) {
    const auto& c = GetParam();
    TempDir dir;
    Lines lines;
    auto start = std::chrono::steady_clock::now();
    auto task = Task<Shell::Output>::spawn([&] {
        // The shell starts in the temporary folder and its workers inherit that, which is how
        // processesWorkingIn finds them later. The 120 s keep the time-out out of the cancelled
        // cases; the 5 s leave the workers time to start.
        return Shell::run("/bin/sh", {"-c", c.script}, dir.path(), c.cancel ? 120 : 5, std::nullopt, false,
                          std::nullopt, lines.handler());
    });
    if (c.cancel) {
        ASSERT_TRUE(waitUntil([&] { return lines.contains("ready"); }, 20s));
        // Two at least: the background worker and the child itself. Without this check, finding
        // nothing at the end could mean that nothing ever ran.
        EXPECT_GE(testing::processesWorkingIn(dir.path()).size(), 2u) << "the workers never ran";
        task.cancel();
        EXPECT_THROW(tolvane::testing::within(task), CancellationError);
    } else {
        const auto out = tolvane::testing::within(task);
        EXPECT_TRUE(out.timedOut);
        EXPECT_EQ(out.status, SIGTERM);
        EXPECT_TRUE(lines.contains("ready")) << "the workers never ran";
    }
    EXPECT_GE(secondsSince(start), c.atLeastSeconds);
    EXPECT_EQ(testing::processesWorkingIn(dir.path()), std::vector<pid_t>{}) << "left running";
    // Cleans up after a failed check, so that no sleep of an hour outlives the test.
    testing::killProcessesWorkingIn(dir.path());
}

// An ignored signal stays ignored across exec, so in the last script sleep 3603 survives SIGTERM
// while sleep 3604, which replaced the shell, dies of it. The run must then keep at the group
// after its direct child has gone, which the lower bound of 5 s shows.
INSTANTIATE_TEST_SUITE_P(
    Groups, ShellGroupStopTest,
    ::testing::Values(
        GroupStopCase{"CancelledWithABackgroundWorker", "sleep 3601 & echo ready; sleep 3602", true, 0},
        GroupStopCase{"TimedOutWithABackgroundWorker", "sleep 3601 & echo ready; sleep 3602", false, 5},
        // The child goes with SIGTERM, its worker only with SIGKILL 5 s later.
        GroupStopCase{"CancelledWithAWorkerThatOutlivesSIGTERM",
                      "(trap '' TERM; echo ready; exec sleep 3603) & exec sleep 3604", true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// At the app's end every child still running is stopped with all it
// started, one that ignores SIGTERM too, and the runs come back.
TEST(ShellTest, StopEveryChildLeavesNothingOfAnyRunRunning) {
    TempDir plain, stubborn;
    Lines plainLines, stubbornLines;
    auto plainRun = Task<Shell::Output>::spawn([&] {
        return Shell::run("/bin/sh", {"-c", "sleep 3601 & echo ready; sleep 3602"}, plain.path(), 120, std::nullopt,
                          false, std::nullopt, plainLines.handler());
    });
    auto stubbornRun = Task<Shell::Output>::spawn([&] {
        // The trap is set before the workers start, so they inherit the ignored SIGTERM and the
        // whole group holds out until SIGKILL.
        return Shell::run("/bin/sh", {"-c", "trap '' TERM; sleep 3603 & echo ready; sleep 3604"}, stubborn.path(),
                          120, std::nullopt, false, std::nullopt, stubbornLines.handler());
    });
    ASSERT_TRUE(waitUntil([&] { return plainLines.contains("ready") && stubbornLines.contains("ready"); }, 20s));

    const auto stopped = std::chrono::steady_clock::now();
    Shell::stopEveryChild();
    // The tasks were not cancelled, so both runs return an ordinary result, with the ending signal
    // as its status, rather than throwing CancellationError.
    EXPECT_EQ(tolvane::testing::within(plainRun).status, SIGTERM);
    EXPECT_EQ(tolvane::testing::within(stubbornRun).status, SIGKILL);
    // Killed by the app's end, which can't wait for the run's own kill 5 s
    // after its SIGTERM.
    EXPECT_LT(secondsSince(stopped), 4.5);
    for (const auto* dir : {&plain, &stubborn}) {
        EXPECT_EQ(testing::processesWorkingIn(dir->path()), std::vector<pid_t>{}) << "left running";
        testing::killProcessesWorkingIn(dir->path());
    }
}

TEST(ShellTest, ManyRunsAtOnceKeepTheirOwnOutputAndLeaveNothingBehind) {
    auto fdsBefore = openDescriptors();
    std::vector<tolvane::testing::EndingThread> threads;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<int> pids;
    for (int t = 0; t < 8; ++t) {
        // Takes t by value because the loop goes on changing it while the threads run; the rest is
        // shared by reference and guarded by the mutex.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; ++i) {
                std::string tag = std::to_string(t) + "-" + std::to_string(i);
                Lines lines;
                // Each of the 48 runs has its own tag, sent through standard input and standard
                // error, so bytes that stray into another run are noticed. The exit code i does
                // the same for the status.
                auto out = Shell::run(child(), {"--pid", "--echo-stdin", "--print-err", tag, "--exit", std::to_string(i)},
                                      std::nullopt, 20, text::bytes(tag + "\n"), false, std::nullopt, lines.handler());
                // Locked after the run has returned; holding it earlier would make the runs take
                // turns.
                std::lock_guard guard(mutex);
                pids.push_back(pidIn(out.stdoutText()));
                // Three lines are due: the process id, the echoed tag and the tag from standard
                // error. The newline in front of the tag is the end of the process id's line and
                // stops a match in the middle of a longer text.
                if (out.status != i || out.stdoutText().find("\n" + tag + "\n") == std::string::npos ||
                    out.stderrText() != tag + "\n" || lines.snapshot().size() != 3)
                    failures.push_back(tag + ": " + out.stdoutText() + "|" + out.stderrText());
            }
        });
    }
    for (auto& t : threads) t.join();
    // The streamed message is evaluated only when the check fails, so front is not called on an
    // empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    for (int pid : pids) {
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "pid " << pid << " not reaped";
    }
    // The input writers close their ends on their own threads.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() == fdsBefore; }))
        << openDescriptors() << " descriptors, " << fdsBefore << " before";
}

}  // namespace
}  // namespace tolvane
