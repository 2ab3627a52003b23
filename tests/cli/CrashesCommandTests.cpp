// crashes list and show: the kinds the command line takes, the keys sent
// only when given, and the app's words or records printed.
#include "cli/CrashesCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using CrashesCommand = testing::ToolCallTableTest;

TEST_F(CrashesCommand, RefusesBadKindsLimitsAndShowsOfNoneOrTwoReports) {
    const std::string oneReport = "Give a report's path, or --app.";
    expectUsageErrors({
        {{"crashes", "--kind", "Crash"}, "The value 'Crash' is invalid for '--kind <kind>'."},
        {{"crashes", "list", "--kind", "hang"}, "The value 'hang' is invalid for '--kind <kind>'."},
        {{"crashes", "list", "--limit", "5.5"}, "The value '5.5' is invalid for '--limit <limit>'."},
        {{"crashes", "list", "--full"}, "Unknown option '--full'."},
        {{"crashes", "show"}, oneReport},
        {{"crashes", "show", "--full"}, oneReport},
        {{"crashes", "show", "Maps-2026.ips", "--app", "Maps"}, oneReport},
    });
}

TEST_F(CrashesCommand, SendsOnlyTheFiltersGivenAndThePathAsTyped) {
    expectCalls({
        {{"crashes"}, "list_crashes", json::object(), "read its crash reports", 300},
        {{"crashes", "list", "--device", ""}, "list_crashes", json::object(), "read its crash reports", 300},
        {{"crashes", "list", "--kind", "all", "--limit", "5", "--app", " Maps "}, "list_crashes",
         {{"kind", "all"}, {"limit", 5}, {"process", " Maps "}}, "read its crash reports", 300},
        {{"crashes", "list", "--limit", "0", "--kind", "spin", "-d", "iPhone"}, "list_crashes",
         {{"limit", 0}, {"kind", "spin"}, {"device", "iPhone"}}, "read its crash reports", 300},
        {{"crashes", "show", "Reports/Maps-2026-12-19.ips"}, "get_crash", {{"path", "Reports/Maps-2026-12-19.ips"}},
         "read the crash report", 300},
        {{"crashes", "show", "--app", "com.apple.Maps", "--full"}, "get_crash",
         {{"process", "com.apple.Maps"}, {"full", true}}, "read the crash report", 300},
    });
}

TEST_F(CrashesCommand, PrintsTheAppsWordsOrTheRecordsWithJSON) {
    const json reports{{"reports",
                        {{{"date", "2026-12-19T09:00:00Z"}, {"process", "Maps"}, {"bundleId", "com.apple.Maps"},
                          {"kind", "crash"}, {"bytes", 5120}, {"path", "/r/Maps.ips"}}}},
                       {"total", 7}};
    const std::string words = "2026-12-19 09:00  Maps  crash  5 KB  /r/Maps.ips\n6 more (--limit).";
    answerWith(dataResult(words, reports));
    EXPECT_EQ(cli({"crashes"}).out, words + "\n");
    EXPECT_EQ(json::parse(cli({"crashes", "list", "--json"}).out), reports);

    auto crash = dataResult("Maps crashed: EXC_BAD_ACCESS …",
                            {{"file", "/r/Maps.ips"}, {"process", "Maps"}, {"text", "EXC_BAD_ACCESS …"}});
    crash.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(crash);
    EXPECT_EQ(cli({"crashes", "show", "/r/Maps.ips"}).out, "Maps crashed: EXC_BAD_ACCESS …\n");
    EXPECT_EQ(json::parse(cli({"crashes", "show", "/r/Maps.ips", "--json"}).out),
              (json{{"file", "/r/Maps.ips"},
                    {"process", "Maps"},
                    {"text", "EXC_BAD_ACCESS …"},
                    {"device", {{"name", "iPhone"}, {"udid", "U-1"}}}}));

    answerWith(toolResult("Error: Maps has no crash reports on iPhone.", true));
    const auto none = cli({"crashes", "show", "--app", "Maps"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Error: Maps has no crash reports on iPhone.\n");
}

}  // namespace
}  // namespace tolvane
