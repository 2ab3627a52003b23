#pragma once
// A virtual iPhone booted through the stand-in and served by the agent host
// the tool server uses, with the whole tool table registered on an MCP
// server, so that a test calls the tools as an agent's calls reach them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "SimHomeAgentHost.h"
#include "StandInSimulators.h"
#include "StandardDefaults.h"
#include "engine/DeviceEngine.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPServer.h"
#include "tools/ToolTable.h"

namespace tolvane::testing {

class ToolServerOnAVirtualPhone : public ::testing::Test {
    const tolvane::testing::StandardDefaults standardDefaults;
protected:
    explicit ToolServerOnAVirtualPhone(const std::string& name) : udid(sims.create(name)) {}

    StandInSimulators sims;
    std::string udid;
    std::shared_ptr<SimHomeAgentHost> host;
    std::shared_ptr<DeviceEngine> engine;
    std::shared_ptr<MCPServer> server = MCPServer::create(0, "token", "tolvane", "1.0", "");

    void SetUp() override {
        server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> {
            return std::nullopt;
        };
        sims.boot(udid);
        host = std::make_shared<SimHomeAgentHost>();
        engine = host->engineOnceListed(udid);
        ASSERT_NE(engine, nullptr);
        TolvaneTools::registerTools(server, host);
    }
    void TearDown() override {
        engine.reset();
        host.reset();
        sims.shutdown(udid);
    }
};

}  // namespace tolvane::testing
