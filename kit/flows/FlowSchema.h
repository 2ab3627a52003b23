#pragma once
// The input schemas of the tools a flow may call, and the check of a flow's
// tool step against them before anything runs: the tool is found (or near
// names suggested), a shorthand value is put under the argument it fills,
// texts become the numbers and true/false values the schema asks for, and
// every problem is one sentence for the person who wrote the flow.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

struct FlowSchema {
    struct Tool {
        std::string name;
        // Argument name → that argument's schema (a JSON object).
        std::map<std::string, nlohmann::json> properties;
        std::vector<std::string> required;  // in the schema's order

        bool acceptsDevice() const { return properties.count("device") > 0; }
        bool operator==(const Tool&) const = default;
    };

    // The arguments to call a tool step with, and what is wrong with them
    // (nothing when the step is valid).
    struct Shaped {
        nlohmann::json arguments;
        std::vector<std::string> problems;
    };

    // One argument after its check: the value to use, or the phrase that
    // says what is wrong ("is a whole number, not 3.5").
    struct Checked {
        std::optional<nlohmann::json> value;
        std::string failure;
    };

    std::map<std::string, Tool> tools;

    FlowSchema() = default;
    // One (tool name, JSON input schema) pair per tool; a later pair with
    // the same name replaces an earlier one. Malformed "properties" and
    // "required" read as empty, and a property whose schema is not an
    // object is left out.
    explicit FlowSchema(const std::vector<std::pair<std::string, nlohmann::json>>& inputSchemas);

    // Never throws. `arguments` is the step's map with variables expanded.
    Shaped shape(const std::string& tool, const nlohmann::json& arguments,
                 const std::optional<nlohmann::json>& shorthand) const;
    static Checked check(const nlohmann::json& value, const nlohmann::json& schema);
    // Whether a value fits a JSON-schema type name; an unknown name fits
    // everything.
    static bool valueMatchesType(const nlohmann::json& value, std::string_view type);

    // A value as one word of a message: texts as they are, true/false,
    // whole numbers in decimal, whole floating numbers below 1e15 without a
    // fraction (3.0 is 3), other floating numbers in their shortest form;
    // none for lists, maps and null.
    static std::optional<std::string> scalarText(const nlohmann::json& value);
    // The scalar text, else the value's JSON on one line with sorted keys
    // and slashes as they are.
    static std::string valueText(const nlohmann::json& value);

    bool operator==(const FlowSchema&) const = default;
};

// A schema type name as the words a sentence says it in: "integer" is "a
// whole number", "array" "a list"; an unknown name as it is.
std::string typeWord(const std::string& type);
// Levenshtein distance over user-perceived characters, case-sensitive.
std::size_t editDistance(std::string_view a, std::string_view b);
// The names close to `name`, at most three, nearest first and equal
// distances by name: below 3 for names shorter than 8 characters, else at
// most a quarter of the name's length.
std::vector<std::string> nameSuggestions(std::string_view name, const std::vector<std::string>& candidates);
// " Did you mean a, b?" with the names close to `name`; empty when none is.
std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace tolvane
