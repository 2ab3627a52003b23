// volume, wifi and bluetooth: their checks, the one radio each switches,
// their time-outs and their JSON, against an app played by the test.
#include "cli/VolumeCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using VolumeCommands = testing::ToolCallCommandTest;

// The range check comes after the parsing of a whole number, so -5 and 101 get the range message
// while 50.5 gets the one for an invalid value. A level of -1 is read as a number even without
// "--" before it, not as an option. The states are case-sensitive: "On" is refused.
TEST_F(VolumeCommands, RefuseLevelsAndStatesTheyDontTakeBeforeSendingAnything) {
    expectUsageErrors({
        {{"volume", "101"}, "The volume is 0 to 100."},
        {{"volume", "--", "-5"}, "The volume is 0 to 100."},
        {{"volume", "-1"}, "The volume is 0 to 100."},
        {{"volume", "fifty"}, "The value 'fifty' is invalid for '<level>'."},
        {{"volume", "50.5"}, "The value '50.5' is invalid for '<level>'."},
        {{"volume"}, "Missing expected argument '<level>'."},
        {{"wifi", "On"}, "The value 'On' is invalid for '<state>': it takes 'on' or 'off'."},
        {{"bluetooth", "true"}, "The value 'true' is invalid for '<state>': it takes 'on' or 'off'."},
        {{"wifi"}, "Missing expected argument '<state>'."},
    });
}

// Both radios go through set_connectivity, but a call carries only the key of the radio that was
// named, so switching one says nothing about the other. The levels 0 and 100 are in the table
// because they are the ends of the accepted range.
TEST_F(VolumeCommands, SendOneSettingEachWithItsTimeOut) {
    answerWith(toolResult("Done."));
    const struct {
        std::vector<std::string> line;
        std::string tool;
        json arguments;
        double timeout;
    } cases[] = {
        {{"volume", "0"}, "set_volume", {{"level", 0}}, 120},
        {{"volume", "100"}, "set_volume", {{"level", 100}}, 120},
        {{"volume", "35", "-d", "iPad"}, "set_volume", {{"level", 35}, {"device", "iPad"}}, 120},
        {{"wifi", "off"}, "set_connectivity", {{"wifi", false}}, 180},
        {{"wifi", "on"}, "set_connectivity", {{"wifi", true}}, 180},
        {{"bluetooth", "on"}, "set_connectivity", {{"bluetooth", true}}, 180},
        {{"bluetooth", "off", "--device", "Pixel 8"}, "set_connectivity", {{"bluetooth", false}, {"device", "Pixel 8"}}, 180},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.line);
        EXPECT_EQ(run.status, 0) << c.line[0] << " " << c.line[1] << run.err;
        EXPECT_EQ(run.out, "Done.\n");
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool);
        EXPECT_EQ(received.back().arguments, c.arguments);
        // Needed beside the comparison above, since the JSON library holds 35 and 35.0 to be
        // equal. Their dumped texts differ, so a level sent as a floating-point number fails only
        // here.
        EXPECT_EQ(received.back().arguments.dump(), c.arguments.dump()) << "numbers as integers, switches as booleans";
        EXPECT_EQ(plannedCall(c.line).timeout, c.timeout) << c.line[0];
    }
    EXPECT_EQ(plannedCall({"volume", "1"}).purpose, "set its volume");
    EXPECT_EQ(plannedCall({"wifi", "on"}).purpose, "switch its Wi-Fi");
    EXPECT_EQ(plannedCall({"bluetooth", "on"}).purpose, "switch its Bluetooth");
}

TEST_F(VolumeCommands, JSONIsTheToolsDataWithTheDevice) {
    // A result with data prints that data as its JSON, without the text or a "message" key. The
    // text is what the plain output shows.
    auto volume = dataResult("Volume set to 50 (8 of 16 steps).", {{"level", 50}, {"how", "volume buttons"}});
    volume.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(volume);
    const auto run = cli({"volume", "50", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(json::parse(run.out),
              (json{{"level", 50}, {"how", "volume buttons"}, {"device", {{"name", "iPhone"}, {"udid", "U-1"}}}}));

    // This result names no device, and its JSON then has no "device" key. The same answer serves
    // both runs below, one with --json and one without.
    answerWith(dataResult("Wi-Fi is off.", {{"wifi", false}, {"changed", {"wifi"}}}));
    EXPECT_EQ(json::parse(cli({"wifi", "off", "--json"}).out), (json{{"wifi", false}, {"changed", {"wifi"}}}));
    EXPECT_EQ(cli({"wifi", "off"}).out, "Wi-Fi is off.\n");
}

TEST_F(VolumeCommands, ARadioTheDeviceCantSwitchIsTheToolsFailure) {
    auto refused = toolResult("Error: This simulator has no Bluetooth to switch.", true);
    // The tool's own code isn't passed on: the JSON error below says "failed" although the result
    // says "unsupported".
    refused.errorCode = "unsupported";
    answerWith(refused);
    const auto run = cli({"bluetooth", "off", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out), jsonError("failed", "This simulator has no Bluetooth to switch."));
}

}  // namespace
}  // namespace tolvane
