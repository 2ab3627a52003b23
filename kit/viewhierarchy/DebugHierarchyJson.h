#pragma once
// Small readers of the debugger's JSON that the parser's files share; its
// members are read with jsonmember, which this brings along.
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane::ViewHierarchyParser {

// The record of that name in the table, or null.
inline const nlohmann::json* recordNamed(const PropertyTable& properties, std::string_view name) {
    auto found = properties.find(name);
    return found == properties.end() ? nullptr : found->second;
}

}  // namespace tolvane::ViewHierarchyParser
