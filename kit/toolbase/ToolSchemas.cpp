#include "toolbase/ToolSchemas.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace tolvane::TolvaneTools {

ToolRow describe(ToolRow row, std::string description, nlohmann::json arguments,
                 const std::vector<std::string>& required) {
    row.description = std::move(description);
    row.properties.update(arguments);
    row.required.insert(row.required.end(), required.begin(), required.end());
    return row;
}

namespace Schemas {

namespace {

nlohmann::json bound(double value) {
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15) return static_cast<std::int64_t>(value);
    return value;
}

}  // namespace

nlohmann::json described(nlohmann::json schema, std::string_view description) {
    if (!description.empty()) schema["description"] = description;
    return schema;
}

nlohmann::json deviceSelector() { return matching("\\S"); }

nlohmann::json coordinate(std::string_view description) { return number(-1000000, 1000000, description); }

nlohmann::json pointX(std::string_view what) {
    return coordinate(std::string(what) + ": x in screen points from the left edge (with y).");
}

nlohmann::json pointY(std::string_view what) {
    return coordinate(std::string(what) + ": y in screen points from the top edge (with x).");
}

nlohmann::json rectangle() { return {{"type", "array"}, {"items", coordinate()}, {"minItems", 4}, {"maxItems", 4}}; }

nlohmann::json elementReference(std::string_view description) {
    return matching("^[eE][0-9]{1,6}$", description);
}

nlohmann::json screenAfter(bool longDescription) {
    return oneOf({"none", "changes", "elements"},
                 longDescription
                     ? "Also answer with the screen after it, so you needn't list it: changes (what changed since "
                       "your last list_elements; your refs still hold, else the whole new listing) or elements (the "
                       "whole new listing). Default none (at once)."
                     : "Also answer with the screen after it (see tap).");
}

nlohmann::json text(std::string_view description) { return described({{"type", "string"}}, description); }

nlohmann::json boolean(std::string_view description) { return described({{"type", "boolean"}}, description); }

nlohmann::json number(double minimum, double maximum, std::string_view description) {
    return described({{"type", "number"}, {"minimum", bound(minimum)}, {"maximum", bound(maximum)}}, description);
}

nlohmann::json integer(long minimum, long maximum, std::string_view description) {
    return described({{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}}, description);
}

nlohmann::json oneOf(const std::vector<std::string>& values, std::string_view description) {
    return described({{"type", "string"}, {"enum", values}}, description);
}

nlohmann::json matching(std::string_view pattern, std::string_view description) {
    return described({{"type", "string"}, {"pattern", pattern}}, description);
}

}  // namespace Schemas
}  // namespace tolvane::TolvaneTools
