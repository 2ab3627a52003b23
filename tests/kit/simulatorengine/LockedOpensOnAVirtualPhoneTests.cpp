// The tools that open apps and links on a virtual iPhone locked with a
// passcode, through the tool table and the agent host the tool server uses:
// each is refused as the locked phone's, sends nothing, and the phone stays
// locked on its Lock Screen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "EngineTestSupport.h"
#include "SimHomeAgentHost.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "VirtualDeviceLock.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPServer.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Calls the opening tools by name through the server and holds their answers against the phone's
// own state. SetUp builds the chain in order: booted simulator, host, engine, registered tools,
// and the passcode lock last, so the engine is already in hand when the phone locks. The test
// reads the error's code, sent flag and wording, asks both the engine and the device for the lock
// state after each call, and ends by searching the commands simctl was given.
class LockedOpensOnAVirtualPhone : public ::testing::Test {
protected:
    testing::StandInSimulators sims;
    std::string udid = sims.create("Locked Pocket");
    std::shared_ptr<testing::SimHomeAgentHost> host;
    std::shared_ptr<DeviceEngine> engine;
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");

    void SetUp() override {
        UserDefaults::setStandardForTesting(UserDefaults::inMemory());
        // Gives no tool a reason to be stopped, so the refusals below don't come from this gate.
        server->toolGate = [](const std::string&, const std::string&) -> std::optional<std::string> {
            return std::nullopt;
        };
        sims.boot(udid);
        host = std::make_shared<testing::SimHomeAgentHost>();
        engine = host->engineOnceListed(udid);
        // A fatal failure here ends SetUp; googletest then skips the test body but still runs
        // TearDown, where resetting a null engine does nothing.
        ASSERT_NE(engine, nullptr);
        TolvaneTools::registerTools(server, host);
        testing::lockVirtualDevice(sims.home(), udid, "1234");
    }
    void TearDown() override {
        engine.reset();
        host.reset();
        sims.shutdown(udid);
        UserDefaults::setStandardForTesting(nullptr);
    }
};

TEST_F(LockedOpensOnAVirtualPhone, AppsLinksAndSettingsAreRefusedWhileItIsLocked) {
    const std::string locked = "Locked Pocket is locked: iOS opens apps and links only once it's unlocked. ";
    struct Case {
        const char* tool;
        nlohmann::json arguments;
    };
    const Case cases[] = {
        {"launch_app", {{"bundle_id", "com.apple.Maps"}}},
        {"launch_app", {{"name", "Settings"}, {"relaunch", true}}},
        {"open_url", {{"url", "https://example.com/"}}},
        {"open_settings", {{"page", "wifi"}}},
        {"open_settings", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        const auto outcome = server->callTool(c.tool, c.arguments);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, std::optional<ToolErrorCode>(ToolErrorCode::deviceLocked));
        EXPECT_EQ(outcome.error->inputSent, std::optional<bool>(false));
        // A backward search from position 0 can match only at the start, so 0 means the message
        // begins with the sentence.
        EXPECT_EQ(outcome.error->message.rfind(locked, 0), 0u) << outcome.error->message;
        EXPECT_TRUE(outcome.error->message.ends_with(std::string(", then call ") + c.tool + " again."))
            << outcome.error->message;
        EXPECT_EQ(engine->isLocked(), std::optional<bool>(true));
        EXPECT_TRUE(testing::virtualDeviceReportsLocked(sims.home(), udid));
    }
    // The record also holds what SetUp ran, so the search looks for the two opening commands
    // instead of expecting none at all.
    for (const auto& line : sims.invocations()) {
        ASSERT_GE(line.size(), 2u);
        EXPECT_FALSE(line[0] == "simctl" && (line[1] == "launch" || line[1] == "openurl")) << line[1];
    }
}

}  // namespace
}  // namespace tolvane
