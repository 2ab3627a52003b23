/*
 * Checks the JSON records of what was set before in a simulator, and the process identities that
 * name their files. A record maps each simulator's UDID to earlier true or false values and to
 * names that were absent, and writing an empty record removes its file. A process identity is a
 * pid with its start and, in the longer form, the boot it runs in. It can be turned into a file
 * name and back, so whether a record's process still runs can be told from the name alone. The
 * tests use temporary folders, a child process that has ended and a made-up proc folder whose
 * clock and boot can be changed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "ChildProcess.h"
#include "FakeProcFolder.h"
#include "LoggedErrors.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "platform/ProcessList.h"
#include "simulator/SlimUndoRecords.h"
#include "support/SampleUdids.h"

using namespace tolvane;
using tolvane::testing::modeOf;
using tolvane::testing::pairedPhoneSimulatorUdid;
using tolvane::testing::pairedWatchSimulatorUdid;
using tolvane::testing::readFile;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;
using tolvane::testing::LoggedInfo;

TEST(SlimUndoRecords, WriteThenReadAndEmptyDeletes) {
    TempDir dir;
    const auto folder = dir / "Tolvane" / "slim-simulators";
    const auto file = folder / "1234-5678.json";
    // The second entry has no earlier values, only an absent name, so both halves of an entry are
    // written and read, one of them also when empty.
    const SlimUndoRecord record{
        {pairedPhoneSimulatorUdid, {{{"com.apple.a", true}, {"com.apple.b", false}}, {"com.apple.c", "com.apple.d"}}},
        {pairedWatchSimulatorUdid, {{}, {"com.apple.e"}}},
    };
    // Neither of the two folders exists yet: writing creates them, with the last one closed to
    // others.
    SlimUndoRecords::write(record, file);
    EXPECT_EQ(modeOf(folder), 0700u);
    // The mask 077 covers the bits of group and others. The owner's own bits are left open here.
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
    // One contents for each way to be unreadable: not JSON, not an object, a missing key, a value
    // of the wrong type and a key that isn't a UDID. Reading gives an empty record for them and
    // doesn't throw.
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
        // An older copy already has the name that the damaged file is to be moved to, so the move
        // has to replace it.
        writeFile(aside, "older aside copy");
        writeFile(file, contents);
        EXPECT_TRUE(SlimUndoRecords::read(file).empty());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(readFile(aside), contents);  // the older copy is replaced
        const auto lines = logged.lines();
        ASSERT_EQ(lines.size(), 1u);
        // Position 0 with a search from 0 means that the line starts with this text. The reason
        // that follows it differs from case to case and isn't compared.
        EXPECT_EQ(lines[0].rfind("slim: moved an unreadable record aside (1234-5678.json.unreadable): ", 0), 0u)
            << lines[0];
    }
}

TEST(SlimUndoRecords, TheFolderIsPrivateToTheUser) {
    TempDir dir;
    const auto open = dir / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    // The question alone changes nothing: it is preparePrivateFolder that takes the mode from 0755
    // to 0700.
    EXPECT_FALSE(SlimUndoRecords::isPrivateFolder(open));
    SlimUndoRecords::preparePrivateFolder(open);
    EXPECT_EQ(modeOf(open), 0700u);
    EXPECT_TRUE(SlimUndoRecords::isPrivateFolder(open));

    // A link in the folder's place, even to a private folder, is refused.
    const auto link = dir / "link";
    std::filesystem::create_directory_symlink(open, link);
    EXPECT_FALSE(SlimUndoRecords::isPrivateFolder(link));
    EXPECT_THROW(SlimUndoRecords::preparePrivateFolder(link), TolvaneError);
    // Writing makes the same check before it creates anything, so nothing ends up in the folder
    // behind the link.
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
    // The name without .json is split at dashes into pid, start and, if there is a third piece,
    // the boot. The boot has to be exactly 32 lowercase hex digits: capitals, 31 or 33 digits, or
    // a UUID with its dashes give no process.
    const Row rows[] = {
        {"1234-1700000000000000.json", SlimProcess{1234, 1700000000000000}},
        {"1234-0.json", SlimProcess{1234, 0}},
        {"-1234--5-.json", SlimProcess{1234, 5}},  // empty pieces are dropped
        {"1234.json", std::nullopt},
        {"1-2-3.json", std::nullopt},
        {"99999999999-1.json", std::nullopt},  // beyond 32 bits
        {"12a-1.json", std::nullopt},
        {"1234-5.json.json", SlimProcess{1234, 5}},
        // With the boot the process runs in.
        {"1234-5-6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2b.json", SlimProcess{1234, 5, "6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2b"}},
        {"1234-5-6B1D3C0E2F4A4E5B9C8D7A6F5E4D3C2B.json", std::nullopt},
        {"1234-5-6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2.json", std::nullopt},
        {"1234-5-6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2bb.json", std::nullopt},
        {"1234-5-6b1d3c0e-2f4a-4e5b-9c8d-7a6f5e4d3c2b.json", std::nullopt},
        {"1234-5-6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2b-1.json", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SlimProcess::fromFileName(row.name), row.process);
    }
    EXPECT_EQ((SlimProcess{12, 34}).fileName(), "12-34.json");
    EXPECT_EQ((SlimProcess{12, 34, "6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2b"}).fileName(),
              "12-34-6b1d3c0e2f4a4e5b9c8d7a6f5e4d3c2b.json");

    const auto self = SlimProcess::current();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_GT(self.started, 0);
    // The kernel writes the boot ID with dashes and a line end. Both are taken out, since a dash
    // separates the pieces of a file name.
    std::string boot = readFile("/proc/sys/kernel/random/boot_id");
    std::erase(boot, '-');
    std::erase(boot, '\n');
    EXPECT_EQ(self.boot, boot);
    EXPECT_EQ(SlimProcess::fromFileName(self.fileName()), self);
    EXPECT_TRUE(self.isAlive());
    EXPECT_FALSE((SlimProcess{self.pid, self.started + 1, self.boot}).isAlive());  // same pid, another start
    EXPECT_FALSE((SlimProcess{self.pid, self.started, std::string(32, '0')}).isAlive());  // another boot
    // A record of an older build names the start in microseconds since 1970.
    const auto microseconds = ProcessList::machine().startTime(self.pid);
    ASSERT_TRUE(microseconds);
    EXPECT_TRUE((SlimProcess{self.pid, static_cast<std::int64_t>(*microseconds)}).isAlive());
    EXPECT_FALSE((SlimProcess{self.pid, static_cast<std::int64_t>(*microseconds) + 1}).isAlive());
    // The start of the longer form isn't in microseconds since 1970, so without its boot it
    // doesn't match.
    EXPECT_FALSE((SlimProcess{self.pid, self.started}).isAlive());

    TempDir dir;
    tolvane::testing::ChildProcess child("/bin/true", {"true"}, dir.path());
    const pid_t pid = child.pid();
    // The child has to have ended before its pid is asked about.
    ASSERT_TRUE(child.waitForEnd().has_value());
    EXPECT_FALSE(SlimProcess::running(pid).has_value());
    EXPECT_FALSE((SlimProcess{pid, 1}).isAlive());
    EXPECT_FALSE((SlimProcess{pid, 1, self.boot}).isAlive());
}

// A process is the same run across a step of the wall clock (which moves the
// kernel's boot time), and another one in another boot.
TEST(SlimProcess, AProcessStaysAliveWhenTheWallClockIsStepped) {
    tolvane::testing::FakeProcFolder proc;
    // The start is given in clock ticks since boot, which a change of the wall clock doesn't
    // touch.
    proc.setProcess(::getpid(), 123'456);
    const auto processes = proc.processes();
    const auto self = SlimProcess::current(processes);
    // Parsed from the file name, as when a record is found on disk, and checked next to the
    // original throughout.
    const auto named = SlimProcess::fromFileName(self.fileName());
    ASSERT_TRUE(named);
    EXPECT_TRUE(self.isAlive(processes));

    // A start worked out from the boot time and the ticks would now be 3600 seconds off and no
    // longer match.
    proc.setBootTime(1'700'000'000 - 3600);  // the clock was stepped back an hour
    EXPECT_TRUE(self.isAlive(processes));
    EXPECT_TRUE(named->isAlive(processes));
    proc.setBootTime(1'700'000'000 + 86'400);
    EXPECT_TRUE(named->isAlive(processes));

    proc.setBootID("0e9f8a7b-6c5d-4e3f-8a1b-2c3d4e5f6a7b");  // rebooted: same id and ticks, another process
    EXPECT_FALSE(named->isAlive(processes));
    // An identity taken now carries the new boot ID, so the same pid and ticks count as alive
    // again.
    EXPECT_TRUE(SlimProcess::current(processes).isAlive(processes));

    // A process that ended and is not reaped yet runs no more.
    proc.setProcess(::getpid(), 123'456, 'Z');
    EXPECT_FALSE(SlimProcess::running(::getpid(), processes));
    EXPECT_FALSE(SlimProcess::current(processes).isAlive(processes));
}
