#include "cli/ResultTable.h"

#include <nlohmann/json.hpp>

#include "cli/CLIOutput.h"

namespace tolvane {

std::string resultTable(const CLIToolResult& result, const std::string& listKey,
                        const std::vector<std::string>& header, const ResultRow& row) {
    const auto list = resultList(result, listKey);
    if (list.empty()) return result.text;
    std::vector<std::vector<std::string>> rows;
    rows.reserve(list.size());
    for (const auto& entry : list) rows.push_back(row(entry));
    return formatTable(header, rows);
}

std::string resultTable(const CLIToolResult& result, const std::string& listKey,
                        const std::vector<std::string>& header, const std::vector<std::string>& keys) {
    return resultTable(result, listKey, header, [&keys](const nlohmann::json& entry) {
        std::vector<std::string> cells;
        cells.reserve(keys.size());
        for (const auto& key : keys) cells.push_back(textFor(key, entry));
        return cells;
    });
}

}  // namespace tolvane
