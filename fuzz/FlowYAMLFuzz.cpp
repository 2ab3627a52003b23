// Reads any text as a flow file: the read gives a document whose every path
// has a line, or exactly one placed problem; nothing else escapes.
#include <string>

#include <nlohmann/json.hpp>

#include "flows/FlowParser.h"
#include "flows/FlowProblem.h"
#include "fuzz/FuzzSupport.h"

namespace {

void checkLines(const nlohmann::json& value, const std::string& path, const tolvane::FlowDocument& document) {
    const auto line = document.lines.find(path);
    tolvane::fuzz::check(line != document.lines.end() && line->second >= 1, "every value has a line");
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) checkLines(item, path + "/" + key, document);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) checkLines(value[i], path + "/" + std::to_string(i), document);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string name = "fuzz.yaml";
    try {
        const FlowDocument document = FlowParser::readYAML(fuzz::text(data, size), name);
        checkLines(document.root, "", document);
    } catch (const FlowProblems& problems) {
        fuzz::check(problems.problems.size() == 1, "one problem a read");
        fuzz::check(problems.problems.front().place.rfind(name, 0) == 0, "problems are placed in the file");
    }
    return 0;
}
