#pragma once
// What is wrong with a flow file, each problem one sentence for its author.
// Problems are collected and reported together, never one at a time.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct FlowProblem {
    std::string place;                // the file name, then ":" and the line when it is known
    std::optional<std::string> step;  // "step 3", "step 2.1"
    std::string message;

    // place: step: message (the step only when there is one).
    std::string description() const;
    bool operator==(const FlowProblem&) const = default;
};

// The error of a flow that cannot be used: every problem found.
class FlowProblems : public std::exception {
public:
    explicit FlowProblems(std::vector<FlowProblem> problems);
    // One problem per line, no line feed at the end.
    std::string errorDescription() const;
    const char* what() const noexcept override;

    std::vector<FlowProblem> problems;

private:
    mutable std::string what_;
};

// A place split into its file part and its line: "flows/a.yaml:12" is
// flows/a.yaml and 12; a place without a numeric last piece has no line.
struct FlowProblemPlace {
    std::string file;
    std::optional<std::int64_t> line;
    bool operator==(const FlowProblemPlace&) const = default;
};
FlowProblemPlace problemPlace(std::string_view place);

// The problems as they are reported: a problem moves ahead of those found
// before it while they are of its own file and on a later line (no line
// counts as 0; equal lines keep the order found), and never past a problem
// of another file.
std::vector<FlowProblem> orderedProblems(std::vector<FlowProblem> problems);

}  // namespace tolvane
