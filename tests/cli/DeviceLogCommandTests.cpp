// device-log read, start and stop: the filters sent only when given (empty
// texts too), the listening time and its time-out, and the lines printed.
#include "cli/DeviceLogCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using DeviceLogCommand = testing::ToolCallTableTest;

TEST_F(DeviceLogCommand, RefusesListeningTimesOutOfRangeAndOptionsItDoesntTake) {
    expectUsageErrors({
        {{"device-log", "--seconds", "0"}, "--seconds is 1 to 300."},
        {{"device-log", "read", "--seconds", "301"}, "--seconds is 1 to 300."},
        {{"device-log", "read", "--seconds", "0.99"}, "--seconds is 1 to 300."},
        {{"device-log", "read", "--seconds", "-5"}, "--seconds is 1 to 300."},
        {{"device-log", "read", "--seconds", "soon"}, "The value 'soon' is invalid for '--seconds <seconds>'."},
        {{"device-log", "read", "--seconds", "nan"}, "--seconds is 1 to 300."},
        {{"device-log", "read", "--seconds", "inf"}, "--seconds is 1 to 300."},
        {{"device-log", "read", "--seconds", " 5"}, "The value ' 5' is invalid for '--seconds <seconds>'."},
        {{"device-log", "read", "--max-lines", "many"}, "The value 'many' is invalid for '--max-lines <max-lines>'."},
        {{"device-log", "start", "--seconds", "5"}, "Unknown option '--seconds'."},
        {{"device-log", "stop", "--seconds", "5"}, "Unknown option '--seconds'."},
    });
}

TEST_F(DeviceLogCommand, SendsTheFiltersGivenAndEachSubcommandsOwnKey) {
    expectCalls({
        {{"device-log"}, "get_device_log", {{"seconds", 5.0}}, "read its log", 125},
        {{"device-log", "read", "--seconds", "1"}, "get_device_log", {{"seconds", 1.0}}, "read its log", 121},
        {{"device-log", "read", "--seconds", "300"}, "get_device_log", {{"seconds", 300.0}}, "read its log", 420},
        {{"device-log", "read", "--seconds", "2.5", "--process", "", "--contains", "Error", "--max-lines", "-1", "-d",
          "Pixel"},
         "get_device_log",
         {{"seconds", 2.5}, {"process", ""}, {"contains", "Error"}, {"max_lines", -1}, {"device", "Pixel"}},
         "read its log",
         122.5},
        {{"device-log", "start", "--process", "com.x", "--max-lines", "9000"}, "get_device_log",
         {{"capture", "start"}, {"process", "com.x"}, {"max_lines", 9000}}, "capture its log", 120},
        {{"device-log", "stop"}, "get_device_log", {{"capture", "stop"}}, "read its log", 300},
        {{"device-log", "stop", "--contains", "", "--max-lines", "0"}, "get_device_log",
         {{"capture", "stop"}, {"contains", ""}, {"max_lines", 0}}, "read its log", 300},
    });
}

TEST_F(DeviceLogCommand, ReadAndStopPrintTheLinesAloneOrTheAppsSentence) {
    const json data{{"lines",
                     {{{"time", "10:00:01.250"}, {"process", "Maps"}, {"pid", 412}, {"level", "Error"},
                       {"message", "No route."}},
                      {{"time", "10:00:02.000"}, {"process", "kernel"}, {"level", "Default"}, {"message", "wake"}}}},
                    {"matched", 2},
                    {"read", 90},
                    {"durationMs", 5003},
                    {"stoppedEarly", "The device stopped sending."}};
    answerWith(dataResult("2 of 90 lines in 5 s. The device stopped sending.", data));
    const std::string lines =
        "10:00:01.250 Maps[412] <Error>: No route.\n"
        "10:00:02.000 kernel <Default>: wake\n";
    EXPECT_EQ(cli({"device-log"}).out, lines);
    EXPECT_EQ(cli({"device-log", "stop"}).out, lines);
    EXPECT_EQ(json::parse(cli({"device-log", "stop", "--json"}).out), data);

    answerWith(dataResult("Nothing logged in 5 s.", {{"lines", json::array()}, {"matched", 0}, {"read", 0}}));
    EXPECT_EQ(cli({"device-log", "read"}).out, "Nothing logged in 5 s.\n");

    auto started = toolResult("Capturing Pixel's log until device-log stop (process com.x).");
    started.device = CLIToolResult::Device{"Pixel", "P-1"};
    answerWith(started);
    EXPECT_EQ(cli({"device-log", "start", "--process", "com.x"}).out,
              "Capturing Pixel's log until device-log stop (process com.x).\n");
    EXPECT_EQ(json::parse(cli({"device-log", "start", "--json"}).out),
              (json{{"message", "Capturing Pixel's log until device-log stop (process com.x)."},
                    {"device", {{"name", "Pixel"}, {"udid", "P-1"}}}}));

    answerWith(toolResult("No capture runs on Pixel: start one with device-log start.", true));
    const auto noCapture = cli({"device-log", "stop", "--json"});
    EXPECT_EQ(noCapture.status, 1);
    EXPECT_EQ(json::parse(noCapture.out),
              jsonError("failed", "No capture runs on Pixel: start one with device-log start."));
}

TEST(LogLineText, LaysOutEachFieldAndLeavesOutAMissingPid) {
    EXPECT_EQ(logLineText(json{{"time", "t"}, {"process", "p"}, {"pid", 0}, {"level", "Info"}, {"message", "m"}}),
              "t p[0] <Info>: m");
    EXPECT_EQ(logLineText(json{{"process", "p"}, {"pid", "x"}}), " p[x] <>: ");
    EXPECT_EQ(logLineText(json::object()), "  <>: ");
}

}  // namespace
}  // namespace tolvane
