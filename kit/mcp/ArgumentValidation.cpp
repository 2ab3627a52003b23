#include "mcp/ArgumentValidation.h"

#include <map>

#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

// A schema's patterns are few and the same for every call of its tool: each
// is compiled once per thread. Throws std::invalid_argument as Regex does.
const text::Regex& compiledPattern(const std::string& pattern) {
    thread_local std::map<std::string, text::Regex, std::less<>> compiled;
    if (const auto found = compiled.find(pattern); found != compiled.end()) return found->second;
    return compiled.emplace(pattern, text::Regex(pattern)).first->second;
}


std::string childPath(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

bool isFiniteNumber(const nlohmann::json& value) {
    return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

bool hasType(const nlohmann::json& value, const std::string& type) {
    if (type == "boolean") return value.is_boolean();
    if (type == "string") return value.is_string();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    if (type == "null") return value.is_null();
    if (type == "number") return isFiniteNumber(value);
    if (type == "integer") {
        if (!isFiniteNumber(value)) return false;
        if (!value.is_number_float()) return true;
        const double number = value.get<double>();
        return number == std::trunc(number);
    }
    return true;  // a type this check doesn't know restricts nothing
}

bool matchesType(const nlohmann::json& value, const nlohmann::json& type) {
    if (type.is_string()) return hasType(value, type.get<std::string>());
    if (type.is_array()) {
        for (const auto& one : type) {
            if (one.is_string() && hasType(value, one.get<std::string>())) return true;
        }
        return false;
    }
    return true;
}

std::string boundText(const nlohmann::json& bound) {
    return bound.is_number_float() ? formatDouble(bound.get<double>()) : bound.dump();
}

[[noreturn]] void fail(std::string message) { throw TolvaneError(std::move(message)); }

}  // namespace

void validateArguments(const nlohmann::json& value, const nlohmann::json& schema, const std::string& path) {
    if (!schema.is_object()) return;

    if (auto type = schema.find("type"); type != schema.end() && !matchesType(value, *type)) {
        fail("Invalid type or non-finite value for argument: " + path);
    }
    if (auto choices = schema.find("enum"); choices != schema.end() && choices->is_array()) {
        bool listed = false;
        for (const auto& choice : *choices) listed = listed || choice == value;
        if (!listed) fail("Invalid value for argument: " + path);
    }
    if (isFiniteNumber(value)) {
        const double number = value.get<double>();
        if (auto minimum = schema.find("minimum"); minimum != schema.end() && minimum->is_number() &&
                                                   number < minimum->get<double>()) {
            fail(path + " must be at least " + boundText(*minimum));
        }
        if (auto maximum = schema.find("maximum"); maximum != schema.end() && maximum->is_number() &&
                                                   number > maximum->get<double>()) {
            fail(path + " must be at most " + boundText(*maximum));
        }
    }
    if (value.is_string()) {
        if (auto pattern = schema.find("pattern"); pattern != schema.end() && pattern->is_string()) {
            bool matched = true;
            try {
                matched = compiledPattern(pattern->get<std::string>()).search(value.get<std::string>());
            } catch (const std::invalid_argument&) {
                // A schema whose pattern doesn't compile restricts nothing.
            }
            if (!matched) fail("Invalid value for argument: " + path);
        }
    }
    if (value.is_array()) {
        const auto count = value.size();
        if (auto minItems = schema.find("minItems");
            minItems != schema.end() && minItems->is_number_integer() &&
            static_cast<long long>(count) < minItems->get<long long>()) {
            fail(path + " must have at least " + minItems->dump() + " items");
        }
        if (auto maxItems = schema.find("maxItems");
            maxItems != schema.end() && maxItems->is_number_integer() &&
            static_cast<long long>(count) > maxItems->get<long long>()) {
            fail(path + " must have at most " + maxItems->dump() + " items");
        }
        if (auto items = schema.find("items"); items != schema.end()) {
            for (std::size_t i = 0; i < count; ++i) validateArguments(value[i], *items, childPath(path, std::to_string(i)));
        }
    }
    if (value.is_object()) {
        if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
            for (const auto& name : *required) {
                if (name.is_string() && !value.contains(name.get<std::string>())) {
                    fail("Missing required argument: " + childPath(path, name.get<std::string>()));
                }
            }
        }
        auto properties = schema.find("properties");
        if (properties != schema.end() && properties->is_object()) {
            auto additional = schema.find("additionalProperties");
            const bool closed = additional == schema.end() || (additional->is_boolean() && !additional->get<bool>());
            for (const auto& [name, argument] : value.items()) {
                auto property = properties->find(name);
                if (property == properties->end()) {
                    if (closed) fail("Unknown argument: " + childPath(path, name));
                    continue;
                }
                validateArguments(argument, *property, childPath(path, name));
            }
        }
    }
}

}  // namespace tolvane
