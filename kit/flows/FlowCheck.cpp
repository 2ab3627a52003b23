/*
 * Decides whether a screen element meets a flow's condition and words conditions and elements for
 * people. A condition is the conjunction of its set fields, and unset ones play no part.
 * expanded() gives a copy with its variables filled in, matches() tests one element, and
 * nearMatches() uses matches() to pick the elements to name after a check that found nothing.
 */
#include "flows/FlowCheck.h"

#include <algorithm>

#include "flows/FlowVariables.h"
#include "foundation/JsonMembers.h"

namespace tolvane {

namespace {

using nlohmann::json;

// An element's text under `key`, in place (checks run over every element
// of a tree); a key holding anything else counts as missing.
const std::string* elementText(const json& element, const char* key) {
    // The pointer leads into the element itself, so it is valid only while that element lives
    // unchanged.
    const auto* value = jsonmember::find(element, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool textEquals(const json& element, const char* key, const std::string& expected) {
    const std::string* found = elementText(element, key);
    return found && *found == expected;
}

bool anyTextEquals(const json& element, const std::string& expected) {
    for (const char* key : {"label", "value", "identifier", "placeholder"})
        if (textEquals(element, key, expected)) return true;
    return false;
}

}  // namespace

bool FlowCheck::isText() const {
    // Every other field is listed here by hand; a field added to FlowCheck must be added here too,
    // or a check using it would still pass for a plain text check.
    return text && !type && !label && !value && !identifier && !selected && !disabled && !focused && !on;
}

// Type "Button", label "OK" and selected true give: Button label="OK" selected=true. The parts
// follow the order of the tables below.
std::string FlowCheck::description() const {
    if (isText()) return "\"" + *text + "\"";
    std::vector<std::string> parts;
    if (type) parts.push_back(*type);
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"text", &text}, {"label", &label}, {"value", &value}, {"identifier", &identifier}};
    for (const auto& [name, field] : texts)
        if (*field) parts.push_back(std::string(name) + "=\"" + **field + "\"");
    const std::pair<const char*, const std::optional<bool>*> flags[] = {
        {"selected", &selected}, {"disabled", &disabled}, {"focused", &focused}, {"on", &on}};
    for (const auto& [name, field] : flags)
        if (*field) parts.push_back(std::string(name) + "=" + (**field ? "true" : "false"));
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

bool FlowCheck::matches(const json& element) const {
    if (type && !textEquals(element, "type", *type)) return false;
    if (label && !textEquals(element, "label", *label)) return false;
    if (value) {
        // An element with no value stands for its label, and a field that
        // shows only a placeholder holds the empty text.
        std::vector<std::string> candidates;
        // The cases exclude one another: a button labelled "OK" with no value or placeholder
        // matches both "OK" and "", while a field with a value matches that value alone.
        if (const std::string* v = elementText(element, "value")) {
            candidates = {*v};
        } else if (elementText(element, "placeholder")) {
            candidates = {""};
        } else {
            const std::string* l = elementText(element, "label");
            candidates = {"", l ? *l : ""};
        }
        if (std::find(candidates.begin(), candidates.end(), *value) == candidates.end()) return false;
    }
    if (identifier && !textEquals(element, "identifier", *identifier)) return false;
    if (text && !anyTextEquals(element, *text)) return false;
    const std::pair<const char*, const std::optional<bool>*> flags[] = {
        {"selected", &selected}, {"disabled", &disabled}, {"focused", &focused}};
    // These flags count as false when missing, so "selected: false" also matches an element that
    // lists no such flag.
    for (const auto& [name, field] : flags)
        if (*field && jsonmember::flag(element, name).value_or(false) != **field) return false;
    // Here a missing flag is neither true nor false: "on: false" matches a switch that is off, but
    // not an element without the flag.
    if (on && jsonmember::flag(element, "on") != on) return false;
    return true;
}

std::vector<json> FlowCheck::nearMatches(const std::vector<json>& elements) const {
    std::vector<std::string> searched;
    for (const auto* field : {&text, &label, &identifier})
        if (*field) searched.push_back(**field);
    std::vector<json> out;
    // A searched text may turn up under another key than the check asked for: label "Save" also
    // brings up an element whose value is "Save". This list has no upper limit.
    if (!searched.empty()) {
        for (const auto& element : elements) {
            if (matches(element)) continue;
            if (std::any_of(searched.begin(), searched.end(),
                            [&](const std::string& s) { return anyTextEquals(element, s); }))
                out.push_back(element);
        }
        return out;
    }
    // With no text to look for, the first three elements of the wanted type stand in, or the first
    // three of all when no type is set.
    for (const auto& element : elements) {
        if (out.size() == 3) break;
        if (!type || textEquals(element, "type", *type)) out.push_back(element);
    }
    return out;
}

std::string FlowCheck::describe(const json& element) {
    const std::string* elementType = elementText(element, "type");
    std::string out = elementType ? *elementType : "Element";
    if (const std::string* l = elementText(element, "label")) out += " \"" + *l + "\"";
    if (const std::string* v = elementText(element, "value")) out += " value=\"" + *v + "\"";
    if (const std::string* i = elementText(element, "identifier")) out += " identifier=\"" + *i + "\"";
    for (const char* flag : {"selected", "disabled", "focused"})
        if (jsonmember::flag(element, flag).value_or(false)) out += std::string(" ") + flag;
    // Unlike the flags above, this one is shown when false as well, because matches() tells false
    // from missing.
    if (auto o = jsonmember::flag(element, "on")) out += *o ? " on=true" : " on=false";
    return out;
}

FlowCheck FlowCheck::expanded(const FlowVariables& variables) const {
    FlowCheck out = *this;
    for (auto* field : {&out.text, &out.type, &out.label, &out.value, &out.identifier})
        if (*field) *field = variables.expand(**field);
    return out;
}

}  // namespace tolvane
