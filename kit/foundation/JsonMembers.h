#pragma once
// Reading members of decoded JSON answers (devicectl, the native bridge,
// lockdown values) where a member counts only with the expected type: a
// member of another type reads as missing. Include from source files only.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::jsonmember {

// The member, or null when `object` is no object or lacks it.
inline const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> text(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

inline std::optional<bool> flag(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// The member when it is an object, else an empty object.
inline const nlohmann::json& object(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto* value = find(object, key);
    return value && value->is_object() ? *value : empty;
}

}  // namespace tolvane::jsonmember
