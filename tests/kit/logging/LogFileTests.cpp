#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/TestSupport.h"
#include "foundation/TolvaneError.h"
#include "logging/LogFile.h"

using namespace tolvane;
using tolvane::testing::TempDir;
using tolvane::testing::readFile;
using tolvane::testing::writeFile;
namespace fs = std::filesystem;

TEST(LogFile, EachLaunchMovesEarlierFilesUpAndDropsTheOldest) {
    TempDir dir;
    for (int launch = 1; launch <= 6; ++launch) {
        LogFile file(dir.path(), fmt::format("==== launch {}", launch));
        file.append(fmt::format("line of launch {}", launch));
    }
    EXPECT_EQ(readFile(dir / "Tolvane.log"), "==== launch 6\nline of launch 6\n");
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(readFile(dir / fmt::format("Tolvane.{}.log", n)),
                  fmt::format("==== launch {}\nline of launch {}\n", 6 - n, 6 - n));
    EXPECT_FALSE(fs::exists(dir / "Tolvane.5.log"));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 5);
}

TEST(LogFile, GapsInEarlierFilesAreSkipped) {
    TempDir dir;
    writeFile(dir / "Tolvane.log", "previous\n");
    writeFile(dir / "Tolvane.2.log", "two before\n");
    LogFile file(dir.path(), "==== now");
    EXPECT_EQ(readFile(dir / "Tolvane.1.log"), "previous\n");
    EXPECT_EQ(readFile(dir / "Tolvane.3.log"), "two before\n");
    EXPECT_FALSE(fs::exists(dir / "Tolvane.2.log"));
    EXPECT_EQ(file.contents(1), "previous\n");
    EXPECT_EQ(file.contents(4), std::nullopt);
}

TEST(LogFile, PastTheCapTheFileKeepsHeaderMarkerAndNewerHalf) {
    TempDir dir;
    constexpr std::int64_t cap = 2000;
    LogFile file(dir.path(), "==== Tolvane test\nsecond header line", cap);
    for (int i = 0; i < 120; ++i) file.append(fmt::format("2025-03-04 09:15:02.417 I entry {:03d}", i));
    const auto text = file.contents(0);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, readFile(dir / "Tolvane.log"));
    EXPECT_LE(static_cast<std::int64_t>(text->size()), cap);

    const std::string start = "==== Tolvane test\nsecond header line\n"
                              "… older lines of this launch dropped (the file reached 2 KB)\n";
    ASSERT_EQ(text->substr(0, start.size()), start);
    // What follows is whole lines, in order, ending with the last one.
    const std::string rest = text->substr(start.size());
    ASSERT_FALSE(rest.empty());
    int previous = -1;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const auto end = rest.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = rest.substr(pos, end - pos);
        ASSERT_EQ(line.rfind("2025-03-04 09:15:02.417 I entry ", 0), 0u) << line;
        const int number = std::stoi(line.substr(line.size() - 3));
        if (previous >= 0) {
            EXPECT_EQ(number, previous + 1);
        }
        previous = number;
        pos = end + 1;
    }
    EXPECT_EQ(previous, 119);
}

// Threads logging at once: every line reaches the file whole, each
// thread's in the order it logged them, however the lines were taken
// together on the way.
TEST(LogFile, LinesFromManyThreadsAtOnceAllArriveInEachThreadsOrder) {
    TempDir dir;
    LogFile file(dir.path(), "==== Tolvane test");
    constexpr int threads = 8, lines = 300;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([&file, t] {
            for (int i = 0; i < lines; ++i) file.append(fmt::format("thread {} line {}", t, i));
        });
    for (auto& logger : loggers) logger.join();
    file.flush();

    std::vector<int> next(threads, 0);
    std::istringstream text(readFile(dir / "Tolvane.log"));
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line, "==== Tolvane test");
    int seen = 0;
    while (std::getline(text, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
        ++seen;
    }
    EXPECT_EQ(seen, threads * lines);
}

TEST(LogFile, AFailingFileIsReportedOnceAndResumesWhenItsFolderReturns) {
    TempDir parent;
    const fs::path dir = parent / "Logs";
    std::mutex mutex;
    std::vector<std::string> reports;
    LogFile file(dir, "==== header", LogFile::defaultMaxBytes, [&](const std::string& description) {
        std::lock_guard lock(mutex);
        reports.push_back(description);
    });
    file.append("before");
    file.flush();

    fs::remove_all(dir);
    for (int i = 0; i < 3; ++i) file.append(fmt::format("lost {}", i));
    file.flush();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("Tolvane.log"), std::string::npos) << reports[0];
    }

    fs::create_directories(dir);
    file.append("after");
    file.append("and on");
    const auto text = file.contents(0);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "==== header\n… 3 lines of this launch could not be written here (" + reports[0] +
                         ")\nafter\nand on\n");

    // A new run of failures is reported again.
    fs::remove_all(dir);
    file.append("lost again");
    file.flush();
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports.size(), 2u);
}

// A disk with no room: this process may make no file longer than the log
// is already (a limit that holds for root too), so every write fails; once
// room is back the file (left empty, as a start on a full disk leaves it)
// gets its header, the count of lost lines and the lines after.
TEST(LogFile, LinesLostToAFullDiskAreCountedOnceSpaceIsBack) {
    TempDir dir;
    std::vector<std::string> reports;
    LogFile file(dir.path(), "==== header", LogFile::defaultMaxBytes,
                 [&](const std::string& description) { reports.push_back(description); });
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit full = before;
    full.rlim_cur = fs::file_size(dir / "Tolvane.log");
    const auto signalBefore = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    file.append("lost 1");
    file.append("lost 2");
    file.flush();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, signalBefore);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("File too large"), std::string::npos) << reports[0];

    fs::remove(dir / "Tolvane.log");
    writeFile(dir / "Tolvane.log", "");
    file.append("after");
    EXPECT_EQ(file.contents(0),
              "==== header\n… 2 lines of this launch could not be written here (" + reports[0] + ")\nafter\n");
}

TEST(LogFile, ADeletedFileIsStartedAgainWithoutLosingLines) {
    TempDir dir;
    LogFile file(dir.path(), "==== header");
    file.append("one");
    file.flush();
    fs::remove(dir / "Tolvane.log");
    file.append("two");
    EXPECT_EQ(file.contents(0), "==== header\ntwo\n");
}

TEST(LogFile, CreationFailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    writeFile(dir / "occupied", "a file, not a folder");
    EXPECT_THROW(LogFile(dir / "occupied" / "Logs", "==== header"), TolvaneError);
}

TEST(LogFile, ByteCountsReadAsFileSizes) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "Zero KB"},        {1, "1 byte"},           {999, "999 bytes"},    {1000, "1 KB"},
        {2000, "2 KB"},        {999'499, "999 KB"},     {1'500'000, "1.5 MB"}, {2'000'000, "2 MB"},
        {10'485'760, "10.5 MB"}, {1'073'741'824, "1.07 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(fileByteCountText(bytes), text) << bytes;
}

// In a folder others could once write to, the name "Tolvane.log" may hold
// what someone else put there: a link to a file of the user's (whose mode
// a change through the link would take) or to where they want a file made,
// or a FIFO that holds up whoever writes it. None of it is followed or
// written: the log goes to a regular file of its own, and what was there
// is kept as it was, as the start finds it and as a write finds it later.
TEST(LogFile, WhatStandsInTheLogsPlaceIsNeverFollowedOrWritten) {
    TempDir dir;
    const fs::path script = dir / "mine" / "script.sh";
    const fs::path nowhere = dir / "mine" / "made-by-nobody";
    const fs::path logs = dir / "logs";
    const fs::path log = logs / "Tolvane.log";
    int reader = -1;
    struct Case {
        const char* what;
        bool later;  // put there while the log runs, not before its start
        std::function<void()> plant;
        fs::path keptAs;  // where what was planted is found afterwards
    };
    const std::vector<Case> cases = {
        {"a link to a script of the user's, at the start", false, [&] { fs::create_symlink(script, log); },
         logs / "Tolvane.1.log"},
        {"a link leading nowhere, at the start", false, [&] { fs::create_symlink(nowhere, log); },
         logs / "Tolvane.1.log"},
        {"a link to a script of the user's, later", true, [&] { fs::create_symlink(script, log); },
         logs / "Tolvane.log.aside"},
        {"a link leading nowhere, later", true, [&] { fs::create_symlink(nowhere, log); }, logs / "Tolvane.log.aside"},
        // A reader is held on it, so that a log that wrote there anyway
        // would show that rather than wait for one.
        {"a FIFO, later", true,
         [&] {
             ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
             reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         logs / "Tolvane.log.aside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "mine");
        fs::remove_all(logs);
        fs::create_directories(logs);
        writeFile(script, "#!/bin/sh\necho mine\n");
        fs::permissions(script, fs::perms(0755));
        if (!c.later) c.plant();
        {
            LogFile file(logs, "==== header");
            file.append("one");
            file.flush();
            if (c.later) {
                fs::remove(log);
                c.plant();
            }
            file.append("two");
            EXPECT_EQ(file.contents(0), c.later ? "==== header\ntwo\n" : "==== header\none\ntwo\n");
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
        EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
        EXPECT_EQ(fs::status(script).permissions(), fs::perms(0755));
        EXPECT_EQ(readFile(script), "#!/bin/sh\necho mine\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.keptAs))) << c.keptAs;
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(c.keptAs))) << c.keptAs;
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the log wrote into the FIFO";
            ::close(reader);
            reader = -1;
        }
    }
}
