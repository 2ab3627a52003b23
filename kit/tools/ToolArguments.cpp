#include "tools/ToolArguments.h"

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

}  // namespace tolvane::TolvaneTools
