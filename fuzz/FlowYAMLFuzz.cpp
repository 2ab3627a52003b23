// Reads any text as a flow file: the read gives a document whose every path
// has a line, or exactly one placed problem; nothing else escapes. What was
// read, written inline as a flow file writes values, reads back the same.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "flows/FlowParser.h"
#include "flows/FlowProblem.h"
#include "flows/FlowYAMLWriter.h"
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

// Infinities and NaN have no inline form that reads back as a number.
bool allFinite(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& item : value) if (!allFinite(item)) return false;
    return true;
}

// Written as a step argument is written: after a key, on one line.
void checkWrittenReadsBack(const nlohmann::json& root) {
    try {
        const auto written = tolvane::FlowParser::readYAML("v: " + tolvane::yamlValue(root) + "\n", "written.yaml");
        tolvane::fuzz::check(written.root == nlohmann::json{{"v", root}}, "written values read back the same");
    } catch (const tolvane::FlowProblems& problems) {
        // One level more than the read allows is the only way to fail.
        tolvane::fuzz::check(problems.problems.front().message.find("nest more than") != std::string::npos,
                             "written values read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string name = "fuzz.yaml";
    try {
        const FlowDocument document = FlowParser::readYAML(fuzz::text(data, size), name);
        checkLines(document.root, "", document);
        if (allFinite(document.root)) checkWrittenReadsBack(document.root);
    } catch (const FlowProblems& problems) {
        fuzz::check(problems.problems.size() == 1, "one problem a read");
        fuzz::check(problems.problems.front().place.rfind(name, 0) == 0, "problems are placed in the file");
    }
    return 0;
}
