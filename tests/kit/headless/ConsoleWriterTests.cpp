// The console's own writer: a reader that stops reading (a pipe nobody
// drains, a terminal nobody reads) holds up no one who writes, and what
// found no room is told once the reader reads again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Deadlines.h"
#include "LoggedErrors.h"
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

void openPipe(ConsoleEnds& ends) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ends.read = fds[0];
    ends.write = fds[1];
}

const std::vector<ConsoleKind> consoleKinds = {
    {"pipe", openPipe},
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
// good (`ended`), or a minute passed. For what can only end so; what the
// writer has to write is read with drain(), which knows when it is all there.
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

std::string bracketedGap(std::int64_t dropped) { return "[" + std::to_string(dropped) + "]\n"; }

// Put behind what the writer wrote, through a writing end of the test's
// own: the end of what there is to read.
const std::string endMark = "\x1e the end of the writer's text \x1e\n";

// All the writer has to write, read as it comes: once the writer's flush
// says all of it went out (or gives up), the test puts `endMark` on the
// reader through `mark` and reads up to it. A text the writer left out or
// never wrote is missing from what comes before the mark at once, rather
// than waited for. `flushed`: what the flush said.
struct Drained {
    std::string text;
    bool flushed = false;
};
Drained drain(ConsoleWriter& writer, int read, int mark) {
    auto flushing = aside([&writer, mark] {
        const bool flushed = writer.flush(5s, consoleWait);
        std::string_view rest = endMark;
        while (!rest.empty()) {
            const auto count = ::write(mark, rest.data(), rest.size());
            if (count > 0)
                rest.remove_prefix(static_cast<std::size_t>(count));
            else if (!(count < 0 && (errno == EINTR || errno == EAGAIN)))
                break;
        }
        return flushed;
    });
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + consoleWait + waitLimit;
    while (text.find(endMark) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the end mark behind the writer's text never came";
            break;
        }
        pollfd ready{read, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char bytes[65536];
        const auto count = ::read(read, bytes, sizeof bytes);
        if (count > 0) {
            text.append(bytes, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ADD_FAILURE() << "the reader's other side closed before the end mark";
        break;
    }
    Drained got;
    got.flushed = flushing.get("the writer's flush");
    const auto at = text.find(endMark);
    if (at != std::string::npos) {
        EXPECT_EQ(text.size(), at + endMark.size()) << "the writer wrote after its flush said all had gone";
        text.resize(at);
    }
    got.text = std::move(text);
    return got;
}

// Exactly `count` bytes from a reader that waits for them.
std::string readBytes(int fd, std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (got.size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "only " << got.size() << " of the " << count << " bytes awaited came";
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        std::string bytes(std::min<std::size_t>(count - got.size(), 65536), '\0');
        const auto read = ::read(fd, bytes.data(), bytes.size());
        if (read > 0) {
            got.append(bytes, 0, static_cast<std::size_t>(read));
            continue;
        }
        if (read < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ADD_FAILURE() << "the reader's other side closed after " << got.size() << " of " << count << " bytes";
        break;
    }
    return got;
}

// A text as its runs of one character, so that texts of a mebibyte compare
// in a line: "'f'x65536 'a'x262143 '\n'x1".
std::string runs(const std::string& text) {
    std::string told;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find_first_not_of(text[at], at), text.size());
        if (!told.empty()) told += ' ';
        told += (text[at] == '\n' ? std::string("'\\n'") : "'" + std::string(1, text[at]) + "'") + "x" +
                std::to_string(end - at);
        at = end;
    }
    return told;
}

}  // namespace

// Many more lines than reader and queue hold, written while nothing reads:
// every write returns, the lines that fit come out whole and in order, then
// the one line that counts those left out, then what came once there was
// room again. A flush gives up; the writer goes without waiting.
// A line is read a moment after it is written: the writer gathers what comes
// with it for a moment only, not for a time a person would see. The
// quickest of several lines counts, each written once the one before was
// read, so that a loaded machine's pause in some of them fails nothing, and
// a gather of half a second fails all of them.
TEST(ConsoleWriter, ALineWrittenAloneIsReadAtOnce) {
    ConsoleEnds ends;
    openPipe(ends);
    ConsoleWriter writer(ends.write, bracketedGap);
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 8; ++i) {
        const auto written = std::chrono::steady_clock::now();
        writer.write(consoleLine(i));
        std::string read;
        while (read.size() < consoleLine(i).size()) {
            pollfd ready{ends.read, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 5'000), 1) << "line " << i << " never came";
            char bytes[64];
            const auto count = ::read(ends.read, bytes, sizeof bytes);
            ASSERT_GT(count, 0);
            read.append(bytes, static_cast<std::size_t>(count));
        }
        quickest = std::min(quickest, std::chrono::steady_clock::now() - written);
        ASSERT_EQ(read, consoleLine(i));
    }
    EXPECT_LT(quickest, 200ms) << std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count() << " ms";
}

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
        auto drained = drain(*writer, ends.read, ends.write);
        ASSERT_TRUE(drained.flushed);
        EXPECT_NE(drained.text.find("\ndropped "), std::string::npos) << "the gap wasn't told by itself";
        auto text = drained.text;
        writer->write("after\n");
        ASSERT_EQ(writer->dropped(), dropped) << "a text that found room was left out";
        drained = drain(*writer, ends.read, ends.write);
        ASSERT_TRUE(drained.flushed);
        text += drained.text;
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
        ::close(std::exchange(ends.write, -1));  // the writer has its own
        for (int i = 0; i < lines; ++i) writer->write(consoleLine(i));
        writer.reset();
        EXPECT_TRUE(readUntil(ends.read, [](const std::string&) { return false; }).ended);
    }
}

// A dropped run told before the text that finds room first, and a reader
// gone for good: writes fail quietly, nothing waits, no signal ends the
// process.
TEST(ConsoleWriter, TheGapGoesBeforeTheNextTextAndAReaderGoneForGoodEndsNothing) {
    ConsoleEnds ends;
    ASSERT_NO_FATAL_FAILURE(openPipe(ends));
    // A queue of one text: while the reader holds the pipe full, every next text is left out.
    ConsoleWriter writer(ends.write, bracketedGap, 1);
    const auto filled = fillUp(ends.write);
    const std::string big = std::string(filled, 'f') + std::string(1 << 20, 'x');
    writer.write(std::string(1 << 20, 'x') + "\n");
    writer.write("a\n");
    writer.write("b\n");
    EXPECT_EQ(writer.dropped(), 2);
    auto drained = drain(writer, ends.read, ends.write);
    ASSERT_TRUE(drained.flushed) << "what came: " << runs(drained.text);
    auto text = drained.text;
    writer.write("c\n");
    ASSERT_EQ(writer.dropped(), 2) << "a text that found room was left out";
    drained = drain(writer, ends.read, ends.write);
    ASSERT_TRUE(drained.flushed) << "what came: " << runs(drained.text);
    text += drained.text;
    EXPECT_EQ(runs(text), runs(big + "\n[2]\nc\n"));

    ::close(std::exchange(ends.read, -1));
    writer.write("nobody\n");
    EXPECT_TRUE(writer.flush(5s, consoleWait));
}

// Texts that came while the writer waited go out in one write; a reader
// that goes away in the middle of it leaves unwritten only the texts that
// didn't go out whole.
TEST(ConsoleWriter, AReaderGoneInTheMiddleOfTextsWrittenTogetherLeavesOnlyTheCutOnesUnwritten) {
    ConsoleEnds ends;
    ASSERT_NO_FATAL_FAILURE(openPipe(ends));
    ASSERT_GT(::fcntl(ends.write, F_SETPIPE_SZ, 4096), 0);
    ConsoleWriter writer(ends.write, bracketedGap);
    const auto filled = fillUp(ends.write);
    writer.write("a\n");  // waits for room behind the filler
    writer.write("b\n");
    writer.write(std::string(60'000, 'c') + "\n");
    // The filler and "a" read to the byte: then "b" and the long text go
    // out together, and the pipe takes what fits of them, "b" first; the
    // rest of the long text waits.
    std::size_t taken = 0;
    while (taken < filled + 2) {
        char bytes[4096];
        const auto count = ::read(ends.read, bytes, std::min(sizeof bytes, filled + 2 - taken));
        ASSERT_GT(count, 0);
        taken += static_cast<std::size_t>(count);
    }
    int held = 0;
    ASSERT_TRUE(waitUntil([&] { return ::ioctl(ends.read, FIONREAD, &held) == 0 && held >= 2; }))
        << "the texts after \"a\" never came: " << held;
    ::close(std::exchange(ends.read, -1));
    ASSERT_TRUE(waitUntil([&] { return writer.unwritten() <= 1; })) << writer.unwritten();
    EXPECT_EQ(writer.unwritten(), 1) << "\"b\" went out whole and the long text didn't";
}

// The note of a dropped run stands where the run was: before the first text
// that finds room after it, also while a text from before the run is still
// being written, not once everything before it is out. Its lines are longer
// than the pipe holds, so that one the reader has begun to read can't be
// all written yet.
TEST(ConsoleWriter, TheGapIsToldWhereItWasWhileAnOlderTextIsStillBeingWritten) {
    ConsoleEnds ends;
    ASSERT_NO_FATAL_FAILURE(openPipe(ends));
    const auto holds = ::fcntl(ends.write, F_GETPIPE_SZ);
    ASSERT_GT(holds, 0);
    const auto length = 4 * static_cast<std::size_t>(holds);
    const auto line = [&](char c) { return std::string(length - 1, c) + "\n"; };
    // Room for two lines.
    ConsoleWriter writer(ends.write, bracketedGap, 2 * length);
    const auto filled = fillUp(ends.write);
    writer.write(line('a'));  // held up by the full pipe
    writer.write(line('b'));  // waits behind it
    writer.write(line('c'));  // finds no room
    ASSERT_EQ(writer.dropped(), 1);

    // The filler, "a" and the first byte of "b": the writer is done with
    // "a", whose room is back, and is held up in the middle of "b".
    ASSERT_EQ(runs(readBytes(ends.read, filled + length + 1)), runs(std::string(filled, 'f') + line('a') + "b"));
    writer.write("x\n");
    ASSERT_EQ(writer.dropped(), 1) << "a text that found room was left out";
    const auto drained = drain(writer, ends.read, ends.write);
    ASSERT_TRUE(drained.flushed) << "what came: " << runs(drained.text);
    EXPECT_EQ(runs(drained.text), runs(line('b').substr(1) + "[1]\nx\n"));
}

// At the end of a run whose reader stopped, what never went out is counted
// in the log: the texts still queued, the one half written and the ones
// dropped that no gap line told. Once all of it is out, nothing is said.
TEST(ConsoleWriter, WhatNeverWentOutAtTheEndIsCountedInTheLog) {
    ConsoleEnds ends;
    ASSERT_NO_FATAL_FAILURE(openPipe(ends));
    ConsoleWriter writer(ends.write, bracketedGap, 64);
    const auto filled = fillUp(ends.write);
    constexpr int lines = 1'000;
    for (int i = 0; i < lines; ++i) writer.write(consoleLine(i));
    ASSERT_GT(writer.dropped(), 0);
    {
        LoggedErrors errors;
        EXPECT_FALSE(writer.finish(50ms, 1s));
        EXPECT_EQ(errors.lines(), std::vector<std::string>{"console: 1000 lines of this run's output never went out: "
                                                            "nothing read the output in time"});
    }
    EXPECT_EQ(writer.unwritten(), lines);

    // Read again: what was queued and the gap line go out, and only the
    // texts dropped are missing, told by that line.
    EXPECT_EQ(readBytes(ends.read, filled), std::string(filled, 'f'));
    const auto drained = drain(writer, ends.read, ends.write);
    ASSERT_TRUE(drained.flushed);
    EXPECT_NE(drained.text.find(bracketedGap(writer.dropped())), std::string::npos) << drained.text;
    EXPECT_EQ(writer.unwritten(), 0);
    LoggedErrors errors;
    EXPECT_TRUE(writer.finish(50ms, 1s));
    EXPECT_TRUE(errors.lines().empty());
}
