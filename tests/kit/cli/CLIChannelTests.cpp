#include "cli/CLIChannel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

const std::string channelID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CLIChannel, FolderComesFromTheVariableAsItStandsElseTheDataFolder) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    const fs::path fallback = dir.path() / "Tolvane" / "cli";
    {
        ScopedEnv unset("TOLVANE_CLI_DIR", nullptr);
        EXPECT_EQ(CLIChannel::directory(), fallback);
    }
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"", fallback},
        {"relative/cli", fs::path("relative/cli")},
        {"~/exchange", fs::path("~/exchange")},
        {"/srv/x", fs::path("/srv/x")},
    };
    for (const auto& [value, expected] : cases) {
        ScopedEnv chosen("TOLVANE_CLI_DIR", value);
        EXPECT_EQ(CLIChannel::directory(), expected) << value;
    }
}

TEST(CLIChannel, IdentifiersAreCanonicalUUIDTextOfEitherCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {channelID, true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"", false},
        {"{" + channelID + "}", false},
        {channelID + "\n", false},
        {" " + channelID, false},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5G", false},
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},
        {"../../../../etc/passwd-0000-0000-0000", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(CLIChannel::isValidID(text), valid) << text;
}

TEST(CLIChannel, NamesAppendTheirSuffixesExactly) {
    EXPECT_EQ(CLIChannel::requestName("com.vantorel.tolvane"), "com.vantorel.tolvane.cli.request");
    EXPECT_EQ(CLIChannel::responseName("com.vantorel.tolvane"), "com.vantorel.tolvane.cli.response");
    EXPECT_EQ(CLIChannel::requestName("trailing."), "trailing..cli.request");
    EXPECT_EQ(CLIChannel::requestURL(channelID, "/x/cli"), fs::path("/x/cli/" + channelID + ".request.json"));
    EXPECT_EQ(CLIChannel::responseURL(channelID, "/x/cli"), fs::path("/x/cli/" + channelID + ".response.json"));
}

TEST(CLIChannel, PrepareMakesThePrivateFolderAndNarrowsAnOpenOne) {
    TempDir dir;
    const fs::path made = dir / "a/b/cli";
    CLIChannel::prepare(made);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(modeOf(made), 0700u);

    const fs::path open = dir / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    CLIChannel::prepare(open);
    EXPECT_EQ(modeOf(open), 0700u);

    writeFile(dir / "file", "x");
    EXPECT_THROW(CLIChannel::prepare(dir / "file" / "cli"), fs::filesystem_error);
}

// What a person reads of a folder that can't be used: a sentence naming
// the folder as the caller calls it, never the standard library's text.
TEST(CLIChannel, AFolderThatCantBeUsedIsSaidInASentence) {
    TempDir dir;
    writeFile(dir / "file", "x");
    fs::create_directories(dir / "theirs");
    fs::create_directory_symlink(dir / "theirs", dir / "link");
    struct Case {
        fs::path folder;
        std::string name;
        std::string sentence;
    };
    const Case cases[] = {
        {dir / "file" / "cli", "the exchange folder",
         "Couldn't create the exchange folder (" + (dir / "file" / "cli").string() + "): Not a directory."},
        {dir / "link", "the image folder", "The image folder is a symbolic link (" + (dir / "link").string() + ")."},
    };
    for (const auto& c : cases) {
        try {
            CLIChannel::prepare(c.folder, c.name);
            ADD_FAILURE() << c.folder << " was taken";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(std::string(error.what()), c.sentence);
            EXPECT_EQ(CLIChannel::sentence(error), c.sentence);
        }
    }
    // Another file system error: its path and reason.
    const fs::filesystem_error other("cannot copy", dir / "a", std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(CLIChannel::sentence(other), "Couldn't use " + (dir / "a").string() + ": No such file or directory.");
    const fs::filesystem_error pathless("cannot copy", std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(CLIChannel::sentence(pathless), "Permission denied.");
}

TEST(CLIChannel, WrittenFileIsPrivateCompactSortedAndKeepsSlashes) {
    TempDir dir;
    CLIChannel::prepare(dir / "cli");
    const fs::path target = CLIChannel::requestURL(channelID, dir / "cli");
    CLIRequest request(CLIRequest::Command::tool, "/opt/tolvane", "tap", "{\"x\":1}", std::nullopt, channelID);
    CLIChannel::write(request, target);

    EXPECT_EQ(readFile(target), "{\"app\":\"/opt/tolvane\",\"arguments\":\"{\\\"x\\\":1}\",\"command\":\"tool\",\"id\":\"" +
                                    channelID + "\",\"tool\":\"tap\",\"version\":1}");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(namesIn(dir / "cli"), std::vector<std::string>{channelID + ".request.json"});
    EXPECT_EQ(CLIChannel::read<CLIRequest>(target), request);

    // A second write replaces the file whole.
    CLIRequest ping(CLIRequest::Command::ping, std::nullopt, std::nullopt, std::nullopt, std::nullopt, channelID);
    CLIChannel::write(ping, target);
    EXPECT_EQ(CLIChannel::read<CLIRequest>(target), ping);
    EXPECT_EQ(namesIn(dir / "cli").size(), 1u);
}

TEST(CLIChannel, WriteIntoAMissingFolderFailsNamingItsTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "missing" / (channelID + ".request.json");
    try {
        CLIChannel::write(CLIResponse::failure(channelID, "m"), target);
        FAIL() << "the write succeeded";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::permission_denied));
        const std::string name = error.path1().filename().string();
        EXPECT_EQ(error.path1().parent_path(), dir / "missing");
        ASSERT_EQ(name.size(), 1 + 36 + 4) << name;
        EXPECT_EQ(name.front(), '.');
        EXPECT_TRUE(CLIChannel::isValidID(name.substr(1, 36))) << name;
        EXPECT_EQ(name.substr(37), ".tmp");
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(CLIChannel, AFailedRenameLeavesNoTemporaryFileAndTellsItsErrno) {
    TempDir dir;
    // A folder with something in it can't be replaced by a file.
    const fs::path target = dir / (channelID + ".response.json");
    fs::create_directory(target);
    writeFile(target / "inside", "x");
    try {
        CLIChannel::write(CLIResponse::failure(channelID, "m"), target);
        FAIL() << "the write succeeded";
    } catch (const fs::filesystem_error&) {
        FAIL() << "a rename failure reads as a creation failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{channelID + ".response.json"});
}

TEST(CLIChannel, ReadGivesNothingForWhatIsNoRecordOfTheUsersOwn) {
    TempDir dir;
    const fs::path response = dir / "response.json";
    CLIChannel::write(CLIResponse::failure(channelID, "m"), response);
    ASSERT_TRUE(CLIChannel::read<CLIResponse>(response));

    EXPECT_FALSE(CLIChannel::read<CLIRequest>(dir / "missing.json"));
    EXPECT_FALSE(CLIChannel::read<CLIRequest>(response)) << "a response read as a request";

    writeFile(dir / "empty.json", "");
    ::chmod((dir / "empty.json").c_str(), 0600);
    EXPECT_FALSE(CLIChannel::read<CLIResponse>(dir / "empty.json"));

    writeFile(dir / "broken.json", "{\"id\":");
    ::chmod((dir / "broken.json").c_str(), 0600);
    EXPECT_FALSE(CLIChannel::read<CLIResponse>(dir / "broken.json"));

    // The same good record, open to others or reached through a link.
    fs::copy_file(response, dir / "open.json");
    ::chmod((dir / "open.json").c_str(), 0644);
    EXPECT_FALSE(CLIChannel::read<CLIResponse>(dir / "open.json"));
    fs::create_symlink(response, dir / "link.json");
    EXPECT_FALSE(CLIChannel::read<CLIResponse>(dir / "link.json"));
    EXPECT_FALSE(CLIChannel::read<CLIResponse>(dir.path())) << "a folder";
}

}  // namespace
}  // namespace tolvane
