#pragma once
// Reading the inspector protocol's JSON messages, which come from pages
// and trust nothing: a member of an object, a member's text, a member's
// non-negative whole number; nothing for anything else.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::bridge::webinspector {

inline const nlohmann::json* memberOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto member = object.find(key);
    return member == object.end() ? nullptr : &*member;
}

inline std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    const auto* member = memberOf(object, key);
    if (!member || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

inline std::optional<std::uint64_t> unsignedMember(const nlohmann::json& object, const char* key) {
    const auto* member = memberOf(object, key);
    if (!member || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    const auto value = member->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace tolvane::bridge::webinspector
