// The console's own writer: a reader that stops reading (a pipe nobody
// drains, a terminal nobody reads) holds up no one who writes, and what
// found no room is told once the reader reads again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "headless/ConsoleWriter.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

// The two ends of a reader that may stop reading: what the writer writes
// to, what the test reads from.
struct ConsoleEnds {
    int write = -1;
    int read = -1;
    ~ConsoleEnds() {
        for (int fd : {write, read})
            if (fd >= 0) ::close(fd);
    }
};

struct ConsoleKind {
    const char* name;
    std::function<void(ConsoleEnds&)> open;
};

const std::vector<ConsoleKind> consoleKinds = {
    {"pipe",
     [](ConsoleEnds& ends) {
         int fds[2];
         ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
         ends.read = fds[0];
         ends.write = fds[1];
     }},
    {"terminal",
     [](ConsoleEnds& ends) {
         ASSERT_EQ(::openpty(&ends.read, &ends.write, nullptr, nullptr, nullptr), 0);
         // Bytes as written, so that what is read compares with them.
         termios raw{};
         ASSERT_EQ(::tcgetattr(ends.write, &raw), 0);
         ::cfmakeraw(&raw);
         ASSERT_EQ(::tcsetattr(ends.write, TCSANOW, &raw), 0);
     }},
};

constexpr std::chrono::milliseconds consoleWait = std::chrono::seconds(60);

// What a reader that reads again gets: everything there, read until `until`
// holds at a moment nothing more comes, or the writing side is gone for
// good (`ended`), or a minute passed.
struct ConsoleRead {
    std::string text;
    bool ended = false;
};
ConsoleRead readUntil(int fd, const std::function<bool(const std::string&)>& until) {
    ConsoleRead got;
    const auto deadline = std::chrono::steady_clock::now() + consoleWait;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            if (until(got.text)) return got;
            continue;
        }
        char bytes[65536];
        const auto count = ::read(fd, bytes, sizeof bytes);
        if (count > 0) {
            got.text.append(bytes, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EAGAIN) continue;
        got.ended = true;  // the end (a pipe) or EIO (a terminal whose other side closed)
        return got;
    }
    return got;
}

// Fills the reader's buffer behind `fd` (a pipe's or a terminal's writing
// end) to the brim, through a description of its own that doesn't wait;
// how many filler bytes went in.
std::size_t fillUp(int fd) {
    const int own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(own, 0);
    const std::string filler(4096, 'f');
    std::size_t filled = 0;
    for (;;) {
        const auto count = ::write(own, filler.data(), filler.size());
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        break;
    }
    ::close(own);
    return filled;
}

std::string consoleLine(int i) { return "line " + std::to_string(i) + "\n"; }

}  // namespace

// Many more lines than reader and queue hold, written while nothing reads:
// every write returns, the lines that fit come out whole and in order, then
// the one line that counts those left out, then what came once there was
// room again. A flush gives up; the writer goes without waiting.
TEST(ConsoleWriter, AReaderThatStopsReadingHoldsUpNoWriterAndIsToldWhatWasLeftOut) {
    for (const auto& kind : consoleKinds) {
        SCOPED_TRACE(kind.name);
        ConsoleEnds ends;
        kind.open(ends);
        ::fcntl(ends.read, F_SETFL, ::fcntl(ends.read, F_GETFL) | O_NONBLOCK);
        auto writer = std::make_unique<ConsoleWriter>(
            ends.write, [](std::int64_t dropped) { return "dropped " + std::to_string(dropped) + "\n"; }, 4'096);
        const auto filled = fillUp(ends.write);
        ASSERT_GT(filled, 0u);
        ::close(std::exchange(ends.write, -1));  // the writer has its own

        constexpr int lines = 50'000;
        std::atomic<bool> written{false};
        std::thread writing([&] {
            for (int i = 0; i < lines; ++i) writer->write(consoleLine(i));
            written = true;
        });
        const bool returned = waitUntil([&] { return written.load(); });
        // Stuck writes let go, so that the thread can be joined.
        if (!returned) readUntil(ends.read, [&](const std::string&) { return written.load(); });
        writing.join();
        ASSERT_TRUE(returned) << "a write waited for the reader";
        EXPECT_FALSE(writer->flush(50ms, 5s));
        const auto dropped = writer->dropped();
        EXPECT_GT(dropped, 0);

        // Reading again: all that waited comes out, then the gap, by itself.
        auto text =
            readUntil(ends.read, [](const std::string& t) { return t.find("dropped") != std::string::npos; }).text;
        writer->write("after\n");
        EXPECT_TRUE(writer->flush(5s, consoleWait));
        text += readUntil(ends.read, [](const std::string& t) { return t.ends_with("after\n"); }).text;
        ASSERT_EQ(text.substr(0, filled), std::string(filled, 'f'));
        text.erase(0, filled);

        // Every line in order, each run of left-out ones told where it was,
        // with its count; "after" last.
        std::istringstream read(text);
        std::string line;
        int next = 0;
        std::int64_t told = 0;
        bool gapBefore = false;
        while (std::getline(read, line)) {
            if (line.rfind("dropped ", 0) == 0) {
                ASSERT_FALSE(gapBefore) << "two gap lines in a row before line " << next;
                const auto count = std::stoll(line.substr(8));
                next += static_cast<int>(count);
                told += count;
                gapBefore = true;
                continue;
            }
            gapBefore = false;
            if (line == "after") {
                EXPECT_EQ(next, lines);
                EXPECT_FALSE(std::getline(read, line)) << line;
                break;
            }
            ASSERT_EQ(line, "line " + std::to_string(next)) << "where the text says " << line;
            ++next;
        }
        EXPECT_EQ(told, dropped);
        EXPECT_TRUE(text.ends_with("after\n"));

        // Stopped again: the writer goes at once, a write of its still
        // waiting, and its descriptor closes once that write is done with.
        for (int i = 0; i < lines; ++i) writer->write(consoleLine(i));
        writer.reset();
        EXPECT_TRUE(readUntil(ends.read, [](const std::string&) { return false; }).ended);
    }
}

// A dropped run told before the text that finds room first, and a reader
// gone for good: writes fail quietly, nothing waits, no signal ends the
// process.
TEST(ConsoleWriter, TheGapGoesBeforeTheNextTextAndAReaderGoneForGoodEndsNothing) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ConsoleEnds ends;
    ends.read = fds[0];
    ends.write = fds[1];
    // A queue of one text: while the reader holds the pipe full, every next text is left out.
    ConsoleWriter writer(ends.write, [](std::int64_t dropped) { return "[" + std::to_string(dropped) + "]\n"; }, 1);
    const auto filled = fillUp(ends.write);
    const std::string big = std::string(filled, 'f') + std::string(1 << 20, 'x');
    writer.write(std::string(1 << 20, 'x') + "\n");
    writer.write("a\n");
    writer.write("b\n");
    EXPECT_EQ(writer.dropped(), 2);
    auto text = readUntil(ends.read, [&](const std::string& t) { return t.size() >= big.size() + 1; }).text;
    writer.write("c\n");
    EXPECT_TRUE(writer.flush(5s, consoleWait));
    text += readUntil(ends.read, [](const std::string& t) { return t.ends_with("c\n"); }).text;
    EXPECT_EQ(text, big + "\n[2]\nc\n");

    ::close(std::exchange(ends.read, -1));
    writer.write("nobody\n");
    EXPECT_TRUE(writer.flush(5s, consoleWait));
}
