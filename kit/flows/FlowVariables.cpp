/*
 * Replaces ${NAME} and ${NAME:-default} in texts and JSON values, and finds the names and
 * environment values a text depends on. expandText and lookup call each other: the first scans a
 * text and asks for each name, the second expands a flow variable's own text before returning it.
 * They share the set of flow variables now being expanded, which value and expand create anew per
 * call and which is how a loop is caught. secretValues follows the same order of sources without
 * expanding anything, and hiddenSecrets masks the values it is given.
 */
#include "flows/FlowVariables.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"

namespace tolvane {

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameCharacter(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Where the brace that closes a reference is, scanning from `from` (just
// after its "{"): each "${" inside opens a level that a "}" closes, so a
// default may itself hold references. None when the text ends first.
std::optional<std::size_t> closingBraceOfReference(std::string_view text, std::size_t from) {
    // Only "${" raises the depth, a lone "{" does not. In "${A:-${B}}" with from at 2, the "${" at
    // 5 raises it to 1, the "}" at 8 lowers it to 0 and the "}" at 9 is returned.
    int depth = 0;
    std::size_t i = from;
    while (i < text.size()) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            ++depth;
            i += 2;
            continue;
        }
        if (text[i] == '}') {
            if (depth == 0) return i;
            --depth;
        }
        ++i;
    }
    return std::nullopt;
}

std::string undefinedDescription(const std::vector<std::string>& names) {
    const bool one = names.size() == 1;
    std::string out = one ? "Variable " : "Variables ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "${" + names[i] + "}";
    }
    out += one ? " has" : " have";
    out += " no value: give it in the flow's variables, with run --var ";
    out += names.empty() ? std::string() : names.front();
    out += "=…, or in the environment.";
    return out;
}

// Defaults are searched as well: "${A:-${B}}" gives both A and B, whether or not A has a value.
void collectTextNames(std::string_view text, std::set<std::string>& into) {
    // A "${" not preceded by another "$", then a name; no closing brace
    // needed, so ${A:-x} and ${A-x} both name A.
    for (std::size_t d = text.find("${"); d != std::string_view::npos; d = text.find("${", d + 1)) {
        if (d > 0 && text[d - 1] == '$') continue;
        std::size_t end = d + 2;
        if (end >= text.size() || !isNameStart(text[end])) continue;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        into.emplace(text.substr(d + 2, end - d - 2));
    }
}

void collectNames(const nlohmann::json& value, std::set<std::string>& into) {
    if (value.is_string()) {
        collectTextNames(value.get_ref<const std::string&>(), into);
    } else if (value.is_object() || value.is_array()) {
        // Iterating over an object gives its values, so a reference in a key is not counted, just
        // as expandAny leaves keys alone.
        for (const auto& element : value) collectNames(element, into);
    }
}

}  // namespace

// The message is built from the member, as names_ has been moved from by then. That works because
// names is declared before description_ and so is initialised first.
FlowVariables::Undefined::Undefined(std::vector<std::string> names_)
    : names(std::move(names_)), description_(undefinedDescription(names)) {}

FlowVariables::Cycle::Cycle(std::string name_) : name(std::move(name_)), description_("Variable ${" + name + "} uses itself.") {}

bool FlowVariables::isName(std::string_view name) {
    if (name.empty() || !isNameStart(name.front())) return false;
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

std::optional<std::string> FlowVariables::value(std::string_view name) const {
    std::set<std::string> expanding;
    return lookup(name, expanding);
}

std::string FlowVariables::expand(std::string_view text) const {
    std::set<std::string> expanding;
    return expandText(text, expanding);
}

nlohmann::json FlowVariables::expandAny(const nlohmann::json& value) const {
    // The result stays a text: "${N}" with N set to 5 gives the text "5", not a number.
    if (value.is_string()) return expand(value.get_ref<const std::string&>());
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, element] : value.items()) out[key] = expandAny(element);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(expandAny(element));
        return out;
    }
    return value;
}

std::set<std::string> FlowVariables::names(const nlohmann::json& value) {
    std::set<std::string> out;
    collectNames(value, out);
    return out;
}

std::vector<std::string> FlowVariables::secretValues(const std::set<std::string>& names_) const {
    std::vector<std::string> work(names_.begin(), names_.end());
    std::set<std::string> seen;
    std::set<std::string> secrets;
    while (!work.empty()) {
        std::string name = std::move(work.back());
        work.pop_back();
        // Taking each name once also ends the walk when flow variables refer to each other in a
        // loop; no Cycle is thrown here.
        if (!seen.insert(name).second) continue;
        // The sources are tried in lookup's order, so an environment value that a run value, flow
        // variable or built-in hides is not picked.
        if (overrides.count(name)) continue;
        if (auto it = defaults.find(name); it != defaults.end()) {
            std::set<std::string> referred;
            collectTextNames(it->second, referred);
            work.insert(work.end(), referred.begin(), referred.end());
            continue;
        }
        if (builtIn.count(name)) continue;
        if (auto it = environment.find(name); it != environment.end() && text::graphemeCount(it->second) >= 4)
            secrets.insert(it->second);
    }
    return {secrets.begin(), secrets.end()};
}

std::optional<std::string> FlowVariables::lookup(std::string_view name, std::set<std::string>& expanding) const {
    const std::string key(name);
    // The first source that has the name wins. A run value returns before the flow variable of the
    // same name is expanded, so a loop in that variable does no harm.
    if (auto it = overrides.find(key); it != overrides.end()) return it->second;
    if (auto it = defaults.find(key); it != defaults.end()) {
        // The set holds the names on the current path. With A as "${B}" and B as "${A}", the
        // second visit to A cannot be inserted and throws.
        if (!expanding.insert(key).second) throw Cycle(key);
        std::string expanded = expandText(it->second, expanding);
        // Removed once expanded, so that "${A}${A}" is two uses and not a cycle.
        expanding.erase(key);
        return expanded;
    }
    if (auto it = builtIn.find(key); it != builtIn.end()) return it->second;
    if (auto it = environment.find(key); it != environment.end()) return it->second;
    return std::nullopt;
}

std::string FlowVariables::expandText(std::string_view text, std::set<std::string>& expanding) const {
    if (text.find('$') == std::string_view::npos) return std::string(text);
    std::string out;
    std::vector<std::string> undefined;
    std::size_t i = 0;
    while (true) {
        const std::size_t dollar = text.find('$', i);
        if (dollar == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, dollar - i));
        const std::size_t after = dollar + 1;
        if (text.substr(after, 2) == "${") {  // $${NAME} is the literal ${NAME}
            out += "${";
            i = after + 2;
            continue;
        }
        if (after < text.size() && text[after] == '{') {
            const auto close = closingBraceOfReference(text, after + 1);
            const std::string_view inner =
                close ? text.substr(after + 1, *close - after - 1) : std::string_view();
            // For "${A:-x}" inner is "A:-x", the separator is at 1 and the default starts at 3.
            // Without ":-" the whole of inner is the name.
            const std::size_t separator = inner.find(":-");
            const std::string_view name = inner.substr(0, separator);
            if (!close || !isName(name)) {  // not a reference: the text stays as written
                out += '$';
                // Only the "$" is consumed, so a valid reference further on in the same text is
                // still expanded.
                i = after;
                continue;
            }
            // A name set to an empty text counts as found, so its default is not used.
            if (auto found = lookup(name, expanding)) {
                out += *found;
            } else if (separator != std::string_view::npos) {
                // The default is expanded only when needed, so missing names or loops inside it
                // stay unnoticed while the name has a value.
                out += expandText(inner.substr(separator + 2), expanding);
            } else {
                // Collected rather than thrown at once, so that one message can list the missing
                // names of this text together.
                undefined.emplace_back(name);
            }
            i = *close + 1;
            continue;
        }
        out += '$';
        i = after;
    }
    if (!undefined.empty()) throw Undefined(std::move(undefined));
    return out;
}

std::string hiddenSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty secret would match at every position without moving forward, and the loop below
        // would not end.
        if (secret.empty()) continue;
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
            out.append(text, from, at - from);
            out += "***";
            from = at + secret.size();
        }
        if (from == 0) continue;
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

}  // namespace tolvane
