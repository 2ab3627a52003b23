/*
 * Checks step shaping against the schemas the real tool table registers, so a changed tool or
 * argument shows up here. The helper registers the tools on a server backed by a fake host and
 * hands each name and input schema to FlowSchema, whose shape() is then tried with good and bad
 * steps.
 */
#include "flows/FlowSchema.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "support/FakeAgentHost.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

// The schemas of the agent tool table, as the running system offers them.
FlowSchema agentToolSchema() {
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", TolvaneTools::instructions());
    TolvaneTools::registerTools(server, std::make_shared<tolvane::testing::FakeAgentHost>());
    std::vector<std::pair<std::string, json>> schemas;
    // at() throws when a tool lacks its name or input schema, which fails the test instead of
    // dropping the tool.
    for (const auto& tool : server->toolList().tools) schemas.emplace_back(tool.at("name"), tool.at("inputSchema"));
    return FlowSchema(schemas);
}

TEST(FlowSchemaToolTableTest, ShapesStepsForRealTools) {
    const FlowSchema schema = agentToolSchema();
    ASSERT_TRUE(schema.tools.count("save_screenshot"));
    // The bare value lands in path, and the text "true" becomes a boolean because the schema types
    // overwrite so.
    const auto shaped = schema.shape("save_screenshot", json{{"overwrite", "true"}}, json("shots/a.png"));
    EXPECT_TRUE(shaped.problems.empty()) << shaped.problems.front();
    EXPECT_EQ(shaped.arguments, (json{{"path", "shots/a.png"}, {"overwrite", true}}));
    EXPECT_TRUE(schema.tools.at("save_screenshot").acceptsDevice());
    EXPECT_EQ(schema.shape("save_screenshot", json{{"overwrite", "maybe"}}, std::nullopt).problems,
              std::vector<std::string>{"save_screenshot's overwrite is true or false, not maybe."});
    EXPECT_EQ(schema.shape("save_screenshots", json::object(), std::nullopt).problems,
              std::vector<std::string>{
                  "No tool named save_screenshots. Did you mean save_screenshot, take_screenshot? tolvane-cli tools lists "
                  "them."});
}

}  // namespace
}  // namespace tolvane
