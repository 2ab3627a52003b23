/*
 * Checks how an agent host answers when a feature it is asked for isn't there. Actions run inside
 * a throwaway tool and go through the tool dispatcher, so the tests see the text and the
 * structured error an agent would get. Queries are called on the host directly and must give empty
 * or default values instead of failing. The tests share a fake host that knows two devices, and
 * its records and issues are what they set up and read back.
 */
#include "toolbase/AgentHost.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "android/AndroidDeviceProfile.h"
#include "android/AndroidList.h"
#include "android/AndroidSystemImage.h"
#include "approvals/AgentAppInfo.h"
#include "build/BuildProject.h"
#include "devices/SimulatorTypes.h"
#include "mcp/MCPServerTools.h"
#include "mcp/MCPTool.h"
#include "mcp/ToolDispatch.h"
#include "simulator/SimulatorSlimState.h"
#include "support/FakeAgentHost.h"
#include "webview/WebViewTarget.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Each test gets its own fixture, so issues put on the host in one test don't reach the next.
class AgentHostFixture : public ::testing::Test {
protected:
    // The records are set in the body because host is declared before phone: members are built in
    // declaration order, so phone doesn't exist yet while host is being built.
    AgentHostFixture() { host.records = {phone, DeviceRecord("U-2", "Tab")}; }

    // The answer an agent gets from a tool whose handler does `body` on the host.
    MCPCallOutcome callThroughTool(std::function<void(AgentHost&)> body) {
        // The tool table lives for one call, and the handler may hold body and host by reference
        // because both outlast that call.
        MCPServerTools tools;
        tools.registerTool(MCPTool("act", "Acts.", {{"device", {{"type", "string"}}}}, {"device"}, {}, false,
                                   [&](const json& arguments) {
                                       // The body runs before the device is resolved. If it
                                       // throws, the answer is the error; if it returns, the
                                       // answer is the device's name, so a feature that silently
                                       // did nothing would show up as "Ann's iPhone" and not pass
                                       // for a refusal.
                                       body(host);
                                       return std::vector<MCPContent>{
                                           MCPContent::makeText(host.resolveDevice(arguments["device"]).name)};
                                   }));
        // The call names U-1 whatever the body acts on, so resolving the device succeeds even for
        // bodies that use the made-up IDs S and E.
        return ToolDispatcher(tools).callTool("act", {{"device", "U-1"}});
    }

    testing::FakeAgentHost host;
    DeviceRecord phone{"U-1", "Ann's iPhone"};
};

// An action without its feature has to throw, with the code "unsupported" and a sentence naming
// what is missing. For example, bootSimulator gives the text "Error: Simulators aren't available
// here", while the structured message is the same sentence without "Error: ".
TEST_F(AgentHostFixture, MissingFeaturesFailWithTheirSentence) {
    // Default values will do, since no expected sentence mentions anything from them.
    const SimulatorDeviceType type;
    const AndroidDeviceProfile profile;
    const AndroidSystemImage image;
    const DeviceRecord& d = phone;
    struct Case {
        std::function<void(AgentHost&)> action;
        std::string sentence;
    };
    // Sentences are compared whole, so the wording counts: creating, booting and shutting down say
    // "Android emulators", while duplicating, wiping and deleting say "Emulators".
    const std::vector<Case> cases = {
        {[](AgentHost& h) { h.bootSimulator("S", true); }, "Simulators aren't available here"},
        {[](AgentHost& h) { h.shutDownSimulator("S"); }, "Simulators aren't available here"},
        {[&](AgentHost& h) { h.createSimulator(type, std::nullopt, "New", true, false); },
         "Simulators aren't available here"},
        {[](AgentHost& h) { h.deleteSimulator("S"); }, "Simulators aren't available here"},
        {[&](AgentHost& h) { h.createEmulator(profile, image, "Pixel"); }, "Android emulators aren't available here"},
        {[](AgentHost& h) { h.bootEmulator("E"); }, "Android emulators aren't available here"},
        {[](AgentHost& h) { h.shutDownEmulator("E"); }, "Android emulators aren't available here"},
        {[&](AgentHost& h) { h.startMirroring(d); }, "Starting a mirror isn't available here"},
        {[&](AgentHost& h) { h.stopMirroring(d); }, "Stopping a mirror isn't available here"},
        {[&](AgentHost& h) { h.reconnect(d); }, "Reconnecting isn't available here"},
        {[&](AgentHost& h) { h.unpair(d); }, "Unpairing isn't available here"},
        {[&](AgentHost& h) { h.remove(d); }, "Removing devices isn't available here"},
        {[&](AgentHost& h) { h.duplicateEmulator(d); }, "Emulators aren't available here"},
        {[&](AgentHost& h) { h.wipeEmulatorData(d); }, "Emulators aren't available here"},
        {[&](AgentHost& h) { h.deleteEmulator(d); }, "Emulators aren't available here"},
        {[&](AgentHost& h) { h.connectAndroidWiFi(d); }, "Android phones aren't available here"},
        {[&](AgentHost& h) { h.disconnectAndroidWiFi(d); }, "Android phones aren't available here"},
        {[](AgentHost& h) { h.exportDiagnostics("/tmp/d.zip"); }, "Diagnostics aren't available here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const auto outcome = callThroughTool(c.action);
        EXPECT_EQ(outcome.content, std::vector<MCPContent>{MCPContent::makeText("Error: " + c.sentence)});
        // Stops the test when there is no error, since the next check reads through the optional.
        ASSERT_TRUE(outcome.error);
        // An inputSent of false tells the agent that nothing reached the device.
        EXPECT_EQ(
            outcome.error->structuredContent(),
            (json{{"error", {{"code", "unsupported"}, {"message", c.sentence}, {"inputSent", false}}}}));
    }

    // The Web Inspector refusal has the same shape, with the code, the sentence and inputSent
    // compared as one object.
    const auto outcome = callThroughTool([&](AgentHost& h) { h.openWebInspector(WebViewTarget{}, d); });
    EXPECT_EQ(outcome.error->structuredContent(),
              (json{{"error",
                     {{"code", "unsupported"},
                      {"message", "Web Inspector windows aren't available here"},
                      {"inputSent", false}}}}));

    // A host that has the feature answers normally through the same road.
    EXPECT_EQ(callThroughTool([](AgentHost& h) { h.refreshAndroidDevices(); }).content,
              std::vector<MCPContent>{MCPContent::makeText("Ann's iPhone")});
}

TEST_F(AgentHostFixture, QueriesWithoutAFeatureAnswerEmpty) {
    // Calling through the base type reaches the host the way tools do, whatever names the fake
    // adds of its own.
    AgentHost& h = host;
    EXPECT_TRUE(h.removedDevices().empty());
    EXPECT_EQ(h.runningEngine("U-1"), nullptr);
    EXPECT_FALSE(h.isLocked(phone));
    EXPECT_EQ(h.simulatorList(), SimulatorList{});
    EXPECT_FALSE(h.slimState("U-1"));
    EXPECT_FALSE(h.idleShutdownNote("U-1"));
    EXPECT_FALSE(h.isAgentSimulator("U-1"));
    // The list is fetched once and its parts are checked one by one: no devices, and neither of
    // the two abilities claimed.
    const auto android = h.androidList();
    EXPECT_TRUE(android.emulators.empty());
    EXPECT_TRUE(android.phones.empty());
    EXPECT_FALSE(android.hasADB);
    EXPECT_FALSE(android.canStartEmulators);
    EXPECT_TRUE(h.androidSystemImages().empty());
    EXPECT_FALSE(h.isAgentEmulator("E"));
    EXPECT_TRUE(h.androidEmulatorsBeingCreated().empty());
    EXPECT_FALSE(h.isMirroringStopped(phone));
    EXPECT_TRUE(h.bugReportSettings().empty());
    EXPECT_FALSE(h.mirrorStatus(phone));
    EXPECT_FALSE(h.isHeadless());
    EXPECT_EQ(h.appSettings(), AgentAppSettings{});
    EXPECT_TRUE(h.buildProjects().empty());
    EXPECT_TRUE(h.canvasDeviceUDIDs().empty());
    EXPECT_FALSE(h.isCanvasShown());
    // A canvas that isn't shown and holds no devices still has a name.
    EXPECT_EQ(h.canvasName(), "Canvas");
    // Actions without a feature do nothing and don't fail.
    h.changeAppSettings({});
    // These calls have no result to compare; an exception from one of them would fail the test.
    h.openInBrowser("https://example.invalid/");
    h.tryNewerOS(phone);
    h.addToCanvas({phone});
    h.removeFromCanvas({phone});
    h.arrangeCanvas();
    // The actions above were handed the phone, and the host's device list must come out of them
    // unchanged.
    EXPECT_EQ(h.devices(), host.records);
}

TEST_F(AgentHostFixture, UnpairingIsRefusedOnlyForAnUntrustedDevice) {
    AgentHost& h = host;
    EXPECT_TRUE(h.canUnpair(phone));
    // A locked phone can still be unpaired; having an issue at all isn't what decides it.
    host.issues.emplace("U-1", DeviceIssue(DeviceIssue::Case::locked));
    EXPECT_TRUE(h.canUnpair(phone));
    // The old issue has to go first: emplace leaves an existing key alone, so without the erase
    // U-1 would stay "locked" and the last check would see true.
    host.issues.erase("U-1");
    host.issues.emplace("U-1", DeviceIssue(DeviceIssue::Case::notTrusted));
    EXPECT_FALSE(h.canUnpair(phone));
}

}  // namespace
}  // namespace tolvane
