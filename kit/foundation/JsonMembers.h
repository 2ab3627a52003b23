#pragma once
// Reading members of decoded JSON answers (devicectl, the native bridge,
// lockdown values, the debuggers' messages) where a member counts only with
// the expected type: a member of another type reads as missing. Include from
// source files, or from a header that already reads whole JSON.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A text member that says something: none for an empty one, as for a
// missing one.
inline std::optional<std::string> filledText(const nlohmann::json& object, std::string_view key) {
    auto value = text(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A list member of texts; empty when it is no list or holds anything but
// texts.
inline std::vector<std::string> texts(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> texts;
    for (const auto& entry : *value) {
        if (!entry.is_string()) return {};
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

inline std::optional<bool> flag(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// A number member as a whole number cut toward zero; none for anything
// else, or for a number no 64-bit integer holds.
inline std::optional<std::int64_t> whole(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return value->get<std::int64_t>();
    }
    const double number = std::trunc(value->get<double>());
    if (!std::isfinite(number) || number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// A member written as a whole number no less than zero; none for a
// fraction, a negative number or anything else.
inline std::optional<std::uint64_t> unsignedWhole(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    const auto number = value->get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

inline std::optional<double> real(const nlohmann::json& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The member when it is an object, else an empty object.
inline const nlohmann::json& object(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto* value = find(object, key);
    return value && value->is_object() ? *value : empty;
}

}  // namespace tolvane::jsonmember
