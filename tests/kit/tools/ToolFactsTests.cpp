// Each tool's facts are written on its row; the table the layers below the
// tools read is written from the rows, and every fact names what it must:
// approval keys the approval centre knows, arguments the tool's schema has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "approvals/ApprovalCenter.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPToolList.h"
#include "support/FakeAgentHost.h"
#include "support/TestSupport.h"
#include "toolfacts/ToolFacts.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

namespace {

constexpr const char* tableFile = "kit/toolfacts/ToolFactsTable.cpp";

std::string quotedList(const std::vector<std::string>& texts) {
    std::vector<std::string> quoted;
    for (const auto& text : texts) quoted.push_back("\"" + text + "\"");
    return "{" + fmt::format("{}", fmt::join(quoted, ", ")) + "}";
}

// The table's source as it is written from `facts`: only what differs from
// a tool with no facts is spelled out.
std::string tableSource(const ToolFacts::Table& facts) {
    std::string entries;
    for (const auto& [name, fact] : facts) {
        std::vector<std::string> fields;
        if (fact.readsScreen) fields.push_back(".readsScreen = true");
        if (!fact.gateKeys.empty()) fields.push_back(".gateKeys = " + quotedList(fact.gateKeys));
        if (fact.inFlows == ToolFacts::InFlows::leftOut) fields.push_back(".inFlows = InFlows::leftOut");
        if (fact.replaysAtPoint) fields.push_back(".replaysAtPoint = true");
        if (!fact.shortForm.empty()) fields.push_back(".shortForm = \"" + fact.shortForm + "\"");
        if (!fact.readPaths.empty()) fields.push_back(".readPaths = " + quotedList(fact.readPaths));
        if (!fact.writtenPaths.empty()) fields.push_back(".writtenPaths = " + quotedList(fact.writtenPaths));
        if (fact.selectsDevice) fields.push_back(".selectsDevice = true");
        std::string line = "        {\"" + name + "\", {" + fmt::format("{}", fmt::join(fields, ", ")) + "}},\n";
        if (line.size() > 121)
            line = "        {\"" + name + "\",\n         {" + fmt::format("{}", fmt::join(fields, ",\n          ")) +
                   "}},\n";
        entries += line;
    }
    return "// Every agent tool's facts, written from the tool table's rows: change a\n"
           "// tool's facts on its row (kit/tools), then write this file again with\n"
           "//   TOLVANE_WRITE_TOOL_FACTS=1 build/bin/tests_tools --gtest_filter='ToolFacts.*'\n"
           "// A test of the tool table fails while the two differ.\n"
           "#include \"toolfacts/ToolFacts.h\"\n"
           "\n"
           "namespace tolvane {\n"
           "\n"
           "const ToolFacts::Table& ToolFacts::all() {\n"
           "    static const Table table{\n" +
           entries +
           "    };\n"
           "    return table;\n"
           "}\n"
           "\n"
           "}  // namespace tolvane\n";
}

// The listed tools' input schemas by name.
std::map<std::string, json> listedSchemas() {
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", tt::instructions());
    tt::registerTools(server, std::make_shared<tolvane::testing::FakeAgentHost>());
    std::map<std::string, json> schemas;
    for (const auto& tool : server->toolList().tools) schemas[tool["name"].get<std::string>()] = tool["inputSchema"];
    return schemas;
}

}  // namespace

TEST(ToolFacts, TheTableBelowTheToolsIsWrittenFromTheRows) {
    const auto fromRows = tt::rowFacts();
    if (std::getenv("TOLVANE_WRITE_TOOL_FACTS")) {
        std::ofstream(tolvane::testing::sourcePath(tableFile)) << tableSource(fromRows);
        GTEST_SKIP() << "wrote " << tableFile << ": build again and run without TOLVANE_WRITE_TOOL_FACTS";
    }
    std::vector<std::string> differing;
    for (const auto& [name, facts] : fromRows) {
        const auto* written = ToolFacts::of(name);
        if (!written || *written != facts) differing.push_back(name);
    }
    for (const auto& [name, facts] : ToolFacts::all())
        if (!fromRows.contains(name)) differing.push_back(name + " (no row)");
    EXPECT_EQ(differing, std::vector<std::string>{})
        << tableFile << " differs from the rows; write it again: TOLVANE_WRITE_TOOL_FACTS=1 build/bin/tests_tools "
        << "--gtest_filter='ToolFacts.*'";
    // Written from the same rows, the file reads as it was written.
    EXPECT_EQ(tolvane::testing::readFile(tolvane::testing::sourcePath(tableFile)), tableSource(fromRows));
    // Every listed tool has its row, and every row is listed.
    std::set<std::string> listed;
    for (const auto& [name, schema] : listedSchemas()) listed.insert(name);
    std::set<std::string> rowNames;
    for (const auto& [name, facts] : fromRows) rowNames.insert(name);
    EXPECT_EQ(rowNames, listed);
}

// A key a tool asks for that the centre doesn't know would never wait for
// the user; a key the centre knows that no tool asks for can't be named by
// its tool in headless --allow, and the command line wouldn't wait for it.
TEST(ToolFacts, EveryApprovalKeyIsTheCentresAndAskedForByOneTool) {
    std::map<std::string, std::vector<std::string>> askedBy;
    for (const auto& [name, facts] : ToolFacts::all())
        for (const auto& key : facts.gateKeys) askedBy[key].push_back(name);
    for (const auto& [key, tools] : askedBy) {
        EXPECT_TRUE(ApprovalCenter::riskyActionLabels().contains(key))
            << key << ", asked for by " << tools.front();
        EXPECT_EQ(tools.size(), 1u) << key << " is asked for by " << fmt::format("{}", fmt::join(tools, ", "));
    }
    for (const auto& [key, label] : ApprovalCenter::riskyActionLabels()) {
        EXPECT_TRUE(askedBy.contains(key)) << key << " is asked for by no tool";
        const auto tool = ApprovalCenter::askingToolByKey().find(key);
        ASSERT_NE(tool, ApprovalCenter::askingToolByKey().end()) << key;
        EXPECT_EQ(askedBy[key], std::vector<std::string>{tool->second});
    }
    // The tools that may wait for the user are those that ask.
    std::vector<std::string> asking;
    for (const auto& [name, facts] : ToolFacts::all())
        if (!facts.gateKeys.empty()) asking.push_back(name);
    EXPECT_EQ(ToolFacts::askingTools(), asking);
}

// A fact that names an argument names one the tool's schema has, so a
// renamed argument can't leave flows filling or resolving nothing; and a
// short form agrees with the argument the schema settles, or a saved flow's
// bare value would land under another argument when it runs.
TEST(ToolFacts, ArgumentsNamedByFactsAreTheSchemas) {
    const auto schemas = listedSchemas();
    for (const auto& [name, facts] : ToolFacts::all()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(schemas.contains(name));
        const auto& schema = schemas.at(name);
        std::vector<std::string> named = facts.readPaths;
        named.insert(named.end(), facts.writtenPaths.begin(), facts.writtenPaths.end());
        if (!facts.shortForm.empty()) named.push_back(facts.shortForm);
        for (const auto& argument : named) EXPECT_TRUE(schema["properties"].contains(argument)) << argument;
        std::vector<std::string> required;
        for (const auto& argument : schema.value("required", json::array()))
            if (argument != "device") required.push_back(argument.get<std::string>());
        if (!facts.shortForm.empty() && required.size() == 1) {
            EXPECT_EQ(facts.shortForm, required.front());
        }
    }
}
