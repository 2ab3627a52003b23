/*
 * Checks a call's arguments against the schema of its tool and throws a TolvaneError worded for
 * the caller at the first mismatch; a normal return means accepted. validateArgument tests the
 * type, then the listed choices, then hands the value to the check for its kind. The array and
 * object checks call validateArgument again for what they hold, so the recursion follows the
 * nesting of the value while the path grows to name the spot. Neither value nor schema is changed,
 * and the only state kept between calls is the per-thread store of compiled patterns.
 */
#include "mcp/ArgumentValidation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowSchema.h"
#include "foundation/Json.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

// A schema's patterns are few and the same for every call of its tool: each
// is compiled once per thread. Throws std::invalid_argument as Regex does.
const text::Regex& compiledPattern(const std::string& pattern) {
    // References into a std::map survive later insertions, so the one returned stays valid until
    // its thread ends. Entries are never dropped, which relies on the set of patterns staying
    // small.
    thread_local std::map<std::string, text::Regex, std::less<>> compiled;
    if (const auto found = compiled.find(pattern); found != compiled.end()) return found->second;
    // The Regex is built before emplace runs, so a pattern that throws leaves no entry behind and
    // throws again on its next use.
    return compiled.emplace(pattern, text::Regex(pattern)).first->second;
}

// True for signed and unsigned storage alike; the library keeps these as two separate types.
bool isInteger(const nlohmann::json& value) { return value.is_number_integer(); }

bool isFiniteDouble(const nlohmann::json& value) {
    return value.is_number_float() && std::isfinite(value.get<double>());
}

// Equality for `enum`: an integer and a double are different values even
// when they are the same number (1 is not 1.0), all the way down.
bool sameValue(const nlohmann::json& a, const nlohmann::json& b) {
    // Numbers must be handled before the type comparison below: 5 may be stored signed on one side
    // and unsigned on the other, which type() reports as different although the values are equal.
    if (a.is_number() && b.is_number()) {
        if (isInteger(a) != isInteger(b)) return false;
        return a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameValue(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Keys within an object are unique, so equal sizes and every key of `a` found in `b` mean
        // both have the same keys.
        for (const auto& [key, inner] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !sameValue(inner, *other)) return false;
        }
        return true;
    }
    return a == b;
}

// A bound as a double in its shortest form, always with a fraction: 2 → "2.0".
std::string boundText(double bound) { return formatDouble(bound, true); }

// A numeric keyword's value, when it is an integer or a double.
std::optional<double> numberKeyword(const nlohmann::json& schema, const char* keyword) {
    // A keyword of another kind, such as the text "5", counts as absent and sets no bound.
    const auto found = schema.find(keyword);
    if (found == schema.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// An item count as the whole number it is written as; a fraction is cut.
long long countText(double bound) { return static_cast<long long>(bound); }

[[noreturn]] void fail(std::string message) { throw TolvaneError(std::move(message)); }

// "a, b or c".
std::string listed(std::vector<std::string> words, const std::string& last) {
    // No words give an empty text and a single word comes back alone, without `last`, which must
    // bring its own blanks.
    if (words.size() < 2) return text::joined(words, "");
    const auto final = std::move(words.back());
    words.pop_back();
    return text::joined(words, ", ") + last + final;
}

// The words for what `type` accepts: "a number or null"; none when the
// schema names no type this check knows.
std::string expectedTypes(const nlohmann::json& type) {
    static const std::set<std::string, std::less<>> known = {"boolean", "string", "array", "object",
                                                             "null",    "number", "integer"};
    std::vector<std::string> words;
    // A single type is wrapped in a list so that both spellings of `type` take the same loop.
    for (const auto& one : type.is_array() ? type : nlohmann::json::array({type}))
        if (one.is_string() && known.contains(one.get_ref<const std::string&>()))
            words.push_back(typeWord(one.get<std::string>()));
    return listed(words, " or ");
}

// The sentence after a refused key that says which keys the object takes:
// the required ones in the schema's order, then the others by name.
std::string acceptedKeys(const nlohmann::json& schema, const std::string& path) {
    // With `device` required and x and y as further properties, the result is " Required argument:
    // device; optional: x, y."; for the path "point" it starts " Required argument of point: ".
    // The leading blank lets it follow the refusal directly.
    std::vector<std::string> required;
    if (const auto names = schema.find("required"); names != schema.end() && names->is_array())
        for (const auto& key : *names)
            if (key.is_string()) required.push_back(key.get<std::string>());
    std::vector<std::string> optional;
    if (const auto properties = schema.find("properties"); properties != schema.end() && properties->is_object())
        for (auto entry = properties->begin(); entry != properties->end(); ++entry)
            if (std::find(required.begin(), required.end(), entry.key()) == required.end())
                optional.push_back(entry.key());
    const std::string of = path.empty() ? "" : " of " + path;
    if (required.empty() && optional.empty()) return " " + (path.empty() ? "It" : path) + " takes no arguments.";
    if (required.empty()) return " Accepted arguments" + of + ": " + text::joined(optional, ", ") + ".";
    std::string sentence =
        std::string(required.size() == 1 ? " Required argument" : " Required arguments") + of + ": " +
        text::joined(required, ", ");
    if (!optional.empty()) sentence += "; optional: " + text::joined(optional, ", ");
    return sentence + ".";
}

void checkTypes(const nlohmann::json& value, const nlohmann::json& schema, const std::string& path) {
    const auto type = schema.find("type");
    if (type == schema.end()) return;
    if (type->is_array()) {
        // An empty list of types restricts nothing, whereas a list without a match refuses the
        // value.
        if (type->empty()) return;
        for (const auto& one : *type) {
            if (matchesSchemaType(one, value)) return;
        }
    } else if (matchesSchemaType(*type, value)) {
        return;
    }
    // Empty when the schema names only unknown types; the message then leaves out its second
    // sentence.
    const auto expected = expectedTypes(*type);
    fail("Invalid type or non-finite value for argument: " + path +
         (expected.empty() ? "" : ". It must be " + expected + "."));
}

// Both bounds are inclusive: a minimum of 2 lets 2 pass and refuses 1.5 with "must be at least
// 2.0".
void checkNumber(double number, const nlohmann::json& schema, const std::string& path) {
    if (const auto minimum = numberKeyword(schema, "minimum"); minimum && *minimum > number) {
        fail(path + " must be at least " + boundText(*minimum));
    }
    if (const auto maximum = numberKeyword(schema, "maximum"); maximum && *maximum < number) {
        fail(path + " must be at most " + boundText(*maximum));
    }
}

void checkString(const std::string& text, const nlohmann::json& schema, const std::string& path) {
    const auto pattern = schema.find("pattern");
    if (pattern == schema.end() || !pattern->is_string()) return;
    // Starts as true because a throw while compiling skips the assignment, and the text must then
    // pass.
    bool matched = true;
    try {
        matched = compiledPattern(pattern->get<std::string>()).search(text);
    } catch (const std::invalid_argument&) {
        // A schema whose pattern doesn't compile restricts nothing.
    }
    if (!matched) fail("Invalid value for argument: " + path);
}

void checkArray(const nlohmann::json& array, const nlohmann::json& schema, const std::string& path) {
    const auto count = static_cast<double>(array.size());
    if (const auto minItems = numberKeyword(schema, "minItems"); minItems && *minItems > count) {
        const long long n = countText(*minItems);
        fail(path + " must have at least " + std::to_string(n) + (n == 1 ? " item" : " items"));
    }
    if (const auto maxItems = numberKeyword(schema, "maxItems"); maxItems && *maxItems < count) {
        fail(path + " must have at most " + std::to_string(countText(*maxItems)) + " items");
    }
    const auto items = schema.find("items");
    if (items == schema.end()) return;
    // Positions count from 0, so the second entry of `points` is reported as points[1], and its
    // key x as points[1].x.
    for (std::size_t i = 0; i < array.size(); ++i) {
        validateArgument(array[i], *items, path + "[" + std::to_string(i) + "]");
    }
}

}  // namespace

// The top level has an empty path, so its keys appear bare, without a leading dot.
std::string argumentPath(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

bool matchesSchemaType(const nlohmann::json& type, const nlohmann::json& value) {
    if (!type.is_string()) return false;
    const auto& name = type.get_ref<const std::string&>();
    if (name == "boolean") return value.is_boolean();
    if (name == "string") return value.is_string();
    if (name == "array") return value.is_array();
    if (name == "object") return value.is_object();
    if (name == "null") return value.is_null();
    if (name == "number") return isInteger(value) || isFiniteDouble(value);
    if (name == "integer") {
        if (isInteger(value)) return true;
        // Infinity equals its own rounded value, so without this test it would pass as an integer.
        if (!isFiniteDouble(value)) return false;
        const double number = value.get<double>();
        // 3.0 is accepted as an integer and 3.5 is not. An `enum` holding 3 still refuses 3.0,
        // since sameValue keeps the two apart.
        return std::round(number) == number;
    }
    return false;
}

void validateArgument(const nlohmann::json& value, const nlohmann::json& schema, const std::string& path) {
    if (!schema.is_object()) return;

    // Runs first so that a value of the wrong type is reported as such, not as a bad choice or a
    // missed bound.
    checkTypes(value, schema, path);
    if (const auto choices = schema.find("enum"); choices != schema.end() && choices->is_array()) {
        bool listed = false;
        for (const auto& choice : *choices) listed = listed || sameValue(choice, value);
        if (!listed) {
            std::vector<std::string> allowed;
            // Texts as they are, other values as JSON, so 1.0 still reads as a double.
            for (const auto& choice : *choices)
                allowed.push_back(choice.is_string() ? choice.get<std::string>()
                                                     : choice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            fail("Invalid value for argument: " + path + ". It must be one of: " + text::joined(allowed, ", ") + ".");
        }
    }
    // The value's own kind picks the check, so keywords for other kinds are ignored: `minItems`
    // does nothing to a text. Booleans and null need no further check.
    if (value.is_number()) {
        checkNumber(value.get<double>(), schema, path);
    } else if (value.is_string()) {
        checkString(value.get_ref<const std::string&>(), schema, path);
    } else if (value.is_array()) {
        checkArray(value, schema, path);
    } else if (value.is_object()) {
        validateObject(value, schema, path);
    }
}

void validateObject(const nlohmann::json& object, const nlohmann::json& schema, const std::string& path) {
    // Missing keys are reported before unknown ones, so a misspelt required key is answered with
    // the right name. A key present with null counts as given; whether null is allowed is up to
    // its type.
    if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
        for (const auto& key : *required) {
            if (key.is_string() && !object.contains(key.get_ref<const std::string&>())) {
                fail("Missing required argument: " + argumentPath(path, key.get<std::string>()) + "." +
                     acceptedKeys(schema, path));
            }
        }
    }
    const auto propertiesEntry = schema.find("properties");
    const nlohmann::json* properties =
        propertiesEntry != schema.end() && propertiesEntry->is_object() ? &*propertiesEntry : nullptr;
    // A schema that lists its properties refuses every other key unless it
    // says otherwise.
    const auto additional = schema.find("additionalProperties");
    // `additionalProperties`, when present, decides alone: false refuses unnamed keys even without
    // `properties`, while true or a schema lets them through. With neither keyword every key is
    // accepted; with an empty `properties` alone, none is.
    bool strict = propertiesEntry != schema.end();
    if (additional != schema.end()) strict = additional->is_boolean() && !additional->get<bool>();

    for (const auto& [key, argument] : object.items()) {
        const std::string keyPath = argumentPath(path, key);
        if (properties) {
            if (const auto named = properties->find(key); named != properties->end()) {
                validateArgument(argument, *named, keyPath);
                continue;
            }
        }
        if (strict) fail("Unknown argument: " + keyPath + "." + acceptedKeys(schema, path));
        // Keys not named under `properties` are checked against this shared schema, if there is
        // one.
        if (additional != schema.end() && additional->is_object()) validateArgument(argument, *additional, keyPath);
    }
}

}  // namespace tolvane
