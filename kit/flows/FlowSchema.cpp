/*
 * Holds each tool's argument schema and uses it to turn the arguments of a flow step into ones the
 * tool takes, or into readable problems. Construction reduces the given JSON schemas to a table of
 * argument schemas and required names. Shaping a step looks its tool up there, places a shorthand
 * value under an argument name, then checks each argument on its own. A check may convert the
 * value (text "5" to the number 5, say) and hands back either the value to use or a phrase that
 * shaping completes into a sentence. Problems are collected as text next to the arguments, so a
 * caller has to look at both.
 */
#include "flows/FlowSchema.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "toolfacts/ToolFacts.h"

namespace tolvane {

namespace {

using nlohmann::json;

// A floating-point number in plain decimal or exponent form and nothing
// else: no blanks, no infinity or hexadecimal spellings, nothing that
// overflows to infinity.
std::optional<double> floatingNumber(const std::string& text) {
    // The character filter keeps out spellings such as "inf", "nan" and "0x10" before the parser
    // sees them. The digit flag refuses texts made only of signs, points or exponent letters, such
    // as "-" or "e".
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    auto value = readDecimal(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// The number a value stands for in a range check; none for true, false,
// lists, maps and null.
std::optional<double> numericValue(const json& value) {
    // Texts count here because a schema's bound may itself be written as text: a minimum of "10"
    // works like 10.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return floatingNumber(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Accepts both forms of "type", a single name or a list of names. An empty result means no type
// restriction, and one entry that isn't a text empties the whole list.
std::vector<std::string> typeNames(const json& schema) {
    const auto it = schema.find("type");
    if (it == schema.end()) return {};
    if (it->is_string()) return {it->get<std::string>()};
    if (!it->is_array()) return {};
    std::vector<std::string> names;
    for (const auto& entry : *it) {
        if (!entry.is_string()) return {};
        names.push_back(entry.get<std::string>());
    }
    return names;
}

bool listsType(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The text form of a text, boolean or number, and none for null, lists and maps. A whole
// floating-point value loses its fraction, so 3.0 gives "3" and compares equal to the integer 3 in
// enum checks.
std::optional<std::string> FlowSchema::scalarText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The limit of 1e15 keeps the cast within the 64-bit range and below the point where
        // doubles stop holding each whole number exactly.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return fmt::format("{}", static_cast<std::int64_t>(d));
        return formatDouble(d);
    }
    return std::nullopt;
}

// Renders a value for a problem text: scalars bare, without quotes, and the rest as JSON with
// sorted keys, so that equal maps read the same.
std::string FlowSchema::valueText(const json& value) {
    if (auto scalar = scalarText(value)) return *scalar;
    JsonStyle style;
    style.sortedKeys = true;
    style.escapeSlashes = false;
    style.wholeDoublesWithFraction = false;
    try {
        return writeJson(value, style);
    } catch (const std::exception&) {
        // Texts that are not UTF-8 cannot be written as JSON.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

std::string typeWord(const std::string& type) {
    static const std::map<std::string, std::string> words = {
        {"string", "a text"},        {"boolean", "true or false"}, {"integer", "a whole number"},
        {"number", "a number"},      {"array", "a list"},          {"object", "a map"},
    };
    // A type without an entry, such as "null", appears under its own name.
    const auto it = words.find(type);
    return it == words.end() ? type : it->second;
}

// Counts the insertions, deletions and replacements that turn one text into the other, by
// grapheme, so an accented letter counts as one. Swapped neighbours cost two: "tpa" to "tap" gives
// 2. A single row of the usual table is kept and overwritten for each character of the first text.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const auto first = text::graphemes(a);
    const auto second = text::graphemes(b);
    if (first.empty()) return second.size();
    if (second.empty()) return first.size();
    std::vector<std::size_t> row(second.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 0; i < first.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i + 1;
        for (std::size_t j = 1; j < row.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j - 1] + 1, above + 1, diagonal + (first[i] == second[j - 1] ? 0 : 1)});
            // The value just overwritten is the upper-left neighbour of the next cell, so it has
            // to be saved before moving on.
            diagonal = above;
        }
    }
    return row.back();
}

std::vector<std::string> nameSuggestions(std::string_view name, const std::vector<std::string>& candidates) {
    const std::size_t length = text::graphemeCount(name);
    std::vector<std::pair<std::size_t, std::string>> kept;
    for (const auto& candidate : candidates) {
        const std::size_t distance = editDistance(name, candidate);
        // Names under 8 characters allow two edits; longer ones allow a quarter of their length,
        // rounded down: 2 for 8 to 11 characters, 3 for 12.
        if (length < 8 ? distance < 3 : distance <= length / 4) kept.emplace_back(distance, candidate);
    }
    // Pairs sort by distance first, then by name, so the closest come first and ties have a fixed
    // order.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i) out.push_back(kept[i].second);
    return out;
}

std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates) {
    const auto suggested = nameSuggestions(name, candidates);
    // The leading space lets callers append the result straight after a sentence; without a
    // suggestion nothing is added.
    return suggested.empty() ? "" : " Did you mean " + text::joined(suggested, ", ") + "?";
}

FlowSchema::FlowSchema(const std::vector<std::pair<std::string, json>>& inputSchemas) {
    for (const auto& [name, schema] : inputSchemas) {
        Tool tool;
        tool.name = name;
        if (schema.is_object()) {
            if (auto it = schema.find("properties"); it != schema.end() && it->is_object()) {
                for (const auto& [argument, propertySchema] : it->items())
                    if (propertySchema.is_object()) tool.properties.emplace(argument, propertySchema);
            }
            if (auto it = schema.find("required"); it != schema.end() && it->is_array()) {
                for (const auto& entry : *it)
                    if (entry.is_string()) tool.required.push_back(entry.get<std::string>());
            }
        }
        // When a name occurs twice, the later schema replaces the earlier one.
        tools.insert_or_assign(name, std::move(tool));
    }
}

bool FlowSchema::valueMatchesType(const json& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "integer") {
        if (!value.is_number()) return false;
        // Unsigned values need their own test first, since the library also reports them as
        // integers: read as signed, 18446744073709551615 would become -1 and pass.
        if (value.is_number_unsigned()) return value.get<std::uint64_t>() < 1'000'000'000u;
        if (value.is_number_integer()) {
            const auto n = value.get<std::int64_t>();
            return n > -1'000'000'000 && n < 1'000'000'000;
        }
        // A whole floating-point value such as 3.0 counts as an integer, within the same exclusive
        // limits of one thousand million either way.
        const double d = value.get<double>();
        return d == std::trunc(d) && std::fabs(d) < 1e9;
    }
    if (type == "number") return value.is_number();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "null") return value.is_null();
    // An unknown type name restricts nothing.
    return true;
}

FlowSchema::Checked FlowSchema::check(const json& value, const json& schema) {
    // A schema that is not a map asks nothing of the value.
    const json& s = schema;
    const std::vector<std::string> types = s.is_object() ? typeNames(s) : std::vector<std::string>{};
    json v = value;

    // Text is converted only when the schema doesn't list "string"; otherwise "true" or "5" stays
    // the text it is. Text that fits none of the conversions is left alone and fails the type test
    // below.
    if (v.is_string() && !types.empty() && !listsType(types, "string")) {
        // This refers into v, so it must not be read once v has been assigned.
        const std::string& t = v.get_ref<const std::string&>();
        if (listsType(types, "boolean") && (t == "true" || t == "false")) {
            v = t == "true";
        } else if (auto whole = listsType(types, "integer") ? text::decimalInteger(t) : std::nullopt) {
            // Whole numbers are tried before floating-point ones, so with both types listed "5"
            // becomes 5 and not 5.0.
            v = *whole;
        } else if (auto number = listsType(types, "number") ? floatingNumber(t) : std::nullopt) {
            v = *number;
        }
    }
    if (!v.is_string() && listsType(types, "string")) {
        // The reverse conversion happens only when no listed type fits: 5 becomes "5" for a plain
        // "string", but stays a number for "string" or "integer".
        const bool fits = std::any_of(types.begin(), types.end(), [&](const auto& t) { return valueMatchesType(v, t); });
        if (!fits) {
            if (auto text = scalarText(v)) v = *text;
        }
    }
    if (!types.empty() &&
        std::none_of(types.begin(), types.end(), [&](const auto& t) { return valueMatchesType(v, t); })) {
        std::vector<std::string> words;
        for (const auto& t : types) words.push_back(typeWord(t));
        // Failures start with "is" because the caller puts the tool and argument name in front, as
        // in "is a whole number or null, not abc".
        return {std::nullopt, "is " + text::joined(words, " or ") + ", not " + valueText(v)};
    }
    if (!s.is_object()) return {v, {}};
    if (auto it = s.find("enum"); it != s.end() && it->is_array()) {
        // Entries are compared by their text, so 1 matches an allowed "1". The value keeps its own
        // type and isn't replaced by the entry.
        if (auto text = scalarText(v)) {
            std::vector<std::string> allowed;
            for (const auto& entry : *it)
                if (auto entryText = scalarText(entry)) allowed.push_back(*entryText);
            if (!listsType(allowed, *text))
                return {std::nullopt, "is one of " + text::joined(allowed, ", ") + ", not " + *text};
        }
    }
    // Bounds apply after conversion and include both ends: with a minimum of 1, 1 passes and 0
    // gives "is at least 1, not 0". Values still held as text have no range.
    if (!v.is_string()) {
        if (auto number = numericValue(v)) {
            const auto bound = [&](const char* key) -> std::optional<double> {
                auto it = s.find(key);
                return it == s.end() ? std::nullopt : numericValue(*it);
            };
            if (auto minimum = bound("minimum"); minimum && *minimum > *number)
                return {std::nullopt, "is at least " + valueText(json(*minimum)) + ", not " + valueText(v)};
            if (auto maximum = bound("maximum"); maximum && *maximum < *number)
                return {std::nullopt, "is at most " + valueText(json(*maximum)) + ", not " + valueText(v)};
        }
    }
    return {v, {}};
}

FlowSchema::Shaped FlowSchema::shape(const std::string& toolName, const json& arguments,
                                     const std::optional<json>& shorthand) const {
    // Works on a copy, and anything other than a map starts as an empty one.
    Shaped out{arguments.is_object() ? arguments : json::object(), {}};
    const auto found = tools.find(toolName);
    if (found == tools.end()) {
        std::vector<std::string> names;
        for (const auto& entry : tools) names.push_back(entry.first);
        std::string problem = "No tool named " + toolName + ".";
        problem += didYouMean(toolName, names);
        problem += " tolvane-cli tools lists them.";
        out.problems.push_back(std::move(problem));
        return out;
    }
    const Tool& tool = found->second;

    if (shorthand) {
        std::optional<std::string> filled;
        std::vector<std::string> required;
        // "device" is left out of the count, so a tool requiring "device" and one other argument
        // still has an unambiguous place for the shorthand.
        std::copy_if(tool.required.begin(), tool.required.end(), std::back_inserter(required),
                     [](const auto& name) { return name != "device"; });
        if (required.size() == 1) {
            filled = required.front();
        } else if (const auto* facts = ToolFacts::of(toolName); facts && !facts->shortForm.empty()) {
            // With no required argument, or several, the tool's recorded short form decides.
            filled = facts->shortForm;
        }
        if (filled && tool.properties.count(*filled)) {
            // This replaces an argument of the same name, and the value then passes through the
            // same check as the others below.
            out.arguments[*filled] = *shorthand;
        } else {
            std::vector<std::string> offered;
            for (const auto& entry : tool.properties) {
                if (entry.first == "device" || entry.first == "target" || entry.first == "then") continue;
                // Three names are enough for an example of the map form.
                if (offered.size() == 3) break;
                offered.push_back(entry.first + ": …");
            }
            out.problems.push_back("Give " + toolName + "'s arguments as a map: " + toolName + ": { " +
                                   text::joined(offered, ", ") + " }.");
            return out;
        }
    }

    for (auto& [name, value] : out.arguments.items()) {
        if (auto property = tool.properties.find(name); property != tool.properties.end()) {
            Checked checked = check(value, property->second);
            if (checked.value) {
                // Writes the converted value back in place, so the returned arguments carry the
                // types the schema asks for. A value that failed stays as given, and the loop goes
                // on to gather further problems.
                value = std::move(*checked.value);
            } else {
                out.problems.push_back(toolName + "'s " + name + " " + checked.failure + ".");
            }
        } else {
            std::vector<std::string> takes;
            for (const auto& entry : tool.properties)
                if (entry.first != "target") takes.push_back(entry.first);
            out.problems.push_back(toolName + " has no argument " + name + " (it takes " +
                                   (takes.empty() ? std::string("none") : text::joined(takes, ", ")) + ").");
        }
    }
    for (const auto& name : tool.required) {
        // A missing "device" isn't reported here even when the schema requires it. An argument
        // that failed its check still counts as present, so it gives one problem and not two.
        if (name != "device" && !out.arguments.contains(name)) out.problems.push_back(toolName + " needs " + name + ".");
    }
    return out;
}

}  // namespace tolvane
