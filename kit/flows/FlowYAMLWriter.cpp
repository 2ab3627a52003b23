#include "flows/FlowYAMLWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "flows/Flow.h"
#include "flows/FlowNumberText.h"
#include "foundation/Json.h"
#include "foundation/Overloaded.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

using nlohmann::json;

// Characters a YAML reader refuses raw or reads as line breaks: DEL and the
// C1 controls (U+0085 breaks lines), the line and paragraph separators, the
// byte-order mark and the two non-characters.
bool yamlNeedsEscape(char32_t c) {
    return (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

// Where the keys that say what a step acts on stand in an inline map.
int flowKeyRank(const std::string& key) {
    static constexpr std::array<std::string_view, 12> leading = {"path", "field", "text", "name",  "bundle_id", "url",
                                                                 "type", "label", "value", "identifier", "x", "y"};
    auto found = std::find(leading.begin(), leading.end(), key);
    return static_cast<int>(found - leading.begin());
}

std::string flowMapKey(const std::string& key) {
    static const text::Regex identifier("^[A-Za-z_][A-Za-z0-9_]*$");
    return identifier.matches(key) ? key : yamlQuoted(key);
}

json checkMap(const FlowCheck& check) {
    json map = json::object();
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"text", &check.text}, {"type", &check.type}, {"label", &check.label}, {"value", &check.value}, {"identifier", &check.identifier}};
    for (const auto& [key, field] : texts)
        if (*field) map[key] = **field;
    const std::pair<const char*, const std::optional<bool>*> flags[] = {
        {"selected", &check.selected}, {"disabled", &check.disabled}, {"focused", &check.focused}, {"on", &check.on}};
    for (const auto& [key, field] : flags)
        if (*field) map[key] = **field;
    return map;
}

bool onlyText(const FlowCheck& check) {
    FlowCheck textAlone;
    textAlone.text = check.text;
    return check.text && check == textAlone;
}

// A loop's count and its inner steps, inside the loop key's map.
void appendLoop(std::vector<std::string>& lines, const std::string& indent, const char* countKey, int count,
                const std::vector<FlowStep>& steps) {
    lines.push_back(fmt::format("{}    {}: {}", indent, countKey, count));
    lines.push_back(indent + "    steps:");
    for (const auto& step : steps) {
        auto inner = step.yamlLines(indent + "      ");
        lines.insert(lines.end(), inner.begin(), inner.end());
    }
}

}  // namespace

std::string yamlQuoted(std::string_view text) {
    std::string literal;
    try {
        literal = writeJson(json(std::string(text)), JsonStyle{.escapeSlashes = false});
    } catch (const std::exception&) {
        return "\"" + std::string(text) + "\"";
    }
    const std::u32string scalars = text::toUTF32(literal);
    if (std::none_of(scalars.begin(), scalars.end(), yamlNeedsEscape)) return literal;
    std::u32string escaped;
    for (char32_t c : scalars) {
        if (!yamlNeedsEscape(c)) {
            escaped.push_back(c);
            continue;
        }
        for (char e : fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c))) escaped.push_back(static_cast<char32_t>(e));
    }
    return text::fromUTF32(escaped);
}

bool isPlainYAML(std::string_view s) {
    if (s.empty()) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(s.front()) || blank(s.back())) return false;
    static constexpr std::array<std::string_view, 10> reserved = {"true", "false", "yes", "no", "on", "off", "null", "y", "n", "~"};
    const std::string lower = text::lowercased(s);
    if (std::find(reserved.begin(), reserved.end(), lower) != reserved.end()) return false;
    // Every decimal integer reads as a double too.
    if (readDecimal(std::string(s))) return false;
    static const text::Regex plain("^[A-Za-z_./(][A-Za-z0-9 _.\\-/()'@+&]*$");
    return plain.matches(s);
}

std::string yamlFlowMap(const json& map) {
    if (map.empty()) return "{}";
    std::vector<const std::string*> keys;
    for (const auto& [key, value] : map.items()) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
        const int rankA = flowKeyRank(*a), rankB = flowKeyRank(*b);
        if (rankA != rankB) return rankA < rankB;
        return *a < *b;
    });
    std::string out = "{ ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        // A YAML reader takes at most 1024 characters for a key written
        // plainly before its ":"; a longer key is marked out with "?".
        const std::string key = flowMapKey(*keys[i]);
        out += (key.size() > 1000 ? "? " + key + " : " : key + ": ") + yamlValue(map.at(*keys[i]));
    }
    return out + " }";
}

std::string yamlValue(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case json::value_t::number_float: return flowNumberText(value.get<double>());
    case json::value_t::null: return "null";
    case json::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        return isPlainYAML(s) ? s : yamlQuoted(s);
    }
    case json::value_t::object: return yamlFlowMap(value);
    case json::value_t::array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            out += yamlValue(value[i]);
        }
        return out + "]";
    }
    default: return yamlQuoted(value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

std::vector<std::string> FlowStep::yamlLines(const std::string& indent, const std::optional<std::string>& comment) const {
    std::vector<std::string> extras;
    if (label) extras.push_back("label: " + yamlValue(*label));
    if (timeout) extras.push_back("timeout: " + yamlValue(*timeout));
    if (retries > 0) extras.push_back("retries: " + std::to_string(retries));
    if (optional) extras.push_back("optional: true");
    const std::string trailing = comment ? "   # " + *comment : "";

    std::vector<std::string> lines;
    std::visit(Overloaded{
                   [&](const Tool& tool) {
                       if (tool.shorthand)
                           lines.push_back(indent + "- " + tool.name + ": " + yamlValue(*tool.shorthand));
                       else if (!tool.arguments.empty())
                           lines.push_back(indent + "- " + tool.name + ": " + yamlFlowMap(tool.arguments));
                       else if (!extras.empty())
                           lines.push_back(indent + "- " + tool.name + ":");
                       else
                           lines.push_back(indent + "- " + tool.name);
                   },
                   [&](const Check& check) {
                       const std::string key = check.absent ? "assert_not_visible" : "assert_visible";
                       lines.push_back(indent + "- " + key + ": " +
                                       (onlyText(check.check) ? yamlValue(*check.check.text) : yamlFlowMap(checkMap(check.check))));
                   },
                   [&](const RepeatSteps& repeat) {
                       lines.push_back(indent + "- repeat:");
                       appendLoop(lines, indent, "times", repeat.times, repeat.steps);
                   },
                   [&](const Retry& retry) {
                       lines.push_back(indent + "- retry:");
                       appendLoop(lines, indent, "attempts", retry.attempts, retry.steps);
                   },
                   [&](const RunFlow& run) {
                       if (run.variables.empty()) {
                           lines.push_back(indent + "- run_flow: " + yamlValue(run.path));
                           return;
                       }
                       json variables = json::object();
                       for (const auto& [name, value] : run.variables) variables[name] = value;
                       lines.push_back(indent + "- run_flow: { path: " + yamlValue(run.path) + ", variables: " + yamlFlowMap(variables) + " }");
                   },
               },
               action);
    lines.front() += trailing;
    for (const auto& extra : extras) lines.push_back(indent + "  " + extra);
    return lines;
}

std::string Flow::yaml(const std::vector<std::string>& header, const std::map<int, std::string>& comments,
                       const std::vector<std::pair<std::string, std::string>>& placeholders) const {
    std::vector<std::string> lines;
    for (const auto& text : header) lines.push_back("# " + text);
    lines.push_back("name: " + yamlValue(name));
    if (device) lines.push_back("device: " + yamlValue(*device));
    if (!variables.empty() || !placeholders.empty()) {
        lines.push_back("variables:");
        for (const auto& [variable, value] : variables) lines.push_back("  " + variable + ": " + yamlQuoted(value));
        for (const auto& [placeholder, comment] : placeholders)
            lines.push_back("  # " + placeholder + ": \"\u2026\"" + (comment.empty() ? "" : "   " + comment));
    }
    if (!secrets.empty()) {
        lines.push_back("secrets:");
        for (const auto& secret : secrets) lines.push_back("  - " + secret);
    }
    lines.push_back("steps:");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto found = comments.find(static_cast<int>(i));
        auto stepLines = steps[i].yamlLines("  ", found == comments.end() ? std::nullopt : std::optional<std::string>(found->second));
        lines.insert(lines.end(), stepLines.begin(), stepLines.end());
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace tolvane
