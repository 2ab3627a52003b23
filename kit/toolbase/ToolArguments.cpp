/*
 * Reads single arguments out of a tool call's JSON and gives none, rather than throwing, when the
 * name is absent or the value has another type. Whole numbers take the path intArgument,
 * numberArgument, wholeNumber, so they accept whatever numberArgument accepts.
 */
#include "toolbase/ToolArguments.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tolvane::TolvaneTools {

std::optional<std::string> stringArgument(const std::string& name, const nlohmann::json& arguments) {
    // Arguments that are not an object, such as JSON null, read as if every argument were absent.
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> boolArgument(const std::string& name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end()) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>();
    // Booleans and numbers are one kind of value to the tools: 1 and 0 read
    // as true and false, any other number as nothing.
    if (found->is_number()) {
        // Read as a double, so 1 and 1.0 both give true; 2 or 0.5 falls through to none.
        const double value = found->get<double>();
        if (value == 1) return true;
        if (value == 0) return false;
    }
    return std::nullopt;
}

std::optional<double> numberArgument(const std::string& name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(name);
    if (found == arguments.end()) return std::nullopt;
    // Decoded JSON keeps booleans as the numbers 1 and 0.
    if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
    if (!found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::optional<std::int64_t> intArgument(const std::string& name, const nlohmann::json& arguments) {
    // 2.9 gives 2, -2.9 gives -2 and true gives 1.
    return wholeNumber(numberArgument(name, arguments));
}

std::optional<std::int64_t> wholeNumber(std::optional<double> number) {
    if (!number) return std::nullopt;
    // Infinity and NaN pass through trunc unchanged and are refused below. The range test has to
    // come before the cast, because casting a double that doesn't fit is undefined behaviour.
    const double value = std::trunc(*number);
    // 2^63 itself doesn't fit; -2^63 does.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::string> deviceArgument(const nlohmann::json& arguments) { return stringArgument("device", arguments); }

}  // namespace tolvane::TolvaneTools
