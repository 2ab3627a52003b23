/*
 * Builds JSON Schema fragments, a new object on each call, so a caller can add keys to its own
 * copy, as screenAfter does by putting a description on what oneOf returns.
 */
#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools::Schemas {

// The pattern isn't anchored, so one non-blank character anywhere will do: " a" passes, "" and "
// " fail.
nlohmann::json deviceSelector() { return {{"type", "string"}, {"pattern", "\\S"}}; }

nlohmann::json coordinate() { return {{"type", "number"}, {"minimum", -1000000}, {"maximum", 1000000}}; }

// "e12" and "E12" pass; "e1234567" has seven digits and fails.
nlohmann::json elementReference() { return {{"type", "string"}, {"pattern", "^[eE][0-9]{1,6}$"}}; }

nlohmann::json screenAfter(bool longDescription) {
    auto schema = oneOf({"none", "changes", "elements"});
    schema["description"] =
        longDescription
            ? "Also answer with the screen after it, so you needn't list it: changes (what changed since your last "
              "list_elements; your refs still hold, else the whole new listing) or elements (the whole new "
              "listing). Default none (at once)."
            : "Also answer with the screen after it (see tap).";
    return schema;
}

nlohmann::json oneOf(const std::vector<std::string>& values) { return {{"type", "string"}, {"enum", values}}; }

}  // namespace tolvane::TolvaneTools::Schemas
