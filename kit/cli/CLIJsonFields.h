#pragma once
// Reading and writing the fields of the exchange records: a required field
// must be there with its JSON type (no coercion of true into 1), an optional
// one may be missing or null, and an absent optional is never written.
// For the records' .cpp files only.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/JsonDecoding.h"

namespace tolvane::clifields {

using jsondecode::fail;
using jsondecode::member;
using jsondecode::object;
using jsondecode::optionalString;
using jsondecode::string;

inline bool flag(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (!v.is_boolean()) fail(v, std::string("'") + key + "' must be a Boolean");
    return v.get<bool>();
}

inline std::optional<bool> optionalFlag(const nlohmann::json& j, const char* key) {
    auto it = object(j).find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) fail(*it, std::string("'") + key + "' must be a Boolean");
    return it->get<bool>();
}

// An integer that fits a 32-bit signed number; a fraction or a larger
// number fails.
inline std::int32_t int32(const nlohmann::json& j, const char* key) {
    const auto& v = member(j, key);
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            fail(v, std::string("'") + key + "' is out of range");
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    }
    if (!v.is_number_integer()) fail(v, std::string("'") + key + "' must be an integer");
    const auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        fail(v, std::string("'") + key + "' is out of range");
    return static_cast<std::int32_t>(n);
}

// A nested record or list, read with its own from_json; null is absent.
template <class T>
std::optional<T> optionalValue(const nlohmann::json& j, const char* key) {
    auto it = object(j).find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->template get<T>();
}

template <class T>
void put(nlohmann::json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

}  // namespace tolvane::clifields
