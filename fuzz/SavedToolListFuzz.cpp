// The tool list the app's MCP server saves, as `tools` reads it when the app
// isn't running: whatever the file holds, reading gives tool objects or
// nothing, and the objects list as a table and as JSON without fail.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/ToolsCommand.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

const std::filesystem::path& savedListFile() {
    static const std::filesystem::path file = tolvane::fuzz::scratchFolder() / "mcp-tools.json";
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    fuzz::putFile(savedListFile(), data, size);
    const auto saved = Tools::savedToolObjects(savedListFile());
    if (!saved) return 0;
    const auto tools = Tools::sortByName(*saved);
    fuzz::check(tools.size() == saved->size(), "sorting keeps every tool");
    for (const auto& tool : tools) {
        fuzz::check(tool.size() == 3 && tool.contains("name") && tool.contains("description") &&
                        tool.contains("inputSchema"),
                    "a tool object has exactly its three keys");
        const auto cells = Tools::row(tool);
        fuzz::check(text::graphemeCount(cells[2]) <= 90, "what a tool does fits in 90 characters");
        fuzz::check(cells[2].find('.') == std::string::npos || cells[2].ends_with("…"), "one sentence, no full stop");
    }
    const std::string table = Tools::rendered(tools, false);
    fuzz::check(table.starts_with("TOOL"), "the table opens with its header");
    const std::string listed = Tools::rendered(tools, true);
    const auto again = nlohmann::json::parse(listed, nullptr, false);
    fuzz::check(listed == "{}" || (again.is_object() && again["tools"].size() == tools.size()),
                "the JSON form lists every tool");
    return 0;
}
