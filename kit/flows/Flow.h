#pragma once
// A flow as read from its file or built from an agent's calls: its name,
// the device it asks for, its own variables and its steps. Plain values:
// copying one copies everything.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowCheck.h"

namespace tolvane {

struct FlowStep {
    // Call the tool of that name. `shorthand` is the single bare value
    // written after the tool's name in the short form, left for the tool
    // schemas to place; none when the arguments were a map or not given.
    struct Tool {
        std::string name;
        nlohmann::json arguments = nlohmann::json::object();
        std::optional<nlohmann::json> shorthand;
        bool operator==(const Tool&) const = default;
    };
    // A screen check: something on screen matches, or (absent) nothing does.
    struct Check {
        FlowCheck check;
        bool absent = false;
        bool operator==(const Check&) const = default;
    };
    // Run the inner steps that many times.
    struct RepeatSteps {
        int times = 1;
        std::vector<FlowStep> steps;
        bool operator==(const RepeatSteps&) const = default;
    };
    // Run the inner steps until they pass, at most that many times.
    struct Retry {
        int attempts = 1;
        std::vector<FlowStep> steps;
        bool operator==(const Retry&) const = default;
    };
    // Run another flow file with these variables.
    struct RunFlow {
        std::string path;
        std::map<std::string, std::string> variables;
        bool operator==(const RunFlow&) const = default;
    };
    using Action = std::variant<Tool, Check, RepeatSteps, Retry, RunFlow>;

    FlowStep(Action action, std::optional<std::string> label = std::nullopt, std::optional<double> timeout = std::nullopt,
             int retries = 0, bool optional = false, std::optional<int> line = std::nullopt);

    Action action;
    std::optional<std::string> label;
    std::optional<double> timeout;  // seconds
    int retries = 0;                // extra attempts after a failure
    bool optional = false;          // a failure does not fail the flow
    std::optional<int> line;        // where the step starts in its file, from 1

    // The tool's name, "assert_visible", "assert_not_visible", "repeat",
    // "retry" or "run_flow".
    std::string kind() const;
    // One line that names the step for people: the label, else one made
    // from what the step does (typed text shown only as its length).
    std::string title() const;

    // The lines of this step in a flow file, each starting with `indent`;
    // `comment` trails the first line.
    std::vector<std::string> yamlLines(const std::string& indent,
                                       const std::optional<std::string>& comment = std::nullopt) const;

    bool operator==(const FlowStep&) const = default;
};

struct Flow {
    // The deepest chain of flows starting one another that is accepted.
    static constexpr int maxDepth = 8;

    std::string name;
    std::optional<std::filesystem::path> url;  // the file it was read from
    std::optional<std::string> device;         // as written, variables not expanded
    std::map<std::string, std::string> variables;
    std::vector<FlowStep> steps;
    // Variables whose values are hidden wherever the flow is reported or
    // traced, whoever gives them (run --var included), in file order.
    std::vector<std::string> secrets = {};

    // The flow file's whole text, ending with a line feed: one "# " line per
    // header text, the name, device, variables and secrets, then one block
    // per step.
    // `comments` trail the first lines of top-level steps by index;
    // `placeholders` (name, comment) are commented-out variables still
    // waiting for a value. It reads back to the same flow.
    std::string yaml(const std::vector<std::string>& header = {}, const std::map<int, std::string>& comments = {},
                     const std::vector<std::pair<std::string, std::string>>& placeholders = {}) const;

    bool operator==(const Flow&) const = default;
};

}  // namespace tolvane
