// A tool call's arguments, as an agent sends them, checked against a schema:
// the input's first line is the schema, the rest the arguments. The check
// either lets them through or refuses with one sentence, never anything else,
// and what it lets through has every required key.
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "mcp/ArgumentValidation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto input = fuzz::text(data, size);
    const auto line = input.find('\n');
    if (line == std::string_view::npos) return 0;
    const auto schema = readJson(input.substr(0, line));
    const auto arguments = readJson(input.substr(line + 1));
    if (schema.is_discarded() || arguments.is_discarded()) return 0;
    try {
        validateArgument(arguments, schema, "");
    } catch (const TolvaneError& e) {
        fuzz::check(!e.message().empty(), "a refusal says what is wrong");
        return 0;
    }
    if (schema.is_object() && arguments.is_object()) {
        if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
            for (const auto& key : *required) {
                fuzz::check(!key.is_string() || arguments.contains(key.get<std::string>()),
                            "arguments that pass have every required key");
            }
        }
    }
    return 0;
}
