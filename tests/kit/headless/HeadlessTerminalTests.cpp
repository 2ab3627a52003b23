// The terminal side of a run without a window: whole writes, commands cut
// from typed bytes, and reading only from the run's own terminal, paused
// while the run is in the background.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "headless/HeadlessTerminal.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

std::string headlessTerminalReadAll(int fd) {
    std::string text;
    char bytes[4096];
    ssize_t count;
    while ((count = ::read(fd, bytes, sizeof bytes)) > 0) text.append(bytes, static_cast<std::size_t>(count));
    return text;
}

// Commands as the reader hands them over, awaited with a deadline.
struct HeadlessTerminalCommands {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> commands;

    void add(const std::string& command) {
        std::lock_guard lock(mutex);
        commands.push_back(command);
        arrived.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return commands.size() >= count; });
    }
};

// A pseudo-terminal pair in raw mode; the reader gets the terminal end.
struct HeadlessTerminalPair {
    int master = -1;
    int terminal = -1;
    HeadlessTerminalPair() {
        termios raw{};
        cfmakeraw(&raw);
        EXPECT_EQ(::openpty(&master, &terminal, nullptr, &raw, nullptr), 0);
    }
    ~HeadlessTerminalPair() {
        if (master >= 0) ::close(master);
    }
    void type(const std::string& text) const { writeText(text, master); }
};

}  // namespace

TEST(HeadlessTerminal, WritesTheWholeTextAndDropsWhatCannotBeWritten) {
    ::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string big(200000, 'x');
    std::string read;
    EndingThread reader([&] { read = headlessTerminalReadAll(ends[0]); });
    writeText(big, ends[1]);
    writeText("", ends[1]);
    ::close(ends[1]);
    reader.join();
    EXPECT_EQ(read, big);

    // A reader that is gone: the write ends quietly.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    writeText("nobody reads this", ends[1]);
    ::close(ends[1]);
}

TEST(HeadlessTerminal, CutsTypedBytesIntoTrimmedLowerCaseCommands) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> commands;
        std::string pending;
    };
    const std::vector<Case> cases = {
        {{"Y\n"}, {"y"}, ""},
        {{"  Status \r\n"}, {"status"}, ""},
        {{"y\nn\n"}, {"y", "n"}, ""},
        {{"sta", "tus\nqu"}, {"status"}, "qu"},
        {{"\n"}, {""}, ""},
        {{"allow me\n"}, {"allow me"}, ""},
        {{"\xff" "A\n"}, {"\xef\xbf\xbd" "a"}, ""},
    };
    for (const auto& c : cases) {
        HeadlessInputBuffer buffer;
        std::vector<std::string> commands;
        for (const auto& chunk : c.chunks)
            for (auto& command : buffer.append(chunk)) commands.push_back(std::move(command));
        EXPECT_EQ(commands, c.commands) << c.chunks.front();
        EXPECT_EQ(buffer.pending(), c.pending) << c.chunks.front();
    }
}

TEST(HeadlessTerminal, TakesNoCommandsFromAFileAPipeOrAnotherTerminal) {
    TempDir dir;
    {
        std::ofstream(dir / "commands") << "y\nquit\n";
    }
    const int file = ::open((dir / "commands").c_str(), O_RDONLY);
    EXPECT_EQ(HeadlessTerminalInput::openControllingTerminal(file), -1);
    ::close(file);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    writeText("y\n", ends[1]);
    EXPECT_EQ(HeadlessTerminalInput::openControllingTerminal(ends[0]), -1);
    ::close(ends[0]);
    ::close(ends[1]);

    // A terminal that is not the one the process runs in. The test may run
    // with no terminal of its own (as under CTest), where every terminal
    // would be refused: a child in a session of its own takes one pair's
    // terminal as its controlling terminal, takes commands from that one and
    // none from the other.
    HeadlessTerminalPair own;
    HeadlessTerminalPair other;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setsid() < 0 || ::ioctl(own.terminal, TIOCSCTTY, 0) != 0) ::_exit(3);
        if (HeadlessTerminalInput::openControllingTerminal(own.terminal) < 0) ::_exit(2);
        ::_exit(HeadlessTerminalInput::openControllingTerminal(other.terminal) == -1 ? 0 : 1);
    }
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, waitLimit)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child never ended: opening a terminal blocked";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "the child got no terminal of its own";
    EXPECT_NE(WEXITSTATUS(status), 2) << "its own terminal was refused";
    EXPECT_NE(WEXITSTATUS(status), 1) << "another terminal was taken";
    ::close(own.terminal);
    ::close(other.terminal);
}

TEST(HeadlessTerminal, ReadsCommandsInOrderAndWaitsForTheForeground) {
    HeadlessTerminalPair pair;
    HeadlessTerminalCommands seen;
    std::atomic<bool> foreground{false};
    HeadlessTerminalInput input(
        pair.terminal, [&](const std::string& command) { seen.add(command); },
        [&](int) { return foreground.load(); });

    // In the background nothing is read, however much is typed.
    pair.type("Y\nstat");
    ASSERT_TRUE(waitUntil([&] { return input.paused(); }, std::chrono::seconds(60)));
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_TRUE(seen.commands.empty());
    }

    // Back in the foreground: what waited is read, in order, and a command
    // without its line feed waits for it.
    foreground = true;
    ASSERT_TRUE(seen.waitFor(1));
    pair.type("us\n  QUIT \n");
    ASSERT_TRUE(seen.waitFor(3));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.commands, (std::vector<std::string>{"y", "status", "quit"}));
    EXPECT_FALSE(input.paused());
}
