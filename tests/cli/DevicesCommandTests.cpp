// devices: the eight subcommands' calls and outputs, and the device list
// laid out from the list_devices data, against an app played by the test.
#include "cli/DevicesCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using DevicesCommand = testing::ToolCallCommandTest;

CLIToolResult listResult(const json& data, std::string text = "The list.") {
    CLIToolResult result;
    result.text = std::move(text);
    result.data = data.dump();
    return result;
}

const json threeDevices = json::parse(R"([
    {"name":"iPhone 15","kind":"simulator","platform":"iOS","osVersion":"17.5","connection":"local",
     "state":"booted","udid":"A-1","current":true,"mirroringStopped":false},
    {"name":"Pixel","kind":"android","platform":"Android","connection":"USB","state":"online","udid":"P-2",
     "current":false,"mirroringStopped":true,"issue":"Not authorised","fix":"Tap Allow on the phone"},
    {"name":"Watch","kind":"watch","platform":"watchOS","osVersion":"10","connection":"paired","state":"ready",
     "udid":"W-3","current":"true","mirroringStopped":"yes","issue":"Locked"}])");

TEST(DeviceListText, LaysOutTheDevicesWithTheCurrentOneAndTheirIssues) {
    EXPECT_EQ(deviceListText(listResult({{"devices", threeDevices}}), false),
              "   NAME       KIND       OS          CONNECTION  STATE                       UDID\n"
              "*  iPhone 15  simulator  iOS 17.5    local       booted                      A-1\n"
              "   Pixel      android    Android     USB         online (mirroring stopped)  P-2\n"
              "   Watch      watch      watchOS 10  paired      ready                       W-3\n"
              "Pixel: Not authorised. Tap Allow on the phone\n"
              "Watch: Locked. ");
}

TEST(DeviceListText, WithoutACurrentDeviceTheMarkerColumnStillTakesItsPlace) {
    const json one = json::parse(R"([{"name":"Pixel","kind":"android","platform":"Android","osVersion":"15",
        "connection":"USB","state":"online","udid":"P-2"}])");
    EXPECT_EQ(deviceListText(listResult({{"devices", one}}), false),
              "  NAME   KIND     OS          CONNECTION  STATE   UDID\n"
              "  Pixel  android  Android 15  USB         online  P-2");
}

TEST(DeviceListText, AnEmptyListIsTheAppsWordsUnlessAllWasAsked) {
    const std::string words = "No devices yet. Connect an iPhone or start a simulator.";
    for (const auto& data : {json{{"devices", json::array()}}, json::object(), json{{"devices", "none"}}})
        EXPECT_EQ(deviceListText(listResult(data, words), false), words) << data.dump();
    CLIToolResult notJSON;
    notJSON.text = words;
    notJSON.data = "[not json";
    EXPECT_EQ(deviceListText(notJSON, false), words);
    EXPECT_EQ(deviceListText(notJSON, true), "No devices in Tolvane's list.\n\nNo other simulators or emulators.");
}

TEST(DeviceListText, WithAllItAddsTheOtherSimulatorsAndTheNewModels) {
    const json data = {
        {"devices", json::array()},
        {"otherSimulators", json::parse(R"([
            {"name":"iPad Air","kind":"ipad","platform":"iOS","osVersion":"18.0","state":"shutdown","udid":"S-9"},
            {"name":"Tablet","kind":"emulator","platform":"Android","state":"stopped","udid":"E-1"}])")},
        {"simulatorModels", {"iPhone 16", "iPad mini"}},
        {"simulatorOSVersions", {"18.0", "17.5"}},
        {"emulatorModels", {"Pixel 9"}},
        {"emulatorOSVersions", {"16", "15 google_apis"}},
    };
    EXPECT_EQ(deviceListText(listResult(data), true),
              "No devices in Tolvane's list.\n"
              "\n"
              "Not in the list (simulators start <name> adds one):\n"
              "NAME      KIND      OS        STATE     UDID\n"
              "iPad Air  ipad      iOS 18.0  shutdown  S-9\n"
              "Tablet    emulator  Android   stopped   E-1\n"
              "\n"
              "New simulator models (simulators start --model <name>): iPhone 16, iPad mini\n"
              "Their OS versions (--os <version>; default the newest): 18.0, 17.5\n"
              "\n"
              "New Android emulator models (simulators start --model <name>): Pixel 9\n"
              "Their Android versions (--os <version>, \"16 google_apis\" for a Google APIs image; default the "
              "newest): 16, 15 google_apis");
}

TEST(DeviceListText, ModelListsNeedTheirModelsAndOnlyStrings) {
    const json one = json::parse(R"([{"name":"A","kind":"iphone","platform":"iOS","osVersion":"18",
        "connection":"USB","state":"ready","udid":"U","current":true}])");
    const json data = {{"devices", one},
                       {"simulatorOSVersions", {"18.0"}},
                       {"emulatorModels", {"Pixel 9"}},
                       {"emulatorOSVersions", {"16", 15}}};
    EXPECT_EQ(deviceListText(listResult(data), true),
              "   NAME  KIND    OS      CONNECTION  STATE  UDID\n"
              "*  A     iphone  iOS 18  USB         ready  U\n"
              "\n"
              "No other simulators or emulators.\n"
              "\n"
              "New Android emulator models (simulators start --model <name>): Pixel 9\n"
              "No Android version is installed for them: install one in Tolvane (the + button › New Emulator…).");
    EXPECT_EQ(deviceListText(listResult(data), false),
              "   NAME  KIND    OS      CONNECTION  STATE  UDID\n"
              "*  A     iphone  iOS 18  USB         ready  U");
}

TEST_F(DevicesCommand, EachSubcommandCallsItsToolWithItsArguments) {
    answerWith(toolResult("Done."));
    const struct {
        std::vector<std::string> line;
        std::string tool;
        json arguments;
        std::string purpose;
        double timeout;
    } cases[] = {
        {{"devices"}, "list_devices", json::object(), "list its devices", 120},
        {{"devices", "list"}, "list_devices", json::object(), "list its devices", 120},
        {{"devices", "list", "--all"}, "list_devices", {{"include_all_simulators", true}}, "list its devices", 120},
        {{"devices", "info"}, "get_device_info", json::object(), "read the device", 120},
        {{"devices", "info", "--settings", "-d", "iPhone 15"}, "get_device_info",
         {{"include_settings", true}, {"device", "iPhone 15"}}, "read the device", 120},
        {{"devices", "info", "--device", ""}, "get_device_info", json::object(), "read the device", 120},
        {{"devices", "select", "Pixel"}, "select_device", {{"device", "Pixel"}}, "select the device", 120},
        {{"devices", "select", ""}, "select_device", {{"device", ""}}, "select the device", 120},
        {{"devices", "start-mirroring", "-d", "Pixel"}, "start_mirroring", {{"device", "Pixel"}}, "mirror the device", 120},
        {{"devices", "stop-mirroring"}, "stop_mirroring", json::object(), "stop the mirror", 120},
        {{"devices", "reconnect", "--device", " A-1"}, "reconnect_device", {{"device", " A-1"}}, "reconnect the device",
         120},
        {{"devices", "unpair", "My iPhone"}, "unpair_device", {{"device", "My iPhone"}}, "unpair the device", 180},
        {{"devices", "remove", "Old Sim"}, "remove_device", {{"device", "Old Sim"}}, "remove the device", 120},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.line);
        const std::string label = c.line.size() > 1 ? c.line[1] : c.line[0];
        EXPECT_EQ(run.status, 0) << label << run.err;
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool) << label;
        EXPECT_EQ(received.back().arguments, c.arguments) << label;
        const auto planned = plannedCall(c.line);
        EXPECT_EQ(planned.purpose, c.purpose) << label;
        EXPECT_EQ(planned.timeout, c.timeout) << label;
    }
}

TEST_F(DevicesCommand, RefusesCommandLinesItDoesntTake) {
    expectUsageErrors({
        {{"devices", "select"}, "Missing expected argument '<device>'."},
        {{"devices", "remove"}, "Missing expected argument '<device>'."},
        {{"devices", "select", "A", "--device", "B"}, "Unknown option '--device'."},
        {{"devices", "list", "-d", "A"}, "Unknown option '-d'."},
        {{"devices", "info", "--all"}, "Unknown option '--all'."},
    });
}

TEST_F(DevicesCommand, ListPrintsTheTableOrTheDataAndTheOthersTheToolsText) {
    answerWith(listResult({{"devices", threeDevices}}, "3 devices."));
    const auto table = cli({"devices"});
    EXPECT_EQ(table.status, 0);
    EXPECT_TRUE(table.out.starts_with("   NAME       KIND")) << table.out;
    EXPECT_TRUE(table.out.ends_with("Watch: Locked. \n")) << table.out;

    answerWith(listResult({{"devices", json::array()}}, "No devices in Tolvane yet."));
    EXPECT_EQ(cli({"devices", "list"}).out, "No devices in Tolvane yet.\n");
    EXPECT_EQ(cli({"devices", "list", "--all"}).out,
              "No devices in Tolvane's list.\n\nNo other simulators or emulators.\n");
    EXPECT_EQ(json::parse(cli({"devices", "list", "--json"}).out), (json{{"devices", json::array()}}))
        << "JSON keeps the empty list rather than the app's words";

    auto started = toolResult("Mirroring Pixel again.");
    started.device = CLIToolResult::Device{"Pixel", "P-2"};
    answerWith(started);
    const auto mirror = cli({"devices", "start-mirroring", "--json"});
    EXPECT_EQ(json::parse(mirror.out),
              (json{{"message", "Mirroring Pixel again."}, {"device", {{"name", "Pixel"}, {"udid", "P-2"}}}}));
    EXPECT_EQ(cli({"devices", "start-mirroring"}).out, "Mirroring Pixel again.\n");

    auto selected = listResult({{"name", "Pixel"}, {"udid", "P-2"}}, "Pixel is the device now.");
    selected.device = CLIToolResult::Device{"Other", "O-1"};
    answerWith(selected);
    EXPECT_EQ(json::parse(cli({"devices", "select", "Pixel", "--json"}).out),
              (json{{"name", "Pixel"}, {"udid", "P-2"}, {"device", {{"name", "Other"}, {"udid", "O-1"}}}}));
}

TEST_F(DevicesCommand, ADeclinedUnpairIsNotApproved) {
    answerWith(toolResult("Declined in Tolvane: unpairing My iPhone.", true));
    const auto run = cli({"devices", "unpair", "My iPhone", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out), jsonError("not_approved", "Declined in Tolvane: unpairing My iPhone."));
}

// Adding back is the user's, not an agent tool's: its own request, by name
// or UDID, answered with the app's sentence or its refusal.
TEST_F(DevicesCommand, AddBackAsksTheAppToPutTheRemovedDeviceBack) {
    auto added = toolResult("Added Old iPad back to Tolvane's list.");
    added.device = CLIToolResult::Device{"Old iPad", "IPAD-1"};
    answerWith(added);
    const auto run = cli({"devices", "add-back", "Old iPad"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Added Old iPad back to Tolvane's list.\n");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests().back().command, "devices.addBack");
    EXPECT_EQ(requests().back().device, "Old iPad");
    EXPECT_EQ(requests().back().tool, std::nullopt);
    EXPECT_EQ(json::parse(cli({"devices", "add-back", "IPAD-1", "--json"}).out),
              (json{{"message", "Added Old iPad back to Tolvane's list."},
                    {"device", {{"name", "Old iPad"}, {"udid", "IPAD-1"}}}}));

    auto missed = toolResult("No removed device matches \"Desk\". Off the list: Old iPad (IPAD-1).", true);
    missed.errorCode = "notFound";
    answerWith(missed);
    const auto refused = cli({"devices", "add-back", "Desk"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: No removed device matches \"Desk\". Off the list: Old iPad (IPAD-1).\n");

    // Without a name it asks what there is to add back.
    answerWith(toolResult("Off the list: Old iPad (IPAD-1). tolvane-cli devices add-back <name or UDID> puts one back."));
    const auto listed = cli({"devices", "add-back"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Off the list: Old iPad (IPAD-1). tolvane-cli devices add-back <name or UDID> puts one back.\n");
    EXPECT_EQ(requests().back().command, "devices.addBack");
    EXPECT_EQ(requests().back().device.value_or(""), "");
}

TEST_F(DevicesCommand, HelpListsTheSubcommandsInOrder) {
    const auto help = cli({"devices", "--help"}).out;
    std::size_t at = 0;
    for (const char* name : {"list", "info", "select", "start-mirroring", "stop-mirroring", "reconnect",
                             "unpair", "remove", "add-back"}) {
        const auto found = help.find(std::string("  ") + name, at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << help;
        at = found;
    }
}

}  // namespace
}  // namespace tolvane
