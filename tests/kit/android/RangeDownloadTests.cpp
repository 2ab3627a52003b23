/*
 * Runs downloads against a loopback HTTP server and checks the bytes left on disk, the range each
 * request asked for and the progress reported. A test first tells the server how to behave (serve,
 * drop, hold, ignore ranges), then calls `start`, which returns once the file is whole and throws
 * otherwise. The file itself is what one download hands to the next: its length becomes the start
 * of the next range, so a download that fails or is cancelled midway has to leave the bytes it
 * wrote.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "LoopbackFileServer.h"
#include "TestSupport.h"
#include "android/RangeDownload.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::LoopbackFileServer;
using tolvane::testing::readFile;
using tolvane::testing::repeated;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

namespace {

// The `i / 251` term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
// is (1792 + 1) & 0xFF = 1. A piece resumed at the wrong offset therefore shows up in the
// comparison.
const std::string archiveBytes = [] {
    std::string bytes;
    for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}();

// The progress reports of one download.
struct Reports {
    // Guards `values`, since a download in a task reports while the test's thread polls.
    std::mutex mutex;
    std::vector<std::int64_t> values;
    // The callback keeps a pointer to this object, so the `Reports` must outlive the download that
    // was given it.
    RangeDownload::Progress callback() {
        return [this](std::int64_t bytes) {
            std::lock_guard guard(mutex);
            values.push_back(bytes);
        };
    }
    // Returns a copy, so the caller can walk it without the lock while reports still come in.
    std::vector<std::int64_t> all() {
        std::lock_guard guard(mutex);
        return values;
    }
};

// A download that succeeds gives a text that matches no expected message, so the comparison fails.
// Exceptions other than `TolvaneError` pass through.
std::string failureOf(RangeDownload& download, const std::string& url) {
    try {
        download.start(url);
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "(no failure)";
}

}  // namespace

TEST(RangeDownload, FetchesAWholeArchiveIntoANewFile) {
    LoopbackFileServer server;
    server.serve("/r/a.zip", archiveBytes);
    TempDir dir;
    Reports reports;
    RangeDownload download(dir / "a.zip", static_cast<std::int64_t>(archiveBytes.size()), reports.callback());
    download.start(server.url("/r/a.zip"));
    EXPECT_EQ(readFile(dir / "a.zip"), archiveBytes);
    const auto requests = server.requestsFor("/r/a.zip");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "") << "nothing on disk: no range";
    EXPECT_EQ(requests[0].header("user-agent"), "Tolvane");
    const auto values = reports.all();
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), static_cast<std::int64_t>(archiveBytes.size()));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST(RangeDownload, ResumesAfterADroppedConnection) {
    LoopbackFileServer server;
    server.serve("/r/a.zip", archiveBytes);
    server.dropAfter("/r/a.zip", 100'000);
    TempDir dir;
    const auto file = dir / "a.zip";
    {
        // The scope destroys the first download before the file is measured and resumed, so only
        // the file carries over.
        RangeDownload first(file, static_cast<std::int64_t>(archiveBytes.size()), nullptr);
        EXPECT_EQ(failureOf(first, server.url("/r/a.zip")), "The download stopped: The network connection was lost.");
    }
    const auto kept = std::filesystem::file_size(file);
    EXPECT_EQ(kept, 100'000u) << "every byte written stays";
    EXPECT_EQ(readFile(file), archiveBytes.substr(0, 100'000));

    Reports reports;
    RangeDownload second(file, static_cast<std::int64_t>(archiveBytes.size()), reports.callback());
    second.start(server.url("/r/a.zip"));
    EXPECT_EQ(readFile(file), archiveBytes) << "whole and right";
    const auto requests = server.requestsFor("/r/a.zip");
    ASSERT_EQ(requests.size(), 2u);
    // Offsets 0 to 99,999 are on disk, so the first missing byte is 100,000. The range has no end
    // because the rest of the file is wanted.
    EXPECT_EQ(requests[1].header("range"), "bytes=100000-");
    EXPECT_EQ(reports.all().front(), 100'000);
}

TEST(RangeDownload, AServerThatIgnoresTheRangeStartsTheFileAgain) {
    LoopbackFileServer server;
    server.serve("/a.zip", archiveBytes);
    server.ignoreRange("/a.zip");
    TempDir dir;
    // These 15 bytes give the range "bytes=15-". The server sends the whole archive anyway, and
    // appending it would leave 300,015 bytes with a stale start.
    writeFile(dir / "a.zip", "stale beginning");
    Reports reports;
    RangeDownload download(dir / "a.zip", static_cast<std::int64_t>(archiveBytes.size()), reports.callback());
    download.start(server.url("/a.zip"));
    EXPECT_EQ(readFile(dir / "a.zip"), archiveBytes);
    EXPECT_EQ(server.requestsFor("/a.zip")[0].header("range"), "bytes=15-");
    // The first report is the length found on disk, even though those bytes are then replaced.
    EXPECT_EQ(reports.all().front(), 15);
}

TEST(RangeDownload, RefusedAnswersLeaveThePartialFile) {
    LoopbackFileServer server;
    server.serve("/r/done.zip", "12345");
    TempDir dir;
    struct Row {
        std::string path;
        std::string onDisk;
        std::string message;
    };
    // The expected size is 10, so five bytes on disk still lead to a request. For done.zip the
    // range starts at 5, just past the end of the served file, hence the 416. The path "/" has no
    // last part to name, so the message says "the download".
    const Row rows[] = {
        {"/r/missing.zip", "part", "Google's server answered 404 for missing.zip."},
        {"/r/done.zip", "12345", "Google's server answered 416 for done.zip."},
        {"/", "part", "Google's server answered 404 for the download."},
    };
    for (const auto& row : rows) {
        const auto file = dir / "file.zip";
        writeFile(file, row.onDisk);
        RangeDownload download(file, 10, nullptr);
        EXPECT_EQ(failureOf(download, server.url(row.path)), row.message) << row.path;
        EXPECT_EQ(readFile(file), row.onDisk) << row.path;
    }
}

TEST(RangeDownload, ACleanEndShortOfTheSizeFails) {
    LoopbackFileServer server;
    server.serve("/a.zip", archiveBytes);
    TempDir dir;
    // The answer itself is complete, so only the size given here shows that bytes are lacking:
    // 300,000 of 10,300,000, told as 0 MB of 10 MB. The bytes received stay on disk.
    RangeDownload download(dir / "a.zip", 10'300'000, nullptr);
    EXPECT_EQ(failureOf(download, server.url("/a.zip")), "The download ended early (0 MB of 10 MB). Try again.");
    EXPECT_EQ(readFile(dir / "a.zip"), archiveBytes);
}

TEST(RangeDownload, AFileThatCantBeWrittenFailsWithItsError) {
    LoopbackFileServer server;
    server.serve("/a.zip", archiveBytes);
    TempDir dir;
    // The parent folder doesn't exist, and the download has to report that rather than create it.
    RangeDownload download(dir / "no-folder" / "a.zip", 10, nullptr);
    EXPECT_THROW(download.start(server.url("/a.zip")), std::system_error);
}

TEST(RangeDownload, CancellingTheCallerKeepsThePartialFile) {
    LoopbackFileServer server;
    server.serve("/a.zip", archiveBytes);
    server.holdAfter("/a.zip", 50'000);
    TempDir dir;
    const auto file = dir / "a.zip";
    Reports reports;
    auto task = Task<>::spawn([&] {
        RangeDownload download(file, static_cast<std::int64_t>(archiveBytes.size()), reports.callback());
        download.start(server.url("/a.zip"));
    });
    ASSERT_TRUE(server.waitUntilHolding("/a.zip"));
    // The server holding doesn't mean the client has handled the bytes yet. Waiting for the report
    // of 50,000 makes the partial file's length certain before the cancel.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !reports.all().empty() && reports.all().back() == 50'000; },
                                            std::chrono::seconds(30)));
    // The server sends nothing more, so the download can end only by noticing the cancellation
    // while it waits for data.
    task.cancel();
    EXPECT_THROW(tolvane::testing::within(task), CancellationError);
    EXPECT_EQ(readFile(file), archiveBytes.substr(0, 50'000));
}
