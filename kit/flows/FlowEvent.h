#pragma once
// The progress a flow run reports to its owner, in order: the flow starts,
// each step starts and finishes (steps skipped after a failure only
// finish), the flow finishes.
#include <variant>

#include "flows/FlowResult.h"
#include "flows/PreparedFlow.h"

namespace tolvane {

struct FlowEvent {
    // Once, before the first step: the flow as given to run.
    struct FlowStarted {
        PreparedFlow flow;
        bool operator==(const FlowStarted&) const = default;
    };
    // A step begins; `step` as prepared, its title not hidden. `depth` is
    // 0 for the flow's own steps and one more inside each block.
    struct StepStarted {
        PreparedStep step;
        int depth = 0;
        bool operator==(const StepStarted&) const = default;
    };
    // A step ended, or a flow-level step was skipped after a failure;
    // titles and messages hidden.
    struct StepFinished {
        FlowStepResult result;
        int depth = 0;
        bool operator==(const StepFinished&) const = default;
    };
    // Once, when the run returns a result.
    struct FlowFinished {
        FlowResult result;
        bool operator==(const FlowFinished&) const = default;
    };

    using Value = std::variant<FlowStarted, StepStarted, StepFinished, FlowFinished>;
    Value value;

    bool operator==(const FlowEvent&) const = default;
};

}  // namespace tolvane
