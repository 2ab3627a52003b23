#pragma once
// The pieces of flow-file text: values written inline so that they read back
// as the same values.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

// A value inline: Booleans, numbers (the flows' number text), null, texts
// (plain when they can stand plain, else quoted), maps and lists in flow
// style.
std::string yamlValue(const nlohmann::json& value);
// "{ key: value, … }" with the keys that name what a step acts on first
// (path, field, text, name, bundle_id, url, type, label, value, identifier,
// x, y), then the rest in ascending order; "{}" when empty.
std::string yamlFlowMap(const nlohmann::json& map);
// Whether the text reads back as the same text when written unquoted.
bool isPlainYAML(std::string_view text);
// The text as a JSON string literal with "/" unescaped, which YAML reads as
// a double-quoted scalar.
std::string yamlQuoted(std::string_view text);

}  // namespace tolvane
