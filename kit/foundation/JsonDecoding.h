#pragma once
// Strict decoding helpers for the JSON forms of the engine's value types:
// a key of the wrong kind fails instead of being coerced (nlohmann would read
// true as the number 1), and enumerations read back only from their raw
// values. For .cpp files only: this pulls in the whole JSON library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/EnumTable.h"

namespace tolvane::jsondecode {

[[noreturn]] inline void fail(const nlohmann::json& at, const std::string& what) {
    throw nlohmann::json::type_error::create(302, what, &at);
}

inline const nlohmann::json& object(const nlohmann::json& j) {
    if (!j.is_object()) fail(j, std::string("expected an object, found ") + j.type_name());
    return j;
}

inline const nlohmann::json& member(const nlohmann::json& j, const char* key) {
    auto it = object(j).find(key);
    if (it == j.end()) throw nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found", &j);
    return *it;
}

inline double number(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (!v.is_number()) fail(v, std::string("'").append(key).append("' must be a number"));
    return v.get<double>();
}

inline std::string string(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (!v.is_string()) fail(v, std::string("'") + key + "' must be a string");
    return v.get<std::string>();
}

// A missing key or null is absent; any other kind than a string fails.
inline std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
    auto it = object(j).find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(*it, std::string("'") + key + "' must be a string");
    return it->get<std::string>();
}

template <class E>
nlohmann::json enumValue(E value) {
    return std::string(rawValue(value));
}

template <class E>
E enumFrom(const nlohmann::json& j) {
    if (!j.is_string()) fail(j, "expected a raw value string");
    const auto& raw = j.get_ref<const std::string&>();
    auto value = fromRawValue<E>(std::string_view(raw));
    if (!value) fail(j, "unknown raw value '" + raw + "'");
    return *value;
}

}  // namespace tolvane::jsondecode
