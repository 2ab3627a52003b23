/*
 * Exercises how the app publishes its MCP endpoint, and how readers and the app itself take that
 * file back. The tests steer the path through TOLVANE_MCP_ENDPOINT_FILE, which write() and
 * loadOrCreateToken() follow, while read() and readPrivate() are handed the path. Three levels of
 * strictness are kept apart: read() looks at the contents alone, readPrivate() also refuses links,
 * non-regular files and modes open to others, and loadOrCreateToken() makes a new token where it
 * can't reuse one. Failures come back as return values, so the tests check the answers, the log
 * and the folder's contents together.
 */
#include "mcp/MCPEndpointFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/MCPToolList.h"
#include "support/LoggedErrors.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// regular file of mode 0100600 compares as 0600. stat() follows links. If it fails, the
// expectation is recorded and the zeroed struct gives 0.
unsigned modeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Takes the direct entries only. A set makes comparisons independent of the order
// directory_iterator happens to give. The folder must exist, or the iterator throws.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// An endpoint file in a folder that doesn't exist yet, and the error lines
// the log receives meanwhile.
class EndpointFileTest : public ::testing::Test {
protected:
    // The order of these members matters: file is built from dir, and endpoint from file, so each
    // has to be declared after the one it reads.
    TempDir dir;
    fs::path file = dir / "state/tolvane/endpoint.json";
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", file.string()};
    testing::LoggedErrors logged;
};

TEST(MCPEndpointFileTest, TheVariableMovesTheFileUnlessEmpty) {
    TempDir dir;
    // With the data folder inside the temporary one, the standard path is predictable and doesn't
    // depend on the home of whoever runs the test.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const auto standard = dir / "data/Tolvane/mcp.json";
    {
        // A variable that is absent and one that is set but empty look different to getenv(), null
        // against an empty string, so each gets a case of its own. Both must lead to the standard
        // place.
        ScopedEnv unset("TOLVANE_MCP_ENDPOINT_FILE", nullptr);
        EXPECT_EQ(MCPEndpointFile::url(), standard);
    }
    {
        ScopedEnv empty("TOLVANE_MCP_ENDPOINT_FILE", "");
        EXPECT_EQ(MCPEndpointFile::url(), standard);
    }
    {
        ScopedEnv moved("TOLVANE_MCP_ENDPOINT_FILE", (dir / "elsewhere/endpoint.json").string());
        EXPECT_EQ(MCPEndpointFile::url(), dir / "elsewhere/endpoint.json");
    }
    {
        // A relative value is resolved against the working folder at the time of the call, so the
        // answer is an absolute path. That step is the one that fails once the working folder is
        // gone.
        ScopedEnv relative("TOLVANE_MCP_ENDPOINT_FILE", "here/endpoint.json");
        EXPECT_EQ(MCPEndpointFile::url(), std::filesystem::current_path() / "here/endpoint.json");
    }
}

// For one scope, the working folder is a folder that has since been removed;
// the one before comes back afterwards.
class VanishedWorkingFolder {
public:
    // previous_ is already open when this body runs, as members are initialised first. The process
    // steps into the empty folder and then removes it, which leaves it in a folder without a name,
    // so asking for the current path fails.
    VanishedWorkingFolder() {
        const auto gone = dir_ / "gone";
        fs::create_directory(gone);
        EXPECT_EQ(::chdir(gone.c_str()), 0);
        fs::remove(gone);
    }
    // Goes back by descriptor, not by path, so the return needs no name lookup. This runs before
    // dir_ is destroyed, so the process has left that tree by then.
    ~VanishedWorkingFolder() {
        EXPECT_EQ(::fchdir(previous_), 0);
        ::close(previous_);
    }
    // A copy would return to the folder and close the same descriptor a second time.
    VanishedWorkingFolder(const VanishedWorkingFolder&) = delete;
    VanishedWorkingFolder& operator=(const VanishedWorkingFolder&) = delete;

private:
    const int previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    TempDir dir_;
};

// A relative file can't be made absolute once the working folder is gone:
// both writes answer that they could not write it, naming it as it was
// given, and throw nothing; the caller logs it, once.
TEST(MCPEndpointFileTest, ARelativeFileInAVanishedWorkingFolderIsAnsweredNotThrown) {
    testing::LoggedErrors logged;
    ScopedEnv relative("TOLVANE_MCP_ENDPOINT_FILE", "here/endpoint.json");
    VanishedWorkingFolder vanished;
    // Checks the precondition first: if the current path could still be found, the writes below
    // would have no reason to fail and the test would say nothing about this case.
    ASSERT_THROW((void)fs::current_path(), fs::filesystem_error);

    const std::string token(64, 'c');
    std::optional<std::string> endpoint, tools;
    EXPECT_NO_THROW(endpoint = MCPEndpointFile::write(47823, token, true));
    EXPECT_NO_THROW(tools = MCPEndpointFile::write(MCPToolList("tolvane", "1.0", "", {})));
    ASSERT_TRUE(endpoint && tools);
    // rfind() with position 0 can match only at the start, so this tests for a prefix. The
    // system's own reason follows the colon and is left open, as its wording varies.
    EXPECT_EQ(endpoint->rfind("could not write here/endpoint.json: ", 0), 0u) << *endpoint;
    EXPECT_EQ(endpoint->find(token), std::string::npos) << *endpoint;
    EXPECT_EQ(tools->rfind("could not write here/endpoint-tools.json: ", 0), 0u) << *tools;
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(EndpointFileTest, WrittenOwnerOnlyInNewPrivateFoldersAndReadBack) {
    // The folder that is there beforehand gets 0755, a mode unlike the 0700 expected of new ones,
    // so the checks below can tell a folder left alone from one that was tightened.
    const std::string token(64, 'a');
    ::chmod(dir.path().c_str(), 0755);
    MCPEndpointFile::write(47823, token, true);

    const std::string text = testing::readFile(file);
    const json object = json::parse(text);
    // Compares the whole object, so a member too many fails as well as one missing. The order of
    // members plays no part.
    EXPECT_EQ(object, (json{{"url", "http://127.0.0.1:47823/mcp"},
                            {"port", 47823},
                            {"token", token},
                            {"enabled", true},
                            {"pid", ::getpid()}}));
    // Pretty, one member per line, and the URL readable as it stands.
    EXPECT_NE(text.find("\n  \"url\" : \"http://127.0.0.1:47823/mcp\""), std::string::npos) << text;

    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir / "state"), 0700u);
    EXPECT_EQ(modeOf(dir / "state/tolvane"), 0700u);
    EXPECT_EQ(modeOf(dir.path()), 0755u) << "a folder that was there is left as it was";
    EXPECT_EQ(namesIn(file.parent_path()), std::set<std::string>{"endpoint.json"});

    const auto read = MCPEndpointFile::read(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (MCPEndpoint{"http://127.0.0.1:47823/mcp", token, true, static_cast<std::int32_t>(::getpid()), {}}));
    EXPECT_EQ(MCPEndpointFile::loadOrCreateToken(), token);

    // Rewriting replaces a file that others could read with an owner-only one.
    ::chmod(file.c_str(), 0644);
    // Port and enabled differ from the first write, so contents left over from it would show. The
    // mode must come from the write too, since keeping that of the old file would leave 0644.
    MCPEndpointFile::write(1, token, false);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_FALSE(MCPEndpointFile::read(file)->enabled);
    EXPECT_EQ(json::parse(testing::readFile(file))["url"], "http://127.0.0.1:1/mcp");
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(EndpointFileTest, FailuresAreAnsweredWithoutTheTokenAndLeaveNothingBehind) {
    const std::string token = "0123456789abcdef0123456789abcdef-secret";
    // arrange builds the obstacle, and leftover names the deepest folder that still exists then,
    // where a temporary file could have been dropped. With a plain file at "state" there is no
    // folder below it, so the first case watches the one above.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        fs::path leftover;
    };
    const std::vector<Case> cases = {
        {"a file stands where the folder should be",
         [&] { testing::writeFile(dir / "state", "not a folder"); }, dir.path()},
        {"a folder stands where the file should be",
         [&] { fs::create_directories(file / "inside"); }, file.parent_path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without "state". The first leaves a plain file of that name, and the
        // second couldn't create its folders through it.
        fs::remove_all(dir / "state");
        logged.clear();
        c.arrange();
        // Taken after arrange, so the obstacle itself counts as being there: "state" in the first
        // case, "endpoint.json" in the second.
        const auto before = namesIn(c.leftover);
        std::optional<std::string> failure;
        EXPECT_NO_THROW(failure = MCPEndpointFile::write(47823, token, true));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->rfind("could not write " + file.string() + ": ", 0), 0u) << *failure;
        EXPECT_EQ(failure->find(token), std::string::npos) << *failure;
        EXPECT_EQ(namesIn(c.leftover), before) << "no temporary file is left";
        EXPECT_FALSE(MCPEndpointFile::read(file));
    }
}

TEST_F(EndpointFileTest, TokenIsReusedOnlyWhenLongEnough) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    // contents is written to the file as it stands, and none means there is no file. reused is the
    // token that must come back, and none means that a new one is expected.
    struct Case {
        const char* what;
        std::optional<std::string> contents;
        std::optional<std::string> reused;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, std::nullopt},
        {"32 characters", json{{"token", hex32}}.dump(), hex32},
        {"32 characters, not hexadecimal", json{{"token", std::string(32, 'Z')}}.dump(), std::string(32, 'Z')},
        {"31 characters", json{{"token", hex32.substr(1)}}.dump(), std::nullopt},
        // 32 characters though 64 bytes; 16 would be 32 bytes but too few.
        {"32 two-byte characters", json{{"token", [] { std::string s; for (int i = 0; i < 32; ++i) s += "é"; return s; }()}}.dump(),
         [] { std::string s; for (int i = 0; i < 32; ++i) s += "é"; return s; }()},
        {"16 two-byte characters", json{{"token", [] { std::string s; for (int i = 0; i < 16; ++i) s += "é"; return s; }()}}.dump(),
         std::nullopt},
        {"a number", R"({"token": 12345678901234567890123456789012})", std::nullopt},
        {"not JSON", "token=" + hex32, std::nullopt},
        {"not an object", "[\"" + hex32 + "\"]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file.parent_path());
        // The file is made owner-only because a token from a file that others may read isn't
        // reused whatever its length, which would hide the rule tested here.
        if (c.contents) {
            testing::writeFile(file, *c.contents);
            ::chmod(file.c_str(), 0600);
        }
        const std::string token = MCPEndpointFile::loadOrCreateToken();
        if (c.reused) {
            EXPECT_EQ(token, *c.reused);
        } else {
            // A new token is 64 lowercase hexadecimal digits, that is 256 bits, so it passes the
            // 32-character minimum when it is read back later.
            EXPECT_EQ(token.size(), 64u);
            EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
            // Loading stores nothing, so the second call can't find the first one's token and has
            // to make another. Whoever needs the token to last must write it.
            EXPECT_NE(token, MCPEndpointFile::loadOrCreateToken()) << "each new token is fresh";
        }
        if (c.contents) {
            EXPECT_EQ(testing::readFile(file), *c.contents) << "loading writes nothing";
        }
    }
}

// Only url and token are required, and both must be strings. A missing or mistyped "enabled"
// counts as true and an unusable "pid" as none, so one bad optional member doesn't cost the reader
// the endpoint. The one-letter token shows that the 32-character minimum isn't applied here.
TEST_F(EndpointFileTest, ReadersTakeWhatTheyNeedAndForgiveTheRest) {
    const std::string url = "http://127.0.0.1:47823/mcp";
    struct Case {
        const char* what;
        std::string contents;
        std::optional<MCPEndpoint> expected;
    };
    // The pid has to fit a signed 32-bit integer: 2147483647 is the largest, while 4294967296 is 2
    // to the 32nd and would turn into 0 if it were merely cut down. A negative value passes, as
    // its meaning isn't judged.
    const std::vector<Case> cases = {
        {"only url and token", json{{"url", url}, {"token", "t"}}.dump(), MCPEndpoint{url, "t", true, std::nullopt, {}}},
        {"enabled false, pid", json{{"url", url}, {"token", "t"}, {"enabled", false}, {"pid", 4242}}.dump(),
         MCPEndpoint{url, "t", false, 4242, {}}},
        {"enabled as text, port as text", json{{"url", url}, {"token", "t"}, {"enabled", "no"}, {"port", "x"}}.dump(),
         MCPEndpoint{url, "t", true, std::nullopt, {}}},
        {"pid beyond 32 bits", json{{"url", url}, {"token", "t"}, {"pid", 4294967296LL}}.dump(),
         MCPEndpoint{url, "t", true, std::nullopt, {}}},
        {"largest pid", json{{"url", url}, {"token", "t"}, {"pid", 2147483647}}.dump(),
         MCPEndpoint{url, "t", true, 2147483647, {}}},
        {"negative pid", json{{"url", url}, {"token", "t"}, {"pid", -1}}.dump(), MCPEndpoint{url, "t", true, -1, {}}},
        {"pid with a fraction", json{{"url", url}, {"token", "t"}, {"pid", 12.5}}.dump(),
         MCPEndpoint{url, "t", true, std::nullopt, {}}},
        {"pid as text", json{{"url", url}, {"token", "t"}, {"pid", "12"}}.dump(),
         MCPEndpoint{url, "t", true, std::nullopt, {}}},
        {"no token", json{{"url", url}}.dump(), std::nullopt},
        {"token a number", json{{"url", url}, {"token", 5}}.dump(), std::nullopt},
        {"url a number", json{{"url", 47823}, {"token", "t"}}.dump(), std::nullopt},
        {"url with a blank", json{{"url", "http://127.0.0.1:1/m cp"}, {"token", "t"}}.dump(), std::nullopt},
        {"url with a broken escape", json{{"url", "http://127.0.0.1:1/%zz"}, {"token", "t"}}.dump(), std::nullopt},
        {"empty url", json{{"url", ""}, {"token", "t"}}.dump(), std::nullopt},
        {"an array", "[]", std::nullopt},
        {"cut short", R"({"url": "http://127.0.0.1:1/mcp", "tok)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(file, c.contents);
        EXPECT_EQ(MCPEndpointFile::read(file), c.expected);
    }
    fs::remove(file);
    EXPECT_FALSE(MCPEndpointFile::read(file)) << "missing";
    fs::create_directories(file);
    EXPECT_FALSE(MCPEndpointFile::read(file)) << "a folder";
}

// Six writers make 40 writes each, 240 in all, with ports from 2000 to 2539 that never repeat.
// Each write carries the same token, so a read that lacks it, or gives nothing, caught a file that
// was absent or incomplete.
TEST_F(EndpointFileTest, ConcurrentWritersNeverShowAReaderPartOfAFile) {
    const std::string token(64, 'f');
    // A first file must stand before the reader starts, since a missing one would count as a bad
    // read.
    MCPEndpointFile::write(1000, token, true);
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    tolvane::testing::EndingThread reader([&] {
        while (!done) {
            auto endpoint = MCPEndpointFile::read(file);
            if (!endpoint || endpoint->token != token) ++badReads;
            ++reads;
        }
    });
    std::vector<tolvane::testing::EndingThread> writers;
    // w is captured by value because it changes while the threads run. token can be captured by
    // reference, as the threads are joined before it goes away.
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([w, &token] {
            for (int i = 0; i < 40; ++i) MCPEndpointFile::write(static_cast<std::uint16_t>(2000 + w * 100 + i), token, true);
        });
    for (auto& t : writers) t.join();
    // The writers may finish before the reader was ever scheduled, and then zero bad reads would
    // prove nothing. done is set only after at least one read has been counted.
    ASSERT_TRUE(testing::waitUntil([&] { return reads > 0; }));
    done = true;
    reader.join();
    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(namesIn(file.parent_path()), std::set<std::string>{"endpoint.json"});
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(logged.lines().empty());
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// readPrivate() answers nothing for a file it won't use and puts the reason into the string. The
// string is overwritten on success as well, which is why it starts out as "stale".
TEST_F(EndpointFileTest, AClientSendingTheTokenReadsOnlyAFileOfTheUsersOwn) {
    const std::string token(64, 'a');
    MCPEndpointFile::write(47823, token, true);
    std::string refusal = "stale";
    const auto written = MCPEndpointFile::readPrivate(file, &refusal);
    ASSERT_TRUE(written) << "the app's own file";
    EXPECT_EQ(written->token, token);
    EXPECT_EQ(refusal, "");

    struct Case {
        unsigned mode;
        const char* refusal;
    };
    // One bit for anyone but the owner is enough to refuse: 0640 opens the file to the group
    // alone, and 0602 lets others write without reading. 0400 has no such bit and passes, though
    // the owner can't write it either.
    for (const auto& c : std::vector<Case>{{0644, "others may read or change it (mode 0644)"},
                                           {0640, "others may read or change it (mode 0640)"},
                                           {0602, "others may read or change it (mode 0602)"},
                                           {0400, ""}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(MCPEndpointFile::readPrivate(file, &refusal).has_value(), *c.refusal == '\0');
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_TRUE(MCPEndpointFile::read(file)) << "readers that send nothing don't mind";
    }

    fs::remove(file);
    // A missing file gives nothing and no reason, so an empty reason alone doesn't mean success;
    // the returned optional decides.
    EXPECT_FALSE(MCPEndpointFile::readPrivate(file, &refusal)) << "missing";
    EXPECT_EQ(refusal, "");
    // A FIFO in its place neither hangs the reader nor counts.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // A plain open() of a FIFO for reading blocks until a writer comes. There is none here, so a
    // reader that opened it that way would hang the test.
    EXPECT_FALSE(MCPEndpointFile::readPrivate(file, &refusal));
    EXPECT_EQ(refusal, "it is a FIFO, not a regular file");
    fs::remove(file);
    // Nor does a link, even to a file of the app's.
    const auto elsewhere = file.parent_path() / "elsewhere.json";
    // The target is a file the app wrote itself and only moved aside, so it would pass on its own.
    // What gets refused is the link.
    MCPEndpointFile::write(47823, token, true);
    fs::rename(file, elsewhere);
    fs::create_symlink(elsewhere, file);
    EXPECT_FALSE(MCPEndpointFile::readPrivate(file, &refusal));
    EXPECT_EQ(refusal, "it is a symbolic link");
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_FALSE(MCPEndpointFile::readPrivate(file, &refusal)) << "a folder";
}

// While no server of the app listens the file names no port, yet still
// tells a reader who wrote it and whether the server is switched on.
TEST_F(EndpointFileTest, WithoutAListeningServerTheFileNamesNoPort) {
    const std::string token(64, 'b');
    MCPEndpointFile::write(std::nullopt, token, false);
    // Comparing the whole object shows that "url" and "port" are left out, not written as null.
    // Readers see the absent URL as an empty string.
    EXPECT_EQ(json::parse(testing::readFile(file)),
              (json{{"token", token}, {"enabled", false}, {"pid", ::getpid()}}));
    const MCPEndpoint expected{"", token, false, static_cast<std::int32_t>(::getpid()), {}};
    EXPECT_EQ(MCPEndpointFile::read(file), expected);
    std::string refusal = "stale";
    EXPECT_EQ(MCPEndpointFile::readPrivate(file, &refusal), expected);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(MCPEndpointFile::loadOrCreateToken(), token);
    // A "url" that is there must still be one.
    testing::writeFile(file, json{{"url", "not a url"}, {"token", token}}.dump());
    // Absent and malformed are told apart: without "url" the rest is still used, but with a bad
    // one the whole file is rejected.
    EXPECT_EQ(MCPEndpointFile::read(file), std::nullopt);
}

// The app takes the token it serves with only from a file no one else could
// have planted or read; in a shared folder another user's file gives a new
// one, and so does a link, whatever it leads to.
TEST_F(EndpointFileTest, TheAppReusesATokenOnlyFromAFileOfTheUsersOwn) {
    // "p" isn't a hexadecimal digit, so a newly made token can never equal this one by chance.
    const std::string planted(64, 'p');
    struct Case {
        const char* what;
        unsigned mode;
        bool someoneElses;
        bool reused;
        bool throughALink = false;
    };
    std::vector<Case> cases = {
        {"owner-only", 0600, false, true},
        {"only the owner may read it", 0400, false, true},
        {"others may read it", 0644, false, false},
        {"others may change it", 0602, false, false},
        {"a link to an owner-only file", 0600, false, false, true},
    };
    // Only root can give a file away.
    if (::geteuid() == 0) cases.push_back({"another user's, owner-only", 0600, true, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file.parent_path());
        // For the link case the contents and the mode go to a neighbouring file, and the
        // endpoint's own path becomes a link to it.
        const auto written = c.throughALink ? file.parent_path() / "elsewhere.json" : file;
        testing::writeFile(written, json{{"url", "http://127.0.0.1:47823/mcp"}, {"token", planted}}.dump());
        ASSERT_EQ(::chmod(written.c_str(), c.mode), 0);
        if (c.throughALink) fs::create_symlink(written, file);
        // Comes after the file is written and its mode set, so that ownership is the only thing
        // that differs from the "owner-only" case.
        if (c.someoneElses) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        const auto token = MCPEndpointFile::loadOrCreateToken();
        if (c.reused) {
            EXPECT_EQ(token, planted);
        } else {
            EXPECT_NE(token, planted);
            EXPECT_EQ(token.size(), 64u);
        }
    }
}

}  // namespace
}  // namespace tolvane
