#include "mcp/MCPToolList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServerTools.h"
#include "support/LoggedErrors.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

TEST(MCPToolListTest, TheFileIsNamedAfterTheEndpointFile) {
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/a/Tolvane/mcp.json", "/a/Tolvane/mcp-tools.json"},
        {"/a/endpoint.local.json", "/a/endpoint.local-tools.json"},
        {"/a/endpoint", "/a/endpoint-tools.json"},
    };
    for (const auto& [endpoint, expected] : cases) EXPECT_EQ(MCPToolList::url(endpoint), expected) << endpoint;
}

class ToolListFileTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path endpoint = dir / "new/folder/mcp.json";
    fs::path file = dir / "new/folder/mcp-tools.json";
    ScopedEnv variable{"TOLVANE_MCP_ENDPOINT_FILE", endpoint.string()};
    testing::LoggedErrors logged;

    static MCPToolList registeredList(const std::string& tapDescription) {
        MCPServerTools tools;
        auto none = [](const json&) { return std::vector<MCPContent>{}; };
        tools.registerTool(MCPTool("open_url", "Opens a URL like https://example.com/a.", {{"url", {{"type", "string"}}}},
                                   {"url"}, {}, false, none));
        tools.registerTool(MCPTool("tap", tapDescription,
                                   {{"device", {{"type", "string"}, {"pattern", "\\S"}}}, {"x", {{"type", "number"}}}},
                                   {}, {}, false, none));
        return tools.toolList("tolvane", "0.1", "Line one.\nLine two — with a dash.");
    }

    void makeOld() {
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    }
};

TEST_F(ToolListFileTest, WrittenCompactSortedOwnerOnlyAndReadBack) {
    const MCPToolList list = registeredList("Taps.");
    MCPEndpointFile::write(list);

    const std::string text = testing::readFile(file);
    EXPECT_EQ(text,
              R"({"instructions":"Line one.\nLine two — with a dash.","name":"tolvane","tools":[)"
              R"({"description":"Opens a URL like https://example.com/a.","inputSchema":{"additionalProperties":false,)"
              R"("properties":{"url":{"type":"string"}},"required":["url"],"type":"object"},"name":"open_url"},)"
              R"({"description":"Taps.","inputSchema":{"additionalProperties":false,"properties":{"device":)"
              R"({"description":"The device: a name or UDID from list_devices. Leave it out for this session's device )"
              R"((list_devices marks it *). target is the same argument: give one of them.","pattern":"^$|\\S",)"
              R"("type":"string"},"target":{"description":"The same as device (a name or UDID): give one of them.",)"
              R"("pattern":"\\S","type":"string"},"x":{"type":"number"}},"type":"object"},"name":"tap"}],)"
              R"("version":"0.1"})");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_EQ(MCPToolList::read(endpoint), list);
    EXPECT_FALSE(fs::exists(endpoint)) << "the tool list alone writes no endpoint file";
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(ToolListFileTest, AnUnchangedListKeepsItsFileAndAChangedOneReplacesIt) {
    registeredList("Taps.").write(endpoint);
    makeOld();
    const auto old = fs::last_write_time(file);

    registeredList("Taps.").write(endpoint);
    EXPECT_EQ(fs::last_write_time(file), old);

    registeredList("Taps a point.").write(endpoint);
    EXPECT_GT(fs::last_write_time(file), old);
    EXPECT_EQ(MCPToolList::read(endpoint), registeredList("Taps a point."));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"mcp-tools.json"});
}

TEST_F(ToolListFileTest, BrokenFilesReadAsNothingAndAreOverwritten) {
    const json good = registeredList("Taps.").json();
    auto without = [&](const char* key) { json j = good; j.erase(key); return j.dump(); };
    auto with = [&](const char* key, json value) { json j = good; j[key] = std::move(value); return j.dump(); };
    json badTool = good;
    badTool["tools"][1].erase("inputSchema");
    json namelessTool = good;
    namelessTool["tools"][0]["name"] = 7;
    std::string deepSchema = good.dump();
    deepSchema.insert(deepSchema.find("\"inputSchema\":{") + 15,
                      "\"deep\":" + std::string(20'000, '[') + std::string(20'000, ']') + ",");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"name\":"},
        {"an array", "[]"},
        {"no instructions", without("instructions")},
        {"no name", without("name")},
        {"no version", without("version")},
        {"no tools", without("tools")},
        {"version a number", with("version", 1)},
        {"tools an object", with("tools", json::object())},
        {"a tool without a schema", badTool.dump()},
        {"a tool whose name is a number", namelessTool.dump()},
        {"a schema nesting too deep", deepSchema},
    };
    for (const auto& [what, contents] : cases) {
        SCOPED_TRACE(what);
        testing::writeFile(file, contents);
        EXPECT_FALSE(MCPToolList::read(endpoint));
        registeredList("Taps.").write(endpoint);
        EXPECT_EQ(MCPToolList::read(endpoint), registeredList("Taps."));
    }
    fs::remove(file);
    EXPECT_FALSE(MCPToolList::read(endpoint)) << "missing";
    fs::create_directory(file);
    EXPECT_FALSE(MCPToolList::read(endpoint)) << "a folder";
}

TEST_F(ToolListFileTest, AFailedWriteIsThrownToCallersAndAnsweredByTheEndpointWriter) {
    testing::writeFile(dir / "new", "a file where the folder should be");
    EXPECT_THROW(registeredList("Taps.").write(endpoint), std::system_error);

    std::optional<std::string> failure;
    EXPECT_NO_THROW(failure = MCPEndpointFile::write(registeredList("Taps.")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("could not write " + file.string() + ": ", 0), 0u) << *failure;
    EXPECT_TRUE(logged.lines().empty());
}

}  // namespace
}  // namespace tolvane
