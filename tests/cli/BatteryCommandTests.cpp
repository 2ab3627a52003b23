// battery and processes: the battery question always asked, the process
// filters sent only when given, and the process table.
#include "cli/BatteryCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using BatteryCommand = testing::ToolCallTableTest;

TEST_F(BatteryCommand, RefusesWhatItDoesntTake) {
    // Each row is a command line and the message it must be refused with. A process name is taken
    // only through --name, so a bare Maps is an extra argument, and --name as the last word has no
    // value to take.
    expectUsageErrors({
        {{"battery", "--settings"}, "Unknown option '--settings'."},
        {{"processes", "--name"}, "Missing value for '--name <name>'."},
        {{"processes", "Maps"}, "Unexpected argument 'Maps'."},
    });
}

TEST_F(BatteryCommand, SendsTheBatteryQuestionAndOnlyTheProcessFiltersGiven) {
    // An empty --name still goes to the tool as an empty string, while an empty --device is left
    // out as if it hadn't been given. With no filters the arguments are an empty object, not null.
    expectCalls({
        {{"battery"}, "get_device_info", {{"battery", true}}, "read the device", 120},
        {{"battery", "--json", "-d", "iPhone"}, "get_device_info", {{"battery", true}, {"device", "iPhone"}},
         "read the device", 120},
        {{"processes"}, "list_processes", json::object(), "list its processes", 120},
        {{"processes", "--name", "", "--device", ""}, "list_processes", {{"name", ""}}, "list its processes", 120},
        {{"processes", "--name", "Maps", "--apps"}, "list_processes", {{"name", "Maps"}, {"apps_only", true}},
         "list its processes", 120},
    });
}

TEST_F(BatteryCommand, BatteryPrintsTheAppsLinesOrOnlyWhatTheDeviceReported) {
    // The battery holds a level and nothing else, so a field the command filled in by itself would
    // break the JSON comparison below.
    const json reported{{"name", "iPhone"}, {"udid", "U-1"}, {"battery", {{"level", 81}}}};
    auto result = dataResult("Battery 81%.", reported);
    result.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(result);
    EXPECT_EQ(cli({"battery"}).out, "Battery 81%.\n");
    // Only what the device reported, nothing as null; the device as every result names it.
    auto expected = reported;
    expected["device"] = {{"name", "iPhone"}, {"udid", "U-1"}};
    EXPECT_EQ(json::parse(cli({"battery", "--json"}).out), expected);
}

TEST_F(BatteryCommand, ProcessesPrintsATableInTheToolsOrderOrTheToolsWords) {
    // The pids are deliberately out of order, 412, 1, 90210, so a table that sorted them would
    // fail. launchd has no bundleId: its last cell is empty, and the row ends in the padding of
    // the name column, 7 letters and 6 spaces for a width of 11 plus 2.
    const json data{{"processes",
                     {{{"pid", 412}, {"name", "Maps"}, {"bundleId", "com.apple.Maps"}, {"app", true}},
                      {{"pid", 1}, {"name", "launchd"}, {"path", "/sbin/launchd"}, {"app", false}},
                      {{"pid", 90210}, {"name", "SpringBoard"}, {"bundleId", "com.apple.springboard"}, {"app", true}}}},
                    {"total", 240}};
    answerWith(dataResult("3 of 240 processes.", data));
    EXPECT_EQ(cli({"processes"}).out,
              "PID    NAME         BUNDLE ID\n"
              "412    Maps         com.apple.Maps\n"
              "1      launchd      \n"
              "90210  SpringBoard  com.apple.springboard\n");
    // The JSON form keeps what the table leaves out, such as path, app and total.
    EXPECT_EQ(json::parse(cli({"processes", "--json"}).out), data);

    // With an empty list the tool's sentence takes the place of a bare table header, and finding
    // nothing still counts as success.
    answerWith(dataResult("No process matches “Mapz”.", {{"processes", json::array()}, {"total", 240}}));
    const auto none = cli({"processes", "--name", "Mapz"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No process matches “Mapz”.\n");
}

}  // namespace
}  // namespace tolvane
