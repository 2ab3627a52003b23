// Every file the programs keep and read back goes through one reader: what
// is no file of its kind in its place (a FIFO, a link to /dev/zero, 50 MiB,
// a folder, a file this user may not read) is refused at once, with a
// sentence naming the file, by the reader and by each of its users.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BrokenFiles.h"
#include "Deadlines.h"
#include "LoggedErrors.h"
#include "RpPairingStore.h"
#include "TestSupport.h"
#include "analytics/Analytics.h"
#include "build/BuildCache.h"
#include "flows/FlowParser.h"
#include "foundation/StoredFile.h"
#include "foundation/UserDefaults.h"
#include "logging/LogFile.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPToolList.h"
#include "platform/LoginItem.h"
#include "simulator/SlimUndoRecords.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

namespace fs = std::filesystem;

TEST(StoredFile, AFileOfItsKindIsReadWholeAndWhatIsMissingIsNoRefusal) {
    TempDir dir;
    const auto file = dir / "record.json";
    EXPECT_EQ(StoredFile::read(file, 64).state, StoredFile::State::missing);
    writeFile(file, "{\"a\":1}");
    const auto read = StoredFile::read(file, 7);
    EXPECT_EQ(read.state, StoredFile::State::read);
    EXPECT_EQ(read.bytes, "{\"a\":1}");
    EXPECT_EQ(read.sentence(file), "");
    // One byte over its kind's bound is refused; so is a file whose size
    // the system gives as 0 but that reads on past the bound.
    EXPECT_EQ(StoredFile::read(file, 6).state, StoredFile::State::refused);
    const auto endless = StoredFile::read("/proc/self/status", 16);
    EXPECT_EQ(endless.state, StoredFile::State::refused);
    EXPECT_EQ(endless.refusal, "is larger than a file of its kind can be (more than 16 bytes)");
    // Where the newest part is what is shown, a file past the bound gives
    // its last bytes (a log, from a line start), and one the system sizes
    // as 0 stops at the bound.
    writeFile(file, "first\nsecond\nthird\n");
    EXPECT_EQ(StoredFile::tail(dir / "none", 64).state, StoredFile::State::missing);
    const auto whole = StoredFile::tail(file, 19);
    EXPECT_EQ(whole.bytes, "first\nsecond\nthird\n");
    EXPECT_FALSE(whole.cut);
    const auto end = StoredFile::tail(file, 8);
    EXPECT_EQ(end.state, StoredFile::State::read);
    EXPECT_EQ(end.bytes, "d\nthird\n");
    EXPECT_TRUE(end.cut);
    EXPECT_EQ(LogFile::shown(file, 8).bytes, "third\n");
    EXPECT_EQ(LogFile::shown(file, 19).bytes, "first\nsecond\nthird\n");
    EXPECT_EQ(StoredFile::tail("/proc/self/status", 16).bytes.size(), 16u);
    // A scan hands the file over in pieces, in order, and holds none of it;
    // it is bounded as a read is.
    std::string large;
    for (int i = 0; large.size() < 300'000; ++i) large += std::to_string(i) + ",";
    writeFile(file, large);
    std::string pieces;
    int count = 0;
    const auto take = [&](std::string_view piece) {
        pieces += piece;
        ++count;
    };
    const auto scanned = StoredFile::scan(file, large.size(), take);
    EXPECT_EQ(scanned.state, StoredFile::State::read);
    EXPECT_EQ(scanned.bytes, "");
    EXPECT_EQ(pieces, large);
    EXPECT_GT(count, 1);
    pieces.clear();
    EXPECT_EQ(StoredFile::scan(file, large.size() - 1, take).state, StoredFile::State::refused);
    EXPECT_EQ(pieces, "");
    EXPECT_EQ(StoredFile::scan("/proc/self/status", 16, take).refusal,
              "is larger than a file of its kind can be (more than 16 bytes)");
}

TEST(StoredFile, WhatIsNoFileOfItsKindIsRefusedNamingItAndWhatToDo) {
    TempDir dir;
    const auto file = dir / "record.json";
    const std::vector<std::string> said = {
        file.string() + " is a FIFO, not a regular file: remove it, or put a regular file in its place.",
        file.string() + " is a symbolic link: remove the link and put the file itself there.",
        file.string() + " is larger than a file of its kind can be (52428800 bytes, more than 4 MiB): move it "
                        "away, or put a file of its kind in its place.",
        file.string() + " is a folder, not a regular file: remove it, or put a regular file in its place.",
        file.string() + " can't be opened (Permission denied): let this user read it (chmod u+rw, or chown it to "
                        "this user as root).",
    };
    ASSERT_EQ(brokenFiles().size(), said.size());
    for (std::size_t i = 0; i < said.size(); ++i) {
        const auto& broken = brokenFiles()[i];
        SCOPED_TRACE(broken.what);
        broken.plant(file);
        const DeniedAsRoot denied;
        const auto read = StoredFile::read(file, StoredFile::settingsLimit);
        EXPECT_EQ(read.state, StoredFile::State::refused);
        EXPECT_EQ(read.bytes, "");
        EXPECT_EQ(read.sentence(file), said[i]);
        EXPECT_EQ(read.error != 0, broken.unreadable);
        // A scan refuses it the same, with nothing of it taken.
        bool taken = false;
        const auto scanned = StoredFile::scan(file, StoredFile::settingsLimit, [&](std::string_view) { taken = true; });
        EXPECT_EQ(scanned.sentence(file), said[i]);
        EXPECT_FALSE(taken);
        // A tail read refuses the same, but for the size.
        const auto tail = StoredFile::tail(file, 1 << 20);
        if (broken.what == "50 MiB") {
            EXPECT_EQ(tail.bytes, std::string(1 << 20, '\0'));
            EXPECT_TRUE(tail.cut);
        } else {
            EXPECT_EQ(tail.sentence(file), said[i]);
        }
    }
}

// Each reader of a stored file of ours, over each broken file: nothing
// taken from it, and the refusal names the file. A new kind of stored file
// joins the list with its reader.
TEST(StoredFile, EveryReaderRefusesWhatIsNoFileOfItsKindByName) {
    TempDir dir;
    struct Reader {
        const char* what;
        fs::path file;
        // What the reader says of it; empty when it took nothing, else its words.
        std::function<std::string(const fs::path&)> said;
        // A reader of the newest part, as a log is shown: of the large file
        // it says how much it took, no more than its bound.
        std::string ofTheLargeOne = {};
    };
    const auto endpoint = dir / "support" / "mcp.json";
    const std::vector<Reader> readers = {
        {"the settings", dir / "config" / "defaults.json",
         [](const fs::path& file) {
             const auto defaults = UserDefaults::file(file);
             return defaults->keys().empty() ? defaults->fileTrouble().value_or("(nothing said)") : "(taken)";
         }},
        {"the endpoint", endpoint,
         [](const fs::path& file) {
             std::string refusal;
             return MCPEndpointFile::read(file, &refusal) ? "(taken)" : refusal;
         }},
        {"the tool list", MCPToolList::url(endpoint),
         [&](const fs::path&) {
             std::string refusal;
             return MCPToolList::read(endpoint, &refusal) ? "(taken)" : refusal;
         }},
        {"the analytics events kept for the next launch", dir / "support" / "analytics-pending.json",
         [](const fs::path& file) {
             LoggedInfo logged;
             const auto analytics = Analytics::create(UserDefaults::inMemory(), file, {}, [] { return Analytics::Date(); });
             analytics->start({"http://127.0.0.1:9/events", "test", "1", "1", "1", "x86_64"}, false);
             std::string said;
             for (const auto& line : logged.lines()) said += line;
             // Told, and left where it is.
             return fs::exists(fs::symlink_status(file)) ? said : "(removed)";
         }},
        {"a flow", dir / "flows" / "login.yaml",
         [](const fs::path& file) {
             const auto result = FlowParser::read(file);
             if (result.flow || result.problems.size() != 1) return std::string("(taken)");
             return result.problems[0].place + ": " + result.problems[0].message;
         }},
        {"a slim start's undo record", dir / "slim-simulators" / "1234-5678.json",
         [](const fs::path& file) {
             LoggedInfo logged;
             if (!SlimUndoRecords::read(file).empty()) return std::string("(taken)");
             std::string said;
             for (const auto& line : logged.lines()) said += line;
             return said;
         }},
        {"a device's remote-pairing identity", dir / "RemotePairing" / "ABC-DEF.rppairing",
         [&](const fs::path&) {
             const ScopedEnv folder("TOLVANE_RP_DIR", (dir / "RemotePairing").string());
             std::string refusal;
             return bridge::rpTunnel::load(DeviceIdentifier("abc-def"), &refusal) ? "(taken)" : refusal;
         }},
        {"the autostart entry", dir / "autostart" / "com.vantorel.tolvane.desktop",
         [](const fs::path& file) {
             std::string refusal;
             return LoginItem(file, "/opt/tolvane/bin/Tolvane").status(&refusal) == LoginItem::Status::notRegistered
                        ? refusal
                        : "(taken)";
         }},
        {"a build cache entry's info.plist", dir / "DerivedData" / "App-abc" / "info.plist",
         [&](const fs::path&) {
             LoggedInfo logged;
             const auto entries = BuildCache(dir / "DerivedData").entries();
             if (entries.size() != 1 || entries[0].project) return std::string("(taken)");
             std::string said;
             for (const auto& line : logged.lines()) said += line;
             return said;
         }},
        {"a log file, shown", dir / "logs" / "Tolvane.1.log",
         [](const fs::path& file) {
             const auto shown = LogFile::shown(file);
             if (shown.state == StoredFile::State::read)
                 return "(the newest " + std::to_string(shown.bytes.size() >> 20) + " MiB)";
             return shown.sentence(file);
         },
         "(the newest 20 MiB)"},
    };
    for (const auto& reader : readers) {
        fs::create_directories(reader.file.parent_path());
        for (const auto& broken : brokenFiles()) {
            SCOPED_TRACE(std::string(reader.what) + ", " + broken.what);
            broken.plant(reader.file);
            std::string said;
            // A reader that waits on what is there fails at once, not at
            // the suite's limit.
            EndingThread reading([&] {
                const DeniedAsRoot denied;
                said = reader.said(reader.file);
            });
            reading.join(std::string(reader.what) + " reading " + broken.what, std::chrono::seconds(10));
            if (!reader.ofTheLargeOne.empty() && broken.what == "50 MiB")
                EXPECT_EQ(said, reader.ofTheLargeOne);
            else
                EXPECT_NE(said.find(reader.file.string()), std::string::npos) << said;
            // One the system refuses may be a good file: nobody moves it.
            if (broken.unreadable) {
                EXPECT_TRUE(fs::exists(fs::symlink_status(reader.file)));
            }
            for (const auto& entry : fs::directory_iterator(reader.file.parent_path()))
                fs::remove_all(entry.path());
        }
    }
}

}  // namespace
