// The tool list the app's MCP server leaves on disk, as tolvane-cli reads
// it while the app isn't running: whatever the bytes, a list or nothing,
// and every tool read has a name and a schema that is JSON text.
#include <nlohmann/json.hpp>

#include "cli/AppStateQueries.h"
#include "foundation/Json.h"
#include "fuzz/FuzzSupport.h"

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
    return 0;
}
