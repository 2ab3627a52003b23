#pragma once
// What is wrong with a flow file, placed so that its author can find it:
// the file's name, or the name, ":" and a line counted from 1.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {

struct FlowProblem {
    std::string place;
    std::optional<std::string> step;  // "step 3", "step 2.1"
    std::string message;

    bool operator==(const FlowProblem&) const = default;

    // The place, ": ", the step and ": " when there is one, then the message.
    std::string description() const;
};

// Thrown when a flow can't be used; the problems stand in the order found.
class FlowProblems : public std::runtime_error {
public:
    explicit FlowProblems(std::vector<FlowProblem> problems);

    std::vector<FlowProblem> problems;
};

}  // namespace tolvane
