#pragma once
// Turns a flow into a PreparedFlow before anything runs. Every problem of
// every step, and of every flow that run_flow starts, is collected and
// thrown together as FlowProblems, so nothing runs while any step is wrong.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "flows/Flow.h"
#include "flows/FlowProblem.h"
#include "flows/FlowSchema.h"
#include "flows/PreparedFlow.h"

namespace tolvane {

struct FlowPreparer {
    FlowSchema schema;                              // the tools the running system offers
    std::map<std::string, std::string> overrides;   // run --var NAME=value
    std::map<std::string, std::string> environment; // the process's environment
    std::optional<std::string> device{};            // beats every device named in flow files

    // Reads the file and prepares it; the problems come out each file's in
    // line order. Throws FlowProblems.
    PreparedFlow prepare(const std::filesystem::path& url) const;
    // Prepares a flow already read or built; the problems come out in the
    // order found. Throws FlowProblems.
    PreparedFlow prepare(const Flow& flow) const;
};

}  // namespace tolvane
