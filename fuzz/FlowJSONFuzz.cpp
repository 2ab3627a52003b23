// Reads any text as a flow file named .json: making the document fails only
// with one problem placed at the file, the walk never throws and places
// every problem at the file alone (JSON has no lines), and a flow read
// without problems, written as YAML, reads back as the same flow.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "flows/FlowParser.h"
#include "fuzz/FuzzSupport.h"

namespace {

tolvane::Flow withoutLines(tolvane::Flow flow) {
    std::function<void(std::vector<tolvane::FlowStep>&)> clear = [&](std::vector<tolvane::FlowStep>& steps) {
        for (auto& step : steps) {
            step.line.reset();
            if (auto* repeat = std::get_if<tolvane::FlowStep::RepeatSteps>(&step.action)) clear(repeat->steps);
            if (auto* retry = std::get_if<tolvane::FlowStep::Retry>(&step.action)) clear(retry->steps);
        }
    };
    clear(flow.steps);
    return flow;
}

// Tool and variable names are written as block keys, which a YAML reader
// takes only up to 1024 characters long; no real tool or variable has such
// a name.
bool namesFitBlockKeys(const tolvane::Flow& flow) {
    for (const auto& [name, value] : flow.variables)
        if (name.size() > 1000) return false;
    std::function<bool(const std::vector<tolvane::FlowStep>&)> fit = [&](const std::vector<tolvane::FlowStep>& steps) {
        for (const auto& step : steps) {
            if (const auto* tool = std::get_if<tolvane::FlowStep::Tool>(&step.action); tool && tool->name.size() > 1000) return false;
            if (const auto* repeat = std::get_if<tolvane::FlowStep::RepeatSteps>(&step.action); repeat && !fit(repeat->steps)) return false;
            if (const auto* retry = std::get_if<tolvane::FlowStep::Retry>(&step.action); retry && !fit(retry->steps)) return false;
        }
        return true;
    };
    return fit(flow.steps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::string name = "fuzz.json";
    FlowDocument document;
    try {
        document = FlowParser::document(fuzz::text(data, size), name);
    } catch (const FlowProblems& problems) {
        fuzz::check(problems.problems.size() == 1, "one problem a document");
        fuzz::check(problems.problems.front().place == name, "document problems are placed at the file");
        return 0;
    }
    fuzz::check(document.lines.empty(), "JSON has no lines");
    FlowParser::Reader reader(std::move(document));
    const auto flow = reader.flow(std::nullopt);
    for (const auto& problem : reader.problems) {
        fuzz::check(problem.place == name, "problems are placed at the file alone");
        fuzz::check(!problem.step || problem.step->rfind("step ", 0) == 0, "steps are named by number");
    }
    // A flow of no steps (an empty list) writes "steps:" with nothing after
    // it, which a file may not say.
    if (!flow || !reader.problems.empty() || flow->steps.empty() || !namesFitBlockKeys(*flow)) return 0;
    const std::string yaml = flow->yaml();
    try {
        const Flow back = FlowParser::parse(yaml, "written.yaml");
        fuzz::check(withoutLines(back) == withoutLines(*flow), "a written flow reads back the same");
    } catch (const FlowProblems& problems) {
        // Only values nested deeper than the YAML reader allows can fail.
        fuzz::check(problems.problems.size() == 1 && problems.problems.front().message.find("nest more than") != std::string::npos,
                    "a written flow reads back");
    }
    return 0;
}
