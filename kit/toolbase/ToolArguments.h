#pragma once
// Reading a tool call's arguments. Each tool reads its arguments once, where
// the call comes in, into a small value of its own type, and works from that;
// the readers here take one argument by its JSON type, as the input schema
// has already checked its shape.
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
// The argument `name` as a number: floating-point and integer values, and
// true and false as 1 and 0; none for anything else (absent, text such as "5").
std::optional<double> numberArgument(const std::string& name, const nlohmann::json& arguments);
// The argument `name` as numberArgument reads it, as wholeNumber makes it.
std::optional<std::int64_t> intArgument(const std::string& name, const nlohmann::json& arguments);
// A number cut toward zero to an integer; none when there is none, or it is
// not finite or out of range.
std::optional<std::int64_t> wholeNumber(std::optional<double> number);

// The device a call names: its `device` argument (a name or UDID), none for
// the selected device.
std::optional<std::string> deviceArgument(const nlohmann::json& arguments);

}  // namespace tolvane::TolvaneTools
