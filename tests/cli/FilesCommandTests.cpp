// files list, pull and push: container paths sent as typed, paths on this
// machine made absolute (a pull's folder keeping its "/"), no overwrite
// unless asked, and the listing's table.
#include "cli/FilesCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using FilesCommand = testing::ToolCallTableTest;

TEST_F(FilesCommand, RefusesMissingArgumentsBeforeSendingAnything) {
    expectUsageErrors({
        {{"files"}, "Missing expected argument '<bundle-id>'."},
        {{"files", "pull", "com.x"}, "Missing expected argument '<path>'."},
        {{"files", "push", "com.x", "fixture.json"}, "Missing expected argument '<path>'."},
        {{"files", "push", "com.x"}, "Missing expected argument '<source>'."},
        {{"files", "list", "com.x", "--overwrite"}, "Unknown option '--overwrite'."},
    });
}

TEST_F(FilesCommand, SendsContainerPathsAsTypedAndLocalPathsAbsolute) {
    const std::string work = fs::canonical(workFolder).string();
    const std::string home = (dir / "home").string();
    expectCalls({
        {{"files", "com.x"}, "app_files", {{"action", "list"}, {"bundle_id", "com.x"}, {"path", ""}},
         "list the app's files", 180},
        {{"files", "list", "com.x", "Documents/../Library", "-d", "Pixel"}, "app_files",
         {{"action", "list"}, {"bundle_id", "com.x"}, {"path", "Documents/../Library"}, {"device", "Pixel"}},
         "list the app's files", 180},
        {{"files", "pull", "com.x", "Documents/debug.log"}, "app_files",
         {{"action", "download"}, {"bundle_id", "com.x"}, {"path", "Documents/debug.log"}}, "copy the app's file", 3600},
        {{"files", "pull", "com.x", "a.log", "-o", "logs/"}, "app_files",
         {{"action", "download"}, {"bundle_id", "com.x"}, {"path", "a.log"}, {"destination", work + "/logs/"}},
         "copy the app's file", 3600},
        {{"files", "pull", "com.x", "a.log", "--output", "logs", "--overwrite"}, "app_files",
         {{"action", "download"}, {"bundle_id", "com.x"}, {"path", "a.log"}, {"destination", work + "/logs"},
          {"overwrite", true}},
         "copy the app's file", 3600},
        {{"files", "pull", "com.x", "a.log", "-o", "~/in/"}, "app_files",
         {{"action", "download"}, {"bundle_id", "com.x"}, {"path", "a.log"}, {"destination", home + "/in/"}},
         "copy the app's file", 3600},
        {{"files", "pull", "com.x", "a.log", "-o", "/tmp/x/"}, "app_files",
         {{"action", "download"}, {"bundle_id", "com.x"}, {"path", "a.log"}, {"destination", "/tmp/x/"}},
         "copy the app's file", 3600},
        {{"files", "push", "com.x", "missing/fixture.json", "Documents/"}, "app_files",
         {{"action", "upload"}, {"bundle_id", "com.x"}, {"path", "Documents/"},
          {"source", work + "/missing/fixture.json"}},
         "copy the file to the app", 3600},
    });
}

TEST_F(FilesCommand, ListPrintsTheEntriesOrTheAppsSentenceForAnEmptyFolder) {
    const json data{{"bundleId", "com.x"},
                    {"path", "Documents"},
                    {"entries",
                     {{{"name", "Inbox"}, {"type", "directory"}, {"bytes", 96}, {"modified", "2026-12-01T10:00:00Z"}},
                      {{"name", "log.txt"}, {"type", "file"}, {"bytes", 1234}, {"modified", "2026-12-02T08:30:05Z"}},
                      {{"name", "cache"}, {"type", "link"}, {"bytes", 0}}}}};
    answerWith(dataResult("3 entries in Documents.", data));
    const auto table = cli({"files", "com.x", "Documents"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "NAME     TYPE       BYTES  MODIFIED\n"
              "Inbox    directory         2026-12-01T10:00:00Z\n"
              "log.txt  file       1234   2026-12-02T08:30:05Z\n"
              "cache    link       0      \n");
    EXPECT_EQ(json::parse(cli({"files", "com.x", "Documents", "--json"}).out), data);

    const json empty{{"bundleId", "com.x"}, {"path", "Documents"}, {"entries", json::array()}};
    answerWith(dataResult("Documents is empty.", empty));
    EXPECT_EQ(cli({"files", "list", "com.x", "Documents"}).out, "Documents is empty.\n");
    EXPECT_EQ(json::parse(cli({"files", "list", "com.x", "Documents", "--json"}).out), empty);
}

TEST_F(FilesCommand, CopiesPrintTheAppsSentenceOrTheirRecordAndARefusalFails) {
    answerWith(dataResult("Saved Documents/a.log (12 bytes) to /tmp/out/a.log.", {{"path", "/tmp/out/a.log"}, {"bytes", 12}}));
    EXPECT_EQ(cli({"files", "pull", "com.x", "Documents/a.log"}).out,
              "Saved Documents/a.log (12 bytes) to /tmp/out/a.log.\n");
    EXPECT_EQ(json::parse(cli({"files", "pull", "com.x", "Documents/a.log", "--json"}).out),
              (json{{"path", "/tmp/out/a.log"}, {"bytes", 12}}));

    answerWith(toolResult("Error: /tmp/out/a.log exists. Give --overwrite to replace it.", true));
    const auto refused = cli({"files", "pull", "com.x", "Documents/a.log", "-o", "/tmp/out/"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: /tmp/out/a.log exists. Give --overwrite to replace it.\n");
}

TEST(AppFilesTable, ReadsWhatIsThereAndLeavesTheRestEmpty) {
    CLIToolResult result;
    result.text = "The folder is empty.";
    EXPECT_EQ(appFilesTable(result), "The folder is empty.");
    result.data = "not json";
    EXPECT_EQ(appFilesTable(result), "The folder is empty.");
    result.data = json{{"entries", {{{"name", "x"}}, {{"type", "directory"}, {"bytes", "9"}}}}}.dump();
    EXPECT_EQ(appFilesTable(result),
              "NAME  TYPE       BYTES  MODIFIED\n"
              "x                       \n"
              "      directory         ");
}

}  // namespace
}  // namespace tolvane
