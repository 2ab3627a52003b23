#pragma once
// The table a command prints from a list in a tool result's data: one row
// per object of the list, in its order, under a header of capitals; the
// tool's own text when the list is empty or missing.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"

namespace tolvane {

// The cells of one row, read from one object of the list.
using ResultRow = std::function<std::vector<std::string>(const nlohmann::json& entry)>;

std::string resultTable(const CLIToolResult& result, const std::string& listKey,
                        const std::vector<std::string>& header, const ResultRow& row);
// The same with each cell the entry's value under the column's key, read
// with textFor.
std::string resultTable(const CLIToolResult& result, const std::string& listKey,
                        const std::vector<std::string>& header, const std::vector<std::string>& keys);

}  // namespace tolvane
