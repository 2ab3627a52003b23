#pragma once
// A flow as the reader produces it and the recorder builds it: plain values,
// copied whole.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

// A screen condition; every field is optional.
struct FlowCheck {
    std::optional<std::string> text;
    std::optional<std::string> type;
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::optional<std::string> identifier;
    std::optional<bool> selected;
    std::optional<bool> disabled;
    std::optional<bool> focused;
    std::optional<bool> on;

    bool operator==(const FlowCheck&) const = default;
};

struct FlowStep {
    struct Tool {
        std::string name;
        nlohmann::json arguments = nlohmann::json::object();  // text keys to plain values
        // The one bare value of the short form ("- scroll_to: Privacy").
        std::optional<nlohmann::json> shorthand;
    };
    struct Check {
        FlowCheck check;
        bool absent = false;  // true for assert_not_visible
    };
    struct RepeatSteps {
        int times = 1;
        std::vector<FlowStep> steps;
    };
    struct Retry {
        int attempts = 1;
        std::vector<FlowStep> steps;
    };
    struct RunFlow {
        std::string path;
        std::map<std::string, std::string> variables;
    };
    using Action = std::variant<Tool, Check, RepeatSteps, Retry, RunFlow>;

    Action action;
    std::optional<std::string> label;
    std::optional<double> timeout;  // seconds
    int retries = 0;
    bool optional = false;
    std::optional<int> line;  // where the step starts in its file

    // The lines of this step in a flow file, each starting with `indent`;
    // `comment` trails the first line.
    std::vector<std::string> yamlLines(const std::string& indent, const std::optional<std::string>& comment = std::nullopt) const;
};

struct Flow {
    std::string name;
    std::optional<std::string> url;  // the file it was read from
    std::optional<std::string> device;
    std::map<std::string, std::string> variables;
    std::vector<FlowStep> steps;

    // The flow file's whole text, ending with a line feed: one "# " line per
    // header text, the name, device and variables, then one block per step.
    // `comments` trail the first lines of top-level steps by index;
    // `placeholders` (name, comment) are commented-out variables still
    // waiting for a value. It reads back to the same flow.
    std::string yaml(const std::vector<std::string>& header = {}, const std::map<int, std::string>& comments = {},
                     const std::vector<std::pair<std::string, std::string>>& placeholders = {}) const;
};

}  // namespace tolvane
