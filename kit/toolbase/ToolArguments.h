#pragma once
// Reading a tool call's optional arguments by their JSON type.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::TolvaneTools {

// The argument `name` when it is present and a text; none otherwise.
std::optional<std::string> stringArgument(const std::string& name, const nlohmann::json& arguments);
// The argument `name` when it is present and a Boolean, or a number equal to
// 1 (true) or 0 (false); none otherwise.
std::optional<bool> boolArgument(const std::string& name, const nlohmann::json& arguments);
// The argument `name` as numberArgument reads it (true and false as 1 and
// 0), cut toward zero to an integer; none when it is absent, not a number,
// not finite or out of range.
std::optional<std::int64_t> intArgument(const std::string& name, const nlohmann::json& arguments);

}  // namespace tolvane::TolvaneTools
