#pragma once
// Small readers of the debugger's JSON that the parser's files share.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane::ViewHierarchyParser {

// The object's entry under `key`; null when it has none or is no object.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The object's entry under `key` when it is a string.
inline std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json* found = member(object, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The record of that name in the table, or null.
inline const nlohmann::json* recordNamed(const PropertyTable& properties, std::string_view name) {
    auto found = properties.find(name);
    return found == properties.end() ? nullptr : found->second;
}

}  // namespace tolvane::ViewHierarchyParser
