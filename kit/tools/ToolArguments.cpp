/*
 * Reads one named argument from a tool call's JSON. An absent argument, one of the wrong type and
 * arguments that aren't an object all give none, so callers choose the default and can't tell
 * these cases apart.
 */
#include "tools/ToolArguments.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tolvane::TolvaneTools {

std::optional<std::string> stringArgument(const std::string& name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> boolArgument(const std::string& name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::optional<std::int64_t> intArgument(const std::string& name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_integer()) {
        // Checked before the signed read, because a larger unsigned value would wrap to a negative
        // one.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return found->get<std::int64_t>();
    }
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double value = std::trunc(found->get<double>());
    // 2^63 itself doesn't fit; -2^63 does.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) return std::nullopt;
    // The range check has to come first, since casting a double that doesn't fit is undefined
    // behaviour.
    return static_cast<std::int64_t>(value);
}

}  // namespace tolvane::TolvaneTools
