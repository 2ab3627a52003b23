// The tool list the app's MCP server leaves on disk, as tolvane-cli reads
// it while the app isn't running: whatever the bytes, a list or nothing,
// and every tool read has a name and a schema that is JSON text. `tools`
// reads the same file into tool objects, which list as a table and as JSON
// without fail.
#include <string>

#include <nlohmann/json.hpp>

#include "cli/AppStateQueries.h"
#include "cli/ToolsCommand.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

void listsAsTools(const std::filesystem::path& file) {
    using namespace tolvane;
    const auto saved = Tools::savedToolObjects(file);
    if (!saved) return;
    const auto tools = Tools::sortByName(*saved);
    fuzz::check(tools.size() == saved->size(), "sorting keeps every tool");
    for (const auto& tool : tools) {
        fuzz::check(tool.size() == 3 && tool.contains("name") && tool.contains("description") &&
                        tool.contains("inputSchema"),
                    "a tool object has exactly its three keys");
        const auto cells = Tools::row(tool);
        fuzz::check(text::graphemeCount(cells[2]) <= 90, "what a tool does fits in 90 characters");
        // Its opening words, up to the first sentence's end.
        auto summary = cells[2];
        if (summary.ends_with("\u2026")) summary.erase(summary.size() - std::string("\u2026").size());
        if (tool["description"].is_string())
            fuzz::check(tool["description"].get<std::string>().find(summary) != std::string::npos,
                        "what a tool does opens its description");
    }
    fuzz::check(Tools::rendered(tools, false).starts_with("TOOL"), "the table opens with its header");
    const std::string listed = Tools::rendered(tools, true);
    const auto again = nlohmann::json::parse(listed, nullptr, false);
    fuzz::check(listed == "{}" || (again.is_object() && again["tools"].size() == tools.size()),
                "the JSON form lists every tool");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    static const auto file = fuzz::scratchFile("mcp-tools.json");
    fuzz::putFile(file, data, size);
    if (auto tools = readSavedToolList(file)) {
        for (const auto& tool : *tools) {
            const auto schema = readJson(tool.inputSchema);
            fuzz::check(!schema.is_discarded(), "a tool's schema is JSON text");
        }
    }
    listsAsTools(file);
    return 0;
}
