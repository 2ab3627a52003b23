#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/SlimUndoRecords.h"
#include "support/SampleUdids.h"

using namespace tolvane;
using tolvane::testing::modeOf;
using tolvane::testing::pairedPhoneSimulatorUdid;
using tolvane::testing::pairedWatchSimulatorUdid;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

namespace {

// The info lines the log receives while it lives.
class LoggedInfo {
public:
    LoggedInfo() {
        Log::setEcho([this](const std::string& line) {
            if (auto at = line.find(" I "); at != std::string::npos) {
                std::lock_guard guard(mutex_);
                lines_.push_back(line.substr(at + 3));
            }
        });
    }
    ~LoggedInfo() { Log::setEcho({}); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(SlimUndoRecords, WriteThenReadAndEmptyDeletes) {
    TempDir dir;
    const auto folder = dir / "Tolvane" / "slim-simulators";
    const auto file = folder / "1234-5678.json";
    const SlimUndoRecord record{
        {pairedPhoneSimulatorUdid, {{{"com.apple.a", true}, {"com.apple.b", false}}, {"com.apple.c", "com.apple.d"}}},
        {pairedWatchSimulatorUdid, {{}, {"com.apple.e"}}},
    };
    SlimUndoRecords::write(record, file);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file) & 077, 0u);
    EXPECT_EQ(SlimUndoRecords::read(file), record);
    // Compact JSON with the two keys of each entry.
    const auto text = readFile(file);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"absent\":[\"com.apple.e\"]"), std::string::npos);

    SlimUndoRecords::write({}, file);
    EXPECT_FALSE(std::filesystem::exists(file));
    SlimUndoRecords::write({}, file);  // nothing to delete: no failure
    EXPECT_TRUE(SlimUndoRecords::read(file).empty());
    writeFile(file, "{}");
    EXPECT_TRUE(SlimUndoRecords::read(file).empty());
    EXPECT_TRUE(std::filesystem::exists(file));  // an empty object is a readable record
}

TEST(SlimUndoRecords, UnreadableRecordsAreMovedAsideAndLogged) {
    TempDir dir;
    const auto file = dir / "1234-5678.json";
    const auto aside = dir / "1234-5678.json.unreadable";
    const std::string damaged[] = {
        "not json",
        "[]",
        "{\"" + pairedPhoneSimulatorUdid + "\":{\"previous\":{}}}",                              // no "absent"
        "{\"" + pairedPhoneSimulatorUdid + "\":{\"previous\":{\"a\":1},\"absent\":[]}}",         // not a boolean
        "{\"../../x\":{\"previous\":{},\"absent\":[]}}",                       // not a UDID
    };
    for (const auto& contents : damaged) {
        SCOPED_TRACE(contents);
        LoggedInfo logged;
        writeFile(aside, "older aside copy");
        writeFile(file, contents);
        EXPECT_TRUE(SlimUndoRecords::read(file).empty());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(readFile(aside), contents);  // the older copy is replaced
        const auto lines = logged.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("slim: moved an unreadable record aside (1234-5678.json.unreadable): ", 0), 0u)
            << lines[0];
    }
}

TEST(SlimUndoRecords, TheFolderIsPrivateToTheUser) {
    TempDir dir;
    const auto open = dir / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    EXPECT_FALSE(SlimUndoRecords::isPrivateFolder(open));
    SlimUndoRecords::preparePrivateFolder(open);
    EXPECT_EQ(modeOf(open), 0700u);
    EXPECT_TRUE(SlimUndoRecords::isPrivateFolder(open));

    // A link in the folder's place, even to a private folder, is refused.
    const auto link = dir / "link";
    std::filesystem::create_directory_symlink(open, link);
    EXPECT_FALSE(SlimUndoRecords::isPrivateFolder(link));
    EXPECT_THROW(SlimUndoRecords::preparePrivateFolder(link), TolvaneError);
    EXPECT_THROW(SlimUndoRecords::write({{pairedPhoneSimulatorUdid, {}}}, link / "1-2.json"), TolvaneError);
    EXPECT_FALSE(std::filesystem::exists(open / "1-2.json"));
    EXPECT_FALSE(SlimUndoRecords::isPrivateFolder(dir / "missing"));
    EXPECT_EQ(SlimUndoRecords::defaultFolder().filename(), "slim-simulators");
}

TEST(SlimProcess, FileNamesAndLiveness) {
    struct Row {
        const char* name;
        std::optional<SlimProcess> process;
    };
    const Row rows[] = {
        {"1234-1700000000000000.json", SlimProcess{1234, 1700000000000000}},
        {"1234-0.json", SlimProcess{1234, 0}},
        {"-1234--5-.json", SlimProcess{1234, 5}},  // empty pieces are dropped
        {"1234.json", std::nullopt},
        {"1-2-3.json", std::nullopt},
        {"99999999999-1.json", std::nullopt},  // beyond 32 bits
        {"12a-1.json", std::nullopt},
        {"1234-5.json.json", SlimProcess{1234, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SlimProcess::fromFileName(row.name), row.process);
    }
    EXPECT_EQ((SlimProcess{12, 34}).fileName(), "12-34.json");

    const auto self = SlimProcess::current();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_GT(self.started, 0);
    EXPECT_TRUE(self.isAlive());
    EXPECT_FALSE((SlimProcess{self.pid, self.started + 1}).isAlive());  // same pid, another start

    TempDir dir;
    tolvane::testing::ChildProcess child("/bin/true", {"true"}, dir.path());
    const pid_t pid = child.pid();
    ASSERT_TRUE(child.waitForEnd().has_value());
    EXPECT_FALSE(SlimProcess::startTime(pid).has_value());
    EXPECT_FALSE((SlimProcess{pid, 1}).isAlive());
}
