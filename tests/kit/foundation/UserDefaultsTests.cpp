#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BrokenFiles.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"
#include "Deadlines.h"

using namespace tolvane;
using nlohmann::json;
using tolvane::testing::DeniedAsRoot;
using tolvane::testing::modeOf;
using tolvane::testing::readFile;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::writeFile;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> folderListing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The standard error a file on the same full disk, as a program's log is,
// for as long as it lives: what is written there fails as the disk is full.
class StandardErrorOnAFullDisk {
public:
    explicit StandardErrorOnAFullDisk(const fs::path& folder) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        writeFile(folder / "stderr", "longer than the disk lets a file grow\n");
        const int log = ::open((folder / "stderr").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (saved_ < 0 || log < 0) {
            ADD_FAILURE() << "no standard error to put on the disk";
            return;
        }
        ::dup2(log, STDERR_FILENO);
        ::close(log);
    }
    ~StandardErrorOnAFullDisk() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorOnAFullDisk(const StandardErrorOnAFullDisk&) = delete;
    StandardErrorOnAFullDisk& operator=(const StandardErrorOnAFullDisk&) = delete;

private:
    int saved_ = -1;
    tolvane::testing::ScopedFullDisk full_;
};

}  // namespace

TEST(UserDefaults, ValuesSurviveInTheFileWithOwnerOnlyMode) {
    TempDir dir;
    const fs::path path = dir.path() / "Tolvane" / "defaults.json";  // the folder doesn't exist yet
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 0x7f, 0x80, 0xfe, 0xff};
    {
        auto defaults = UserDefaults::file(path);
        defaults->set("flag", true);
        defaults->set("count", 42);
        defaults->set("ratio", 0.25);
        defaults->set("name", "Lab’s iPhone / 2");
        defaults->set("hidden", json::array({"A", "B"}));
        defaults->set("colors", json{{"UDID-1", "blue"}});
        defaults->setData("blob", bytes);
        defaults->set("gone", "soon");
        defaults->set("gone", nullptr);  // storing nothing removes the key
    }

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(folderListing(path.parent_path()), std::vector<std::string>{"defaults.json"});  // no temporary left
    const json onDisk = json::parse(readFile(path));
    EXPECT_EQ(onDisk["name"], "Lab’s iPhone / 2");
    EXPECT_EQ(onDisk["blob"], "AAECf4D+/w==");  // bytes are kept as base64 text

    auto reopened = UserDefaults::file(path);
    EXPECT_EQ(reopened->boolean("flag"), true);
    EXPECT_EQ(reopened->integer("count"), 42);
    EXPECT_EQ(reopened->number("count"), 42.0);
    EXPECT_EQ(reopened->number("ratio"), 0.25);
    EXPECT_EQ(reopened->string("name"), "Lab’s iPhone / 2");
    EXPECT_EQ(reopened->stringArray("hidden"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(reopened->stringMap("colors"), (std::map<std::string, std::string>{{"UDID-1", "blue"}}));
    EXPECT_EQ(reopened->data("blob"), bytes);
    EXPECT_FALSE(reopened->contains("gone"));
    EXPECT_EQ(reopened->keys(), (std::vector<std::string>{"blob", "colors", "count", "flag", "hidden", "name", "ratio"}));

    // Mistyped values read as nothing.
    EXPECT_EQ(reopened->boolean("count"), std::nullopt);
    EXPECT_EQ(reopened->integer("name"), std::nullopt);
    EXPECT_EQ(reopened->string("flag"), std::nullopt);
    EXPECT_EQ(reopened->stringArray("colors"), std::nullopt);
    EXPECT_EQ(reopened->data("name"), std::nullopt);  // not base64
    EXPECT_EQ(reopened->object("missing"), std::nullopt);

    reopened->removeAll();
    EXPECT_TRUE(UserDefaults::file(path)->keys().empty());
}

TEST(UserDefaults, TwoStoresOnOnePathKeepEachOthersChanges) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    auto first = UserDefaults::file(path);
    auto second = UserDefaults::file(path);

    first->set("a", 1);
    second->set("b", 2);  // must not drop "a", which this store never read
    EXPECT_EQ(first->integer("b"), 2);  // each store sees what the other wrote
    EXPECT_EQ(second->integer("a"), 1);

    first->remove("a");
    EXPECT_FALSE(second->contains("a"));
    EXPECT_EQ(UserDefaults::file(path)->keys(), std::vector<std::string>{"b"});

    // Many writers at once, through both stores: every key lands.
    std::vector<tolvane::testing::EndingThread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            auto& store = t % 2 ? first : second;
            for (int i = 0; i < 10; ++i) store->set("k" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    }
    for (auto& w : writers) w.join();
    auto check = UserDefaults::file(path);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(check->integer("k" + std::to_string(t) + "-" + std::to_string(i)), i);
    EXPECT_EQ(folderListing(dir.path()), std::vector<std::string>{"defaults.json"});
}

// A full disk, played by a limit on the size of the files this process
// writes: changes that can't be saved stay in the store, over what another
// store writes meanwhile and over every reload, and reach the file with the
// next save that succeeds; until then the store tells why they aren't there.
TEST(UserDefaults, ChangesThatCouldNotBeSavedAreWrittenWithTheNextSaveThatSucceeds) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    auto store = UserDefaults::file(path);
    store->set("seed", 1);
    // Where the change was made is told once, naming the file and why,
    // never the temporary file's name.
    std::vector<std::string> told;
    store->setOnSaveFailure([&](const std::string& sentence) { told.push_back(sentence); });
    const std::string sentence = "Tolvane couldn't save a change of its settings in " + path.string() + " (" +
                                 std::strerror(EFBIG) +
                                 "): the change holds while Tolvane runs, and is saved with the next change once "
                                 "it can be.";

    {
        tolvane::testing::ScopedFullDisk full;
        store->set("agentSimulators", json{{"SIM-1", "2026-12-31"}});
        store->set("other", 2);
        store->remove("seed");
    }
    EXPECT_EQ(told, std::vector<std::string>{sentence});
    EXPECT_EQ(store->unsavedBecause("agentSimulators"), std::strerror(EFBIG));
    EXPECT_EQ(store->unsavedBecause("seed"), std::strerror(EFBIG)) << "a removal not saved either";
    EXPECT_FALSE(store->unsavedBecause("untouched"));
    EXPECT_EQ(UserDefaults::file(path)->integer("seed"), 1) << "nothing reached the file";
    EXPECT_EQ(store->object("agentSimulators"), (json{{"SIM-1", "2026-12-31"}}));
    EXPECT_FALSE(store->contains("seed"));

    UserDefaults::file(path)->set("elsewhere", 4);  // the file changes under the store
    EXPECT_EQ(store->integer("other"), 2);
    store->set("third", 3);
    EXPECT_FALSE(store->unsavedBecause("agentSimulators"));
    {
        tolvane::testing::ScopedFullDisk full;
        store->set("fourth", 4);
    }
    EXPECT_EQ(told, (std::vector<std::string>{sentence, sentence})) << "told again after a save that succeeded";
    store->set("fourth", 4.5);

    const auto reread = UserDefaults::file(path);
    EXPECT_EQ(reread->object("agentSimulators"), (json{{"SIM-1", "2026-12-31"}}));
    EXPECT_EQ(reread->integer("other"), 2);
    EXPECT_EQ(reread->integer("third"), 3);
    EXPECT_EQ(reread->integer("elsewhere"), 4);
    EXPECT_FALSE(reread->contains("seed"));
}

// A change that couldn't be saved before anyone listened (as the app
// starts, before its console or window) is told to the first listener as
// it comes, once; a store whose changes were all saved tells it nothing.
TEST(UserDefaults, AChangeNotSavedBeforeAnyoneListenedIsToldToTheFirstListener) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    auto store = UserDefaults::file(path);
    store->set("seed", 1);
    std::vector<std::string> told;
    store->setOnSaveFailure([&](const std::string& sentence) { told.push_back(sentence); });
    EXPECT_TRUE(told.empty()) << "every change was saved";
    store->setOnSaveFailure({});
    {
        tolvane::testing::ScopedFullDisk full;
        store->set("other", 2);
    }
    store->setOnSaveFailure([&](const std::string& sentence) { told.push_back(sentence); });
    EXPECT_EQ(told, std::vector<std::string>{"Tolvane couldn't save a change of its settings in " + path.string() +
                                             " (" + std::strerror(EFBIG) +
                                             "): the change holds while Tolvane runs, and is saved with the next "
                                             "change once it can be."});
    store->setOnSaveFailure([&](const std::string& sentence) { told.push_back(sentence); });
    {
        tolvane::testing::ScopedFullDisk full;
        store->set("third", 3);
    }
    EXPECT_EQ(told.size(), 1u) << "told once";
}

// The standard error may be a file on the same full disk, as a program's log
// is: the diagnostic that can't be written there costs nothing but itself,
// and the failed save is told as ever.
TEST(UserDefaults, AFullDiskUnderTheStandardErrorToo) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    auto store = UserDefaults::file(path);
    store->set("seed", 1);
    std::vector<std::string> told;
    store->setOnSaveFailure([&](const std::string& sentence) { told.push_back(sentence); });
    {
        const StandardErrorOnAFullDisk full(dir.path());
        EXPECT_NO_THROW(store->set("agentSimulators", json{{"SIM-1", "2026-12-31"}}));
    }
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(store->unsavedBecause("agentSimulators"), std::strerror(EFBIG));
    store->set("other", 2);
    EXPECT_EQ(UserDefaults::file(path)->object("agentSimulators"), (json{{"SIM-1", "2026-12-31"}}));

    // A damaged file read then: it is set aside and what it still holds is
    // kept in the store, though neither the word of it nor the new file can
    // be written; the next save that can be made writes what was kept.
    const fs::path damaged = dir.path() / "damaged" / "defaults.json";
    fs::create_directories(damaged.parent_path());
    const std::string cut = R"({"mcpPort": 47900, "recordingFormat": "mp4", "windowFr)";
    writeFile(damaged, cut);
    std::shared_ptr<UserDefaults> loaded;
    {
        const StandardErrorOnAFullDisk full(dir.path());
        EXPECT_NO_THROW(loaded = UserDefaults::file(damaged));
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->keys(), (std::vector<std::string>{"mcpPort", "recordingFormat"}));
    EXPECT_EQ(loaded->integer("mcpPort"), 47900);
    EXPECT_EQ(readFile(damaged.parent_path() / "defaults.json.corrupt"), cut);
    EXPECT_EQ(loaded->unsavedBecause("mcpPort"), std::strerror(EFBIG));
    loaded->set("liveStream", true);
    EXPECT_EQ(json::parse(readFile(damaged)), (json{{"mcpPort", 47900}, {"recordingFormat", "mp4"}, {"liveStream", true}}));
}

TEST(UserDefaults, AReaderOfTheOldFileReadsItWholeWhileANewOneIsWritten) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    auto defaults = UserDefaults::file(path);
    defaults->set("old", std::string(200000, 'o'));
    defaults->set("kept", 1);
    const std::string old = readFile(path);

    // Another program reads the file in two goes, with a write between them.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto readSome = [&](std::size_t limit) {
        std::string got;
        char buffer[4096];
        while (got.size() < limit) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    };
    std::string seen = readSome(old.size() / 2);
    defaults->remove("old");
    defaults->set("new", std::string(300000, 'n'));
    seen += readSome(std::numeric_limits<std::size_t>::max());
    ::close(fd);

    EXPECT_EQ(seen.size(), old.size());
    EXPECT_TRUE(seen == old) << "the opened file changed under its reader";
    EXPECT_EQ(json::parse(readFile(path)), (json{{"kept", 1}, {"new", std::string(300000, 'n')}}));
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideNotOverwritten) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    const std::string tooDeep = "{\"deep\": " + std::string(20'000, '[') + std::string(20'000, ']') + "}";
    for (const std::string& broken : {std::string("{\"truncated\": tr"), std::string("[1, 2, 3]"), tooDeep}) {
        SCOPED_TRACE(broken.substr(0, 20));
        writeFile(path, broken);
        auto defaults = UserDefaults::file(path);
        EXPECT_TRUE(defaults->keys().empty());
        defaults->set("fresh", "start");
        EXPECT_EQ(UserDefaults::file(path)->string("fresh"), "start");
    }
    // The bad files are all still there, none overwrote another.
    EXPECT_EQ(readFile(dir.path() / "defaults.json.corrupt"), "{\"truncated\": tr");
    EXPECT_EQ(readFile(dir.path() / "defaults.json.corrupt.2"), "[1, 2, 3]");
    EXPECT_EQ(readFile(dir.path() / "defaults.json.corrupt.3"), tooDeep);

    // A file that turns bad under a running store is set aside as well.
    auto running = UserDefaults::file(path);
    writeFile(path, "not json at all, longer than before");
    EXPECT_EQ(running->string("fresh"), std::nullopt);
    EXPECT_EQ(readFile(dir.path() / "defaults.json.corrupt.4"), "not json at all, longer than before");
}

// A damaged file still holds every setting before the damage: those are
// kept, in a new file, and the damage is said naming where the old one went.
TEST(UserDefaults, ADamagedFileKeepsTheSettingsItStillHolds) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    const std::string whole = R"({"agentSimulators": {"iPhone 17": "2027-01-01"}, "mcpPort": 47900, "recordingFormat": "mp4", "windowFrames": {"main": [1, 2]}})";
    struct Case {
        const char* what;
        std::string text;
        json kept;
    };
    const std::vector<Case> cases = {
        {"cut inside the last member", whole.substr(0, whole.find("[1,") + 3),
         {{"agentSimulators", {{"iPhone 17", "2027-01-01"}}}, {"mcpPort", 47900}, {"recordingFormat", "mp4"}}},
        {"cut inside a nested member", whole.substr(0, whole.find("2027") + 2), json::object()},
        {"cut after a member", whole.substr(0, whole.find(", \"recordingFormat\"")),
         {{"agentSimulators", {{"iPhone 17", "2027-01-01"}}}, {"mcpPort", 47900}}},
        {"bytes after the object", whole + "\x01\x02", json::parse(whole)},
        {"empty", "", json::object()},
        {"random bytes", "\x8f\x13\xff{\"a\":1}", json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        writeFile(path, c.text);
        const auto defaults = UserDefaults::file(path);
        json read = json::object();
        for (const auto& key : defaults->keys()) read[key] = *defaults->object(key);
        EXPECT_EQ(read, c.kept);
        EXPECT_EQ(readFile(dir.path() / "defaults.json.corrupt"), c.text) << "the damaged file is kept whole";
        const auto trouble = defaults->fileTrouble();
        ASSERT_TRUE(trouble);
        EXPECT_NE(trouble->find(path.string() + " is damaged: it is kept as " + path.string() + ".corrupt"),
                  std::string::npos)
            << *trouble;
        EXPECT_NE(trouble->find(c.kept.empty() ? std::string("starts with its default settings")
                                               : std::to_string(c.kept.size()) + " settings it still held are kept"),
                  std::string::npos)
            << *trouble;
        // What was kept is in the file, and a change later starts from it.
        if (!c.kept.empty()) {
            EXPECT_EQ(json::parse(readFile(path)), c.kept);
            defaults->set("fresh", true);
            EXPECT_EQ(UserDefaults::file(path)->keys().size(), c.kept.size() + 1);
        }
    }
}

// A file this user may not read (a run as root made it, or its mode was
// changed) may be a good one: it stays where it is, unwritten, while the
// store runs on what it holds in memory and says how to mend it; once
// mended, the changes meanwhile are saved over what it holds.
TEST(UserDefaults, AFileThisUserMayNotReadIsLeftInPlaceAndUnwritten) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    writeFile(path, R"({"mcpPort": 47900})");
    ::chmod(path.c_str(), 0);
    {
        const DeniedAsRoot denied;
        const auto defaults = UserDefaults::file(path);
        EXPECT_TRUE(defaults->keys().empty());
        const auto trouble = defaults->fileTrouble();
        ASSERT_TRUE(trouble);
        EXPECT_EQ(*trouble, "Tolvane can't read its settings file " + path.string() +
                                " (Permission denied), so it runs on settings kept in memory and saves no change "
                                "there until it can: let this user read and write it (chmod u+rw " +
                                path.string() + ", or chown it to this user as root), and start Tolvane again.");
        defaults->set("liveStream", true);
        EXPECT_EQ(defaults->boolean("liveStream"), true) << "the change holds in memory";
        EXPECT_TRUE(defaults->unsavedBecause("liveStream"));
        EXPECT_EQ(modeOf(path), 0u);
        ::chmod(path.c_str(), 0600);
        defaults->set("idleShutdownMinutes", 5);
        EXPECT_FALSE(defaults->fileTrouble());
        EXPECT_FALSE(defaults->unsavedBecause("liveStream"));
    }
    EXPECT_EQ(json::parse(readFile(path)), (json{{"mcpPort", 47900}, {"liveStream", true}, {"idleShutdownMinutes", 5}}));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "defaults.json") << "nothing moved aside";
}

// Settings another user wrote, or could have, are never read as the
// user's: a file of theirs, one others may change, or one in a folder
// others may change. It stays as it is, unread and never written over,
// and the store says so naming it. A link of the user's to a regular file
// of the user's own (a dotfile manager's) is the user's settings: read, and
// written through, the link kept; a link to anything else is set aside as
// ever, what it leads to untouched.
TEST(UserDefaults, OnlySettingsTheUserAloneCouldHaveWrittenAreRead) {
    const bool root = ::geteuid() == 0;
    const std::string planted = R"({"liveStream": true, "liveStreamToken": "theirs-theirs-theirs-theirs-theirs-1"})";
    struct Case {
        const char* what;
        bool needsRoot;
        // Puts the settings at `file` in `folder`; gives the file a link leads
        // to, when it is one.
        std::function<std::optional<fs::path>(const fs::path& folder, const fs::path& file)> arrange;
        enum { taken, kept, setAside } outcome;
        std::string why;  // in the store's words of a kept file
    };
    const auto planting = [&](unsigned folderMode, unsigned fileMode, bool theirs) {
        return [=, &planted](const fs::path& folder, const fs::path& file) -> std::optional<fs::path> {
            writeFile(file, planted);
            ::chmod(file.c_str(), fileMode);
            if (theirs) {
                EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            }
            ::chmod(folder.c_str(), folderMode);
            return std::nullopt;
        };
    };
    const auto linking = [&](unsigned targetFolderMode, bool theirs) {
        return [=, &planted](const fs::path& folder, const fs::path& file) -> std::optional<fs::path> {
            const auto dotfiles = folder.parent_path() / "dotfiles";
            fs::create_directories(dotfiles / "tolvane");
            const auto target = dotfiles / "tolvane" / "settings.json";
            writeFile(target, planted);
            ::chmod(target.c_str(), 0600);
            if (theirs) {
                EXPECT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            }
            ::chmod((dotfiles / "tolvane").c_str(), targetFolderMode);
            fs::create_symlink("../dotfiles/tolvane/settings.json", file);
            return target;
        };
    };
    const std::vector<Case> cases = {
        {"the user's own, in a folder of the user's alone", false, planting(0700, 0600, false), Case::taken, ""},
        {"the user's own, in a folder anyone may change", false, planting(0777, 0600, false), Case::kept,
         "it is in a folder others may change ("},
        {"the user's own, in a folder its group may change", false, planting(0770, 0600, false), Case::kept,
         ", mode 0770)"},
        {"the user's own, that others may change", false, planting(0700, 0666, false), Case::kept,
         "others may change it (mode 0666)"},
        {"another user's, in the user's folder", true, planting(0700, 0644, true), Case::kept,
         "it belongs to user 65534, not to this user"},
        {"a link to a file of the user's own", false, linking(0700, false), Case::taken, ""},
        {"a link to a file of the user's own in a folder anyone may change", false, linking(0777, false),
         Case::kept, "it is in a folder others may change ("},
        {"a link to another user's file", true, linking(0700, true), Case::setAside, ""},
        {"a link to /dev/null", false,
         [](const fs::path&, const fs::path& file) -> std::optional<fs::path> {
             fs::create_symlink("/dev/null", file);
             return fs::path("/dev/null");
         },
         Case::setAside, ""},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir.path() / "config" / "Tolvane";
        fs::create_directories(folder);
        const fs::path file = folder / "defaults.json";
        const auto target = c.arrange(folder, file);
        const fs::path read = target.value_or(file);
        const std::string was = readFile(read);
        struct stat before{};
        ::stat(read.c_str(), &before);

        const auto defaults = UserDefaults::file(file);
        defaults->set("idleShutdownMinutes", 5);
        if (c.outcome == Case::taken) {
            EXPECT_EQ(defaults->string("liveStreamToken"), "theirs-theirs-theirs-theirs-theirs-1");
            EXPECT_FALSE(defaults->fileTrouble());
            // Written where it was read from: through the link, which stays.
            EXPECT_EQ(json::parse(readFile(read))["idleShutdownMinutes"], 5);
            EXPECT_EQ(fs::is_symlink(file), target.has_value());
            EXPECT_EQ(folderListing(read.parent_path()), std::vector<std::string>{read.filename().string()})
                << "no temporary file left beside it";
            EXPECT_EQ(UserDefaults::file(file)->integer("idleShutdownMinutes"), 5);
            continue;
        }
        EXPECT_EQ(defaults->boolean("liveStream"), std::nullopt) << "nothing of it is read";
        EXPECT_EQ(defaults->string("liveStreamToken"), std::nullopt);
        EXPECT_EQ(defaults->integer("idleShutdownMinutes"), 5) << "the change holds in memory";
        EXPECT_EQ(readFile(read), was) << "what it leads to stays as it was";
        struct stat after{};
        ASSERT_EQ(::stat(read.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_ino, before.st_ino);
        const auto trouble = defaults->fileTrouble();
        ASSERT_TRUE(trouble);
        if (c.outcome == Case::setAside) {
            EXPECT_TRUE(fs::is_symlink(folder / "defaults.json.corrupt")) << "the link is kept aside";
            EXPECT_NE(trouble->find(file.string() + " is a symbolic link"), std::string::npos) << *trouble;
            continue;
        }
        EXPECT_TRUE(trouble->starts_with("Tolvane doesn't take " + file.string() + " as its settings (")) << *trouble;
        EXPECT_NE(trouble->find(c.why), std::string::npos) << *trouble;
        EXPECT_EQ(defaults->unsavedBecause("idleShutdownMinutes"), trouble->substr(trouble->find('(') + 1,
                                                                                   trouble->find("), so") -
                                                                                       trouble->find('(') - 1));
        EXPECT_EQ(folderListing(folder), std::vector<std::string>{"defaults.json"}) << "nothing moved aside";
    }
}

// Settings the user keeps as a link to a file not there yet (a dotfiles
// checkout not made, a drive not mounted) are the user's as they are: the
// store runs on its defaults, says so, and neither moves the link aside nor
// writes a file in its place or where it leads; once the file is there, it
// is what the store reads, the link still leading to it.
TEST(UserDefaults, TheUsersLinkThatLeadsNowhereYetIsKept) {
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "a relative link" : "an absolute link");
        TempDir dir;
        const fs::path folder = dir.path() / "config" / "Tolvane";
        fs::create_directories(folder);
        const fs::path file = folder / "defaults.json";
        const fs::path dotfile = dir.path() / "dotfiles" / "tolvane.json";
        const fs::path leadsTo = relative ? fs::path("../../dotfiles/tolvane.json") : dotfile;
        fs::create_symlink(leadsTo, file);

        const auto defaults = UserDefaults::file(file);
        EXPECT_EQ(defaults->integer("idleShutdownMinutes"), std::nullopt);
        const auto trouble = defaults->fileTrouble();
        ASSERT_TRUE(trouble);
        EXPECT_EQ(*trouble, "Tolvane's settings file " + file.string() + " is a link to " + dotfile.string() +
                                ", which isn't there now, so Tolvane runs on its default settings kept in memory "
                                "and saves no change there; the link is kept, and the settings are read from there "
                                "once the file is back.");
        defaults->set("idleShutdownMinutes", 5);
        EXPECT_EQ(defaults->integer("idleShutdownMinutes"), 5) << "the change holds in memory";
        EXPECT_TRUE(defaults->unsavedBecause("idleShutdownMinutes"));
        EXPECT_EQ(fs::read_symlink(file), leadsTo);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dotfile))) << "nothing made where it leads";
        EXPECT_EQ(folderListing(folder), std::vector<std::string>{"defaults.json"}) << "nothing moved aside";

        fs::create_directories(dotfile.parent_path());
        writeFile(dotfile, R"({"recordingFormat": "mov"})");
        ::chmod(dotfile.c_str(), 0600);
        const auto later = UserDefaults::file(file);
        EXPECT_EQ(later->string("recordingFormat"), "mov");
        EXPECT_FALSE(later->fileTrouble());
        later->set("idleShutdownMinutes", 7);
        EXPECT_EQ(fs::read_symlink(file), leadsTo);
        EXPECT_EQ(json::parse(readFile(dotfile))["idleShutdownMinutes"], 7) << "written through the link";
    }
}

// A socket in the file's place can't even be opened: it is no settings
// file, set aside like a FIFO or a folder, and the store starts afresh.
TEST(UserDefaults, ASocketInTheFilesPlaceIsSetAside) {
    TempDir dir;
    const fs::path path = dir.path() / "defaults.json";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto defaults = UserDefaults::file(path);
    ::close(listener);
    ASSERT_TRUE(defaults->fileTrouble());
    EXPECT_NE(defaults->fileTrouble()->find("it is kept as " + path.string() + ".corrupt"), std::string::npos)
        << *defaults->fileTrouble();
    defaults->set("fresh", true);
    EXPECT_EQ(UserDefaults::file(path)->boolean("fresh"), true);
}

TEST(UserDefaults, RegisteredDefaultsApplyOnlyWhereNothingIsStored) {
    auto defaults = UserDefaults::inMemory();
    defaults->registerDefaults({{"askBeforeRiskyActions", true}, {"idleShutdownMinutes", 10}});
    EXPECT_EQ(defaults->boolean("askBeforeRiskyActions"), true);
    EXPECT_FALSE(defaults->contains("askBeforeRiskyActions"));
    EXPECT_TRUE(defaults->keys().empty());

    defaults->set("askBeforeRiskyActions", false);
    EXPECT_EQ(defaults->boolean("askBeforeRiskyActions"), false);
    defaults->registerDefaults({{"askBeforeRiskyActions", true}});  // doesn't hide the stored value
    EXPECT_EQ(defaults->boolean("askBeforeRiskyActions"), false);
    defaults->remove("askBeforeRiskyActions");
    EXPECT_EQ(defaults->boolean("askBeforeRiskyActions"), true);
    EXPECT_EQ(defaults->integer("idleShutdownMinutes"), 10);
}

TEST(UserDefaults, ArgumentsHoldForTheRunAndTheirTextReadsAsTyped) {
    auto defaults = UserDefaults::inMemory();
    defaults->registerDefaults({{"mcpPort", 47823}, {"liveStream", false}});
    defaults->set("name", "stored");
    defaults->setArguments({{"mcpPort", "9000"},
                            {"liveStream", "YES"},
                            {"cleanStatusBar", "false"},
                            {"autoMirror", "1"},
                            {"name", "given"},
                            {"idleShutdownMinutes", "ten"},
                            {"slimSimulators", "maybe"},
                            {"liveStreamPort", 48000}});
    // Arguments come before what is stored and what is registered...
    EXPECT_EQ(defaults->integer("mcpPort"), 9000);
    EXPECT_EQ(defaults->string("name"), "given");
    EXPECT_EQ(defaults->integer("liveStreamPort"), 48000);
    // ...their text reads as the number or the Boolean it spells...
    EXPECT_EQ(defaults->boolean("liveStream"), true);
    EXPECT_EQ(defaults->boolean("cleanStatusBar"), false);
    EXPECT_EQ(defaults->boolean("autoMirror"), true);
    // ...text that spells neither reads as nothing, as a mistyped value does...
    EXPECT_EQ(defaults->integer("idleShutdownMinutes"), std::nullopt);
    EXPECT_EQ(defaults->boolean("slimSimulators"), std::nullopt);
    // ...and none of it is stored.
    EXPECT_EQ(defaults->keys(), std::vector<std::string>{"name"});
    defaults->setArguments({});
    EXPECT_EQ(defaults->integer("mcpPort"), 47823);
    EXPECT_EQ(defaults->string("name"), "stored");
    // Stored text stays text.
    defaults->set("count", "42");
    EXPECT_EQ(defaults->integer("count"), std::nullopt);
}

TEST(UserDefaults, ChangeHandlerHearsOnlyRealChanges) {
    auto defaults = UserDefaults::inMemory();
    std::vector<std::string> heard;
    defaults->setOnChange([&](const std::string& key) {
        heard.push_back(key);
        (void)defaults->object(key);  // reading back from the handler must not deadlock
    });
    defaults->set("a", 1);
    defaults->set("a", 1);  // same value: no change
    defaults->set("b", "x");
    defaults->remove("missing");
    defaults->removeAll();
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST(UserDefaults, StandardStoreLivesUnderConfigAndCanBeSwapped) {
    TempDir dir;
    ScopedEnv conf("XDG_CONFIG_HOME", (dir.path() / "conf").string());
    EXPECT_EQ(UserDefaults::standardPath(), dir.path() / "conf" / "Tolvane" / "defaults.json");

    auto replacement = UserDefaults::inMemory();
    {
        const tolvane::testing::StandardDefaults standardDefaults{replacement};
        EXPECT_EQ(UserDefaults::standard(), replacement);
        UserDefaults::standard()->set("diagnosticsSalt", "SALT");
        EXPECT_EQ(replacement->string("diagnosticsSalt"), "SALT");
        {
            const tolvane::testing::StandardDefaults inner;
            EXPECT_EQ(UserDefaults::standard(), inner.defaults());
        }
        EXPECT_EQ(UserDefaults::standard(), replacement) << "the inner guard gives the store back to the outer one";
    }
    EXPECT_NE(UserDefaults::standard(), replacement);
}
