#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/TestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::readFile;
using tolvane::testing::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Lines of this test only, told apart from what other tests logged.
std::string unique(const std::string& text) { return text + " " + Uuid::random().string().substr(0, 8); }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
    return count;
}

class LogTest : public ::testing::Test {
protected:
    void TearDown() override {
        Log::stopFile();
        Log::setEcho({});
    }
    TempDir dir;
};

// The local time zone for one scope.
class LocalZone {
public:
    explicit LocalZone(const std::string& tz) : env_(std::in_place, "TZ", tz) { tzset(); }
    ~LocalZone() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

}  // namespace

TEST_F(LogTest, TimestampsAreLocalTimeWithTruncatedMilliseconds) {
    const Clock::WallTime date{milliseconds(1'741'079'702'417) + microseconds(999)};
    {
        LocalZone zone("UTC0");
        EXPECT_EQ(Log::timestamp(date), "2025-03-04 09:15:02.417");
    }
    {
        LocalZone zone("IST-5:30");
        EXPECT_EQ(Log::timestamp(date), "2025-03-04 14:45:02.417");
    }
    {
        LocalZone zone("EST5");
        EXPECT_EQ(Log::timestamp(Clock::WallTime{milliseconds(1'741'046'400'005)}), "2025-03-03 19:00:00.005");
    }
    // Every field padded, at both ends of its range, before 1970 and at the
    // ends of what the wall clock holds.
    LocalZone zone("UTC0");
    for (const auto& [since1970, expected] : std::vector<std::pair<std::int64_t, const char*>>{
             {0, "1970-01-01 00:00:00.000"},
             {1'767'225'599'999, "2025-12-31 23:59:59.999"},
             {-1, "1969-12-31 23:59:59.999"},
             {-2'208'988'800'000, "1900-01-01 00:00:00.000"},
             {-9'183'024'000'000, "1679-01-01 00:00:00.000"},
             {9'214'646'399'999, "2261-12-31 23:59:59.999"},
         })
        EXPECT_EQ(Log::timestamp(Clock::WallTime{milliseconds(since1970)}), expected) << since1970;
}

TEST_F(LogTest, ALineIsTimeLevelAndRedactedTextWithIndentedContinuations) {
    LocalZone zone("UTC0");
    auto clock = std::make_shared<ManualClock>(Clock::WallTime{milliseconds(1'741'079'702'417)});
    Clock::setShared(clock);
    std::vector<std::string> echoed;
    Log::setEcho([&](const std::string& line) { echoed.push_back(line); });

    Log::info("a\nb\nc");
    clock->advance(milliseconds(25));
    Log::error("mail jane.appleseed@example.com from 10.0.0.7");
    // An agent's words in a line can't clear it or start one of its own.
    Log::info("MCP open_url x\x1B[2K\r\u202Ey");
    bool built = false;
    Log::debug([&] {
        built = true;
        return std::string("never");
    });
    Clock::setShared(nullptr);

    const std::vector<std::string> expected{
        "2025-03-04 09:15:02.417 I a\n    b\n    c",
        "2025-03-04 09:15:02.442 E mail [email] from [IPv4 private]",
        "2025-03-04 09:15:02.442 I MCP open_url x\\u{1B}[2K\\u{D}\\u{202E}y",
    };
    EXPECT_EQ(Log::recent(3), expected);
    EXPECT_EQ(echoed, expected);
    EXPECT_FALSE(built);
}

TEST_F(LogTest, TheRingKeepsTheLast2000Lines) {
    const std::string tag = unique("ring");
    for (int i = 0; i <= 2000; ++i) Log::info(fmt::format("{} {}", tag, i));
    const auto lines = Log::recent(5000);
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_TRUE(lines.front().ends_with(tag + " 1")) << lines.front();
    EXPECT_TRUE(lines.back().ends_with(tag + " 2000")) << lines.back();
    EXPECT_EQ(Log::recent(3).size(), 3u);
}

TEST_F(LogTest, TheFileOpensWithTheHeaderThenEarlierLinesThenNewOnes) {
    ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    ASSERT_EQ(Log::defaultDirectory(), dir / "Tolvane");
    EXPECT_TRUE(Log::fileURLs().empty());
    EXPECT_EQ(Log::previousLaunch(), std::nullopt);

    const std::string before = unique("before the file");
    Log::info(before);
    auto header = Log::basicHeader();
    ASSERT_EQ(header.size(), 1u);
    EXPECT_TRUE(std::regex_match(header[0], std::regex(R"(==== Tolvane \d+\.\d+\.\d+ \(\w+\))"))) << header[0];
    header.push_back("owner jane.appleseed@example.com");
    Log::startFile(Log::defaultDirectory(), header);
    const std::string after = unique("after the file");
    Log::error(after);

    const fs::path path = dir / "Tolvane" / "Tolvane.log";
    EXPECT_EQ(Log::fileURLs(), std::vector<fs::path>{path});
    const std::string text = Log::currentLaunch();
    EXPECT_EQ(text, readFile(path));
    const auto lines = splitLines(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], header[0]);
    EXPECT_EQ(lines[1], "owner [email]");
    const auto at = [&](const std::string& part) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(part); });
    };
    ASSERT_NE(at(" I " + before), lines.end());
    ASSERT_NE(at(" E " + after), lines.end());
    EXPECT_LT(at(before), at(after));
    EXPECT_EQ(lines.back().substr(23), " E " + after);
    EXPECT_EQ(Log::previousLaunch(), std::nullopt);
}

TEST_F(LogTest, ALaterStartMakesTheFileBeforeThePreviousLaunch) {
    const std::string first = unique("first launch");
    Log::startFile(dir.path(), {"==== one"});
    Log::info(first);
    Log::startFile(dir.path(), {"==== two"});
    EXPECT_EQ(Log::fileURLs(), (std::vector<fs::path>{dir / "Tolvane.log", dir / "Tolvane.1.log"}));
    const auto previous = Log::previousLaunch();
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->rfind("==== one\n", 0), 0u);
    EXPECT_TRUE(previous->ends_with(first + "\n"));
    EXPECT_EQ(Log::currentLaunch().rfind("==== two\n", 0), 0u);
}

TEST_F(LogTest, WithoutAFileTheLogIsTheRing) {
    Log::startFile(dir.path(), {"==== header"});
    Log::stopFile();
    const std::string line = unique("ring only");
    Log::info(line);
    Log::flush();
    EXPECT_TRUE(Log::fileURLs().empty());
    EXPECT_EQ(Log::previousLaunch(), std::nullopt);
    EXPECT_TRUE(Log::currentLaunch().ends_with(" I " + line));
    EXPECT_EQ(countOf(readFile(dir / "Tolvane.log"), line), 0u);
}

TEST_F(LogTest, AFileThatCannotBeMadeIsOneErrorLine) {
    writeFile(dir / "occupied", "a file where the folder should be");
    Log::startFile(dir / "occupied" / "Logs", {"==== header"});
    EXPECT_TRUE(Log::fileURLs().empty());
    const auto last = Log::recent(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_NE(last[0].find(" E log file: couldn't create the folder"), std::string::npos) << last[0];
}

TEST_F(LogTest, LinesThatCannotReachTheFileStillReachTheRingAndTheFailureIsToldOnce) {
    const fs::path logs = dir / "Logs";
    Log::startFile(logs, {"==== header"});
    Log::flush();
    fs::remove_all(logs);

    const std::string tag = unique("while gone");
    for (int i = 0; i < 3; ++i) Log::info(fmt::format("{} {}", tag, i));
    Log::flush();
    const auto ring = Log::recent(Log::ringCapacity);
    std::string joined;
    for (const auto& l : ring) joined += l + "\n";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(countOf(joined, fmt::format("{} {}", tag, i)), 1u);
    EXPECT_EQ(countOf(joined, " E log file: couldn't write"), 1u);
    EXPECT_FALSE(fs::exists(logs)) << "the folder is not made again behind the user's back";

    fs::create_directories(logs);
    const std::string back = unique("back again");
    Log::info(back);
    const auto lines = splitLines(Log::currentLaunch());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "==== header");
    EXPECT_EQ(lines[1].rfind("… 3 lines of this launch could not be written here (couldn't write “", 0), 0u)
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" I " + back));
}

TEST_F(LogTest, LinesFromManyThreadsAllReachTheFileOnce) {
    Log::startFile(dir.path(), {"==== header"});
    const std::string tag = unique("threaded");
    std::vector<tolvane::testing::EndingThread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) Log::info(fmt::format("{} {}-{}", tag, t, i));
        });
    for (auto& thread : threads) thread.join();
    Log::flush();

    std::set<std::string> seen;
    for (const auto& line : splitLines(readFile(dir / "Tolvane.log"))) {
        if (line.find(tag) != std::string::npos) {
            EXPECT_TRUE(seen.insert(line.substr(23)).second) << line;
        }
    }
    EXPECT_EQ(seen.size(), 1200u);
}
