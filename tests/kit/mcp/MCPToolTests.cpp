#include "mcp/MCPTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "mcp/MCPServerTools.h"
#include "mcp/MCPToolList.h"

namespace tolvane {
namespace {

using nlohmann::json;

MCPTool::Handler answering(std::string text) {
    return [text](const json&) { return std::vector<MCPContent>{MCPContent::makeText(text)}; };
}

MCPTool makeTool(const std::string& name, const json& properties, const std::vector<std::string>& required = {},
                 std::string answer = "ok") {
    return MCPTool(name, "Does " + name + ".", properties, required, {}, false, answering(std::move(answer)));
}

// Every schema says it takes no other arguments (as the server refuses
// them), at every depth where it lists properties; the device selector and
// its target alias carry the shared descriptions unless a tool gives its own.
TEST(MCPToolTest, SchemaFormsAndDeviceFlags) {
    const json selector = {{"type", "string"}, {"pattern", "\\S"}};
    const json coordinate = {{"type", "number"}, {"minimum", -1000000}, {"maximum", 1000000}};
    const json optionalDevice = {{"type", "string"},
                                 {"pattern", "^$|\\S"},
                                 {"description", MCPTool::optionalDeviceDescription}};
    const json optionalTarget = {{"type", "string"}, {"pattern", "\\S"}, {"description", MCPTool::optionalTargetDescription}};
    const json requiredDevice = {{"type", "string"}, {"pattern", "\\S"}, {"description", MCPTool::requiredDeviceDescription}};
    const json requiredTarget = {{"type", "string"}, {"pattern", "\\S"}, {"description", MCPTool::targetDescription}};
    struct Case {
        const char* what;
        json properties;
        std::vector<std::string> required;
        json schema;
        bool accepts;
        bool needsDevice;
    };
    const std::vector<Case> cases = {
        {"no device, no required", {{"x", coordinate}}, {},
         {{"type", "object"}, {"properties", {{"x", coordinate}}}, {"additionalProperties", false}}, false, false},
        {"no device, required kept in order", {{"x", coordinate}, {"y", coordinate}}, {"y", "x"},
         {{"type", "object"},
          {"properties", {{"x", coordinate}, {"y", coordinate}}},
          {"required", {"y", "x"}},
          {"additionalProperties", false}},
         false, false},
        {"no properties at all", json::object(), {},
         {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}, false, false},
        {"optional device",
         {{"device", selector}, {"x", coordinate}},
         {"x"},
         {{"type", "object"},
          {"properties", {{"device", optionalDevice}, {"target", optionalTarget}, {"x", coordinate}}},
          {"required", {"x"}},
          {"additionalProperties", false}},
         true, false},
        {"optional device with a description of its own",
         {{"device", {{"type", "string"}, {"description", "The phone."}}}},
         {},
         {{"type", "object"},
          {"properties",
           {{"device", {{"type", "string"}, {"pattern", "^$|\\S"}, {"description", "The phone."}}},
            {"target", {{"type", "string"}, {"description", MCPTool::optionalTargetDescription}}}}},
          {"additionalProperties", false}},
         true, false},
        {"required device alone",
         {{"device", selector}},
         {"device"},
         {{"type", "object"},
          {"properties", {{"device", requiredDevice}, {"target", requiredTarget}}},
          {"minProperties", 1},
          {"additionalProperties", false}},
         true, true},
        {"required device among other required arguments",
         {{"device", selector}, {"name", {{"type", "string"}}}, {"wifi", {{"type", "boolean"}}}},
         {"wifi", "device", "name"},
         {{"type", "object"},
          {"properties",
           {{"device", requiredDevice},
            {"target", requiredTarget},
            {"name", {{"type", "string"}}},
            {"wifi", {{"type", "boolean"}}}}},
          {"required", {"wifi", "name"}},
          {"additionalProperties", false}},
         true, true},
        {"caller's own target is replaced",
         {{"device", selector}, {"target", {{"type", "integer"}}}},
         {"device"},
         {{"type", "object"},
          {"properties", {{"device", requiredDevice}, {"target", requiredTarget}}},
          {"minProperties", 1},
          {"additionalProperties", false}},
         true, true},
        {"device given as a plain text is no selector",
         {{"device", "string"}},
         {"device"},
         {{"type", "object"},
          {"properties", {{"device", "string"}}},
          {"required", {"device"}},
          {"additionalProperties", false}},
         false, false},
        {"nested objects that list properties are closed too; maps and open ones stay as they are",
         {{"steps", {{"type", "array"}, {"items", {{"type", "object"}, {"properties", {{"tool", selector}}}}}}},
          {"environment", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
          {"extra", {{"type", "object"}, {"properties", {{"a", coordinate}}}, {"additionalProperties", true}}}},
         {},
         {{"type", "object"},
          {"properties",
           {{"steps",
             {{"type", "array"},
              {"items", {{"type", "object"}, {"properties", {{"tool", selector}}}, {"additionalProperties", false}}}}},
            {"environment", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
            {"extra", {{"type", "object"}, {"properties", {{"a", coordinate}}}, {"additionalProperties", true}}}}},
          {"additionalProperties", false}},
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MCPTool tool = makeTool("t", c.properties, c.required);
        EXPECT_EQ(tool.inputSchema(), c.schema) << tool.inputSchema().dump();
        EXPECT_EQ(tool.acceptsDeviceSelector(), c.accepts);
        EXPECT_EQ(tool.requiresDevice(), c.needsDevice);
        EXPECT_EQ(tool.listedDescription(),
                  (json{{"name", "t"}, {"description", "Does t."}, {"inputSchema", c.schema}}));
    }
}

TEST(MCPToolTest, ASchemaJSONCannotHoldIsListedEmptyButTheToolStillWorks) {
    const MCPTool tool = makeTool("odd", {{"x", {{"type", "number"}, {"maximum", std::numeric_limits<double>::infinity()}}}},
                                  {}, "still here");
    EXPECT_EQ(tool.listedDescription(), (json{{"name", "odd"}, {"description", "Does odd."}, {"inputSchema", json::object()}}));

    MCPServerTools tools;
    tools.registerTool(tool);
    EXPECT_EQ(tools.listedTools().at(0)["inputSchema"], json::object());
    auto found = tools.tool("odd");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->handler()(json::object()), std::vector<MCPContent>{MCPContent::makeText("still here")});
}

TEST(MCPServerToolsTest, RegistrationOrderReplacementAndCopies) {
    MCPServerTools tools;
    tools.registerTool(makeTool("list_devices", json::object()));
    tools.registerTool(makeTool("tap", {{"x", {{"type", "number"}}}}, {}, "first tap"));
    tools.registerTool(makeTool("wait", json::object()));
    EXPECT_EQ(tools.toolNames(), (std::vector<std::string>{"list_devices", "tap", "wait"}));

    // A call that already holds the tool keeps it when the name is taken again.
    const auto running = tools.tool("tap");
    ASSERT_TRUE(running);
    tools.registerTool(makeTool("tap", {{"y", {{"type", "number"}}}}, {"y"}, "second tap"));

    EXPECT_EQ(tools.toolNames(), (std::vector<std::string>{"list_devices", "tap", "wait"}));
    EXPECT_EQ(tools.listedTools().size(), 3u);
    EXPECT_EQ(tools.listedTools()[1]["inputSchema"]["required"], json::array({"y"}));
    EXPECT_EQ(tools.tool("tap")->handler()(json::object()).at(0).text, "second tap");
    EXPECT_EQ(running->handler()(json::object()).at(0).text, "first tap");
    EXPECT_FALSE(tools.tool("swipe"));

    const MCPToolList list = tools.toolList("tolvane", "0.1", "Use the tools.");
    EXPECT_EQ(list, MCPToolList("tolvane", "0.1", "Use the tools.", tools.listedTools()));
    EXPECT_EQ(list.hashValue(), MCPToolList("tolvane", "0.1", "Use the tools.", tools.listedTools()).hashValue());
}

}  // namespace
}  // namespace tolvane
