#include "flows/FlowProblem.h"

#include <utility>

namespace tolvane {

std::string FlowProblem::description() const {
    std::string out = place + ": ";
    if (step) out += *step + ": ";
    return out + message;
}

namespace {

std::string joinedDescriptions(const std::vector<FlowProblem>& problems) {
    std::string out;
    for (const auto& problem : problems) {
        if (!out.empty()) out.push_back('\n');
        out += problem.description();
    }
    return out;
}

}  // namespace

FlowProblems::FlowProblems(std::vector<FlowProblem> list)
    : std::runtime_error(joinedDescriptions(list)), problems(std::move(list)) {}

}  // namespace tolvane
