#pragma once
// Checks a tool call's arguments against the tool's JSON input schema before
// its handler runs. The check knows a fixed subset of JSON Schema (type,
// enum, minimum, maximum, pattern, minItems, maxItems, items, required,
// properties, additionalProperties), stops at the first violation with one
// English sentence that names the argument by its path ("points[2].x",
// "options.speed"), and otherwise lets the call through untouched: it never
// fills defaults or converts values. Pure: any thread may call it.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

// Checks one value against its schema; a schema that is not an object
// accepts everything. Throws a TolvaneError (no code, no input flag) at the
// first violation.
void validateArgument(const nlohmann::json& value, const nlohmann::json& schema, const std::string& path);

// The object rules alone: required keys first, then every entry against the
// named property schemas, with keys the schema doesn't allow refused.
void validateObject(const nlohmann::json& object, const nlohmann::json& schema, const std::string& path);

// The key alone at the top level, else path + "." + key.
std::string argumentPath(const std::string& path, const std::string& key);

// Whether a value is of one entry of `type`: "boolean", "string", "array",
// "object", "null", "number" (an integer or a finite double) and "integer"
// (an integer or a finite whole double). Any other entry, and binary data,
// match nothing.
bool matchesSchemaType(const nlohmann::json& type, const nlohmann::json& value);

}  // namespace tolvane
