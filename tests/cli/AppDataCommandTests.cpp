// apps container, open-url and build-and-run: the paths they make absolute
// here, the keys they send only when given, and what they print.
#include "cli/AppDataCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using AppDataCommand = testing::ToolCallTableTest;

TEST_F(AppDataCommand, RefusesMissingArgumentsBeforeSendingAnything) {
    expectUsageErrors({
        {{"apps", "container"}, "Missing expected argument '<bundle-id>'."},
        {{"apps", "container", "com.x", "-o"}, "Missing value for '--output <output>'."},
        {{"open-url"}, "Missing expected argument '<url>'."},
        {{"build-and-run"}, "Missing expected argument '<project>'."},
        {{"build-and-run", ".", "--target", "App"}, "Unknown option '--target'."},
    });
}

TEST_F(AppDataCommand, SendsAbsolutePathsAndOnlyTheOptionsGiven) {
    const std::string work = fs::canonical(workFolder).string();
    const std::string homeFolder = (dir / "home").string();
    expectCalls({
        {{"apps", "container", "com.example.app"}, "download_app_container", {{"bundle_id", "com.example.app"}},
         "download the app's data", 900},
        {{"apps", "container", "com.example.app", "-o", "out", "-d", "iPhone"}, "download_app_container",
         {{"bundle_id", "com.example.app"}, {"destination", work + "/out"}, {"device", "iPhone"}},
         "download the app's data", 900},
        {{"apps", "container", "com.x", "--output", "~/Data/"}, "download_app_container",
         {{"bundle_id", "com.x"}, {"destination", homeFolder + "/Data/"}}, "download the app's data", 900},
        {{"apps", "container", "com.x", "--output", ""}, "download_app_container",
         {{"bundle_id", "com.x"}, {"destination", work}}, "download the app's data", 900},
        {{"open-url", "myapp://open?item=a b&x=%20"}, "open_url", {{"url", "myapp://open?item=a b&x=%20"}},
         "open the URL", 120},
        {{"open-url", "https://example.com/", "--device", ""}, "open_url", {{"url", "https://example.com/"}},
         "open the URL", 120},
        {{"build-and-run", "."}, "build_and_run", {{"project_path", work}}, "build and run the app", 3600},
        {{"build-and-run", "App/App.xcodeproj", "--scheme", "", "--configuration", "Profile", "-d", "Sim"},
         "build_and_run",
         {{"project_path", work + "/App/App.xcodeproj"}, {"scheme", ""}, {"configuration", "Profile"}, {"device", "Sim"}},
         "build and run the app",
         3600},
    });
}

TEST_F(AppDataCommand, TheContainerPrintsWhereItWasSavedAndItsRecordWithJSON) {
    auto saved = dataResult("Saved com.x's data (3 files, 2 KB) to /tmp/c/com.x.xcappdata.",
                            {{"path", "/tmp/c/com.x.xcappdata"}, {"bytes", 2048}, {"files", 3}, {"format", "xcappdata"}});
    saved.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(saved);
    EXPECT_EQ(cli({"apps", "container", "com.x"}).out,
              "Saved com.x's data (3 files, 2 KB) to /tmp/c/com.x.xcappdata.\n");
    EXPECT_EQ(json::parse(cli({"apps", "container", "com.x", "--json"}).out),
              (json{{"path", "/tmp/c/com.x.xcappdata"},
                    {"bytes", 2048},
                    {"files", 3},
                    {"format", "xcappdata"},
                    {"device", {{"name", "iPhone"}, {"udid", "U-1"}}}}));

    answerWith(toolResult("Opened https://example.com/."));
    EXPECT_EQ(json::parse(cli({"open-url", "https://example.com/", "--json"}).out),
              (json{{"message", "Opened https://example.com/."}}));
    answerWith(toolResult("Nobody answered Tolvane's approval in time.", true));
    const auto unanswered = cli({"build-and-run", ".", "--json"});
    EXPECT_EQ(unanswered.status, 1);
    EXPECT_EQ(json::parse(unanswered.out), jsonError("not_approved", "Nobody answered Tolvane's approval in time."));
}

}  // namespace
}  // namespace tolvane
