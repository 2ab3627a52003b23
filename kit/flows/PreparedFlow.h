#pragma once
// A flow after its checks, ready to run: every tool step shaped against the
// tools on offer, every variable expanded, input paths made absolute and
// every run_flow step replaced by the prepared flow it starts. Plain values.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowCheck.h"

namespace tolvane {

struct PreparedStep;

struct PreparedFlow {
    std::string name;
    std::optional<std::string> path;    // the file it was read from
    std::optional<std::string> device;  // a device name or identifier, variables expanded
    std::vector<PreparedStep> steps;
    // The values that must never show in output, ascending.
    std::vector<std::string> secrets;

    bool operator==(const PreparedFlow&) const;
};

struct PreparedStep {
    // Call the tool with these arguments (shaped: numbers and true/false as
    // the schema wants them). `acceptsDevice`: the tool takes a "device"
    // argument.
    struct Tool {
        std::string name;
        nlohmann::json arguments = nlohmann::json::object();
        bool acceptsDevice = false;
        bool operator==(const Tool&) const = default;
    };
    struct Check {
        FlowCheck check;  // texts expanded
        bool absent = false;
        bool operator==(const Check&) const = default;
    };
    struct RepeatSteps {
        int times = 1;
        std::vector<PreparedStep> steps;
        bool operator==(const RepeatSteps&) const;
    };
    struct Retry {
        int attempts = 1;
        std::vector<PreparedStep> steps;
        bool operator==(const Retry&) const;
    };
    // The flow a run_flow step starts.
    struct Flow {
        PreparedFlow flow;
        bool operator==(const Flow&) const;
    };
    using Action = std::variant<Tool, Check, RepeatSteps, Retry, Flow>;

    // "3", or "3.2.1" inside a repeat, a retry or a started flow.
    std::string number;
    // The step's title as written, so references show as ${NAME}.
    std::string title;
    // The tool's name, "assert_visible", "assert_not_visible", "repeat",
    // "retry" or "run_flow".
    std::string kind;
    Action action;
    std::optional<double> timeout;  // seconds
    int retries = 0;
    bool optional = false;
    // "file.yaml:12", or the file name alone when the line is not known.
    std::string place;

    bool operator==(const PreparedStep&) const;
};

}  // namespace tolvane
