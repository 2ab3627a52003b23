#pragma once
// The reports of flow runs: a JSON value, a JUnit XML document and the lines
// of the text report printed while flows run. Pure functions of the results.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct FlowResult;
struct FlowStepResult;
struct PreparedFlow;

struct FlowReport {
    // `durationMs` is the whole run's, over all flows. A step that passed
    // unchecked keeps its status and is marked in both: "notChecked": true
    // in its step object (and a count in the totals), a "notChecked"
    // property in its test case.
    static nlohmann::json json(const std::vector<FlowResult>& results, std::int64_t durationMs);
    static std::string junit(const std::vector<FlowResult>& results, std::int64_t durationMs);

    // "▶ Login · flows/login.yaml · iPhone 17": printed before a flow runs.
    static std::string header(const PreparedFlow& flow);
    // A finished step, indented by its depth (0 for the flow's own steps);
    // a failure's message follows on lines of its own, and so does the
    // answer of a step that passed unchecked (marked ⚠, not ✓).
    static std::string line(const FlowStepResult& step, int depth);
    // "✓ Login passed: 4 steps in 2.1 s", or where and why it failed; a
    // count of the steps that passed unchecked follows.
    static std::string footer(const FlowResult& result);
    // A step that passed while its tool's answer says it couldn't check
    // what it did ("Not checked: …", such as keys typed with no field to
    // take them): the reports warn of it.
    static bool unchecked(const FlowStepResult& step);

    // The steps that count as test cases: blocks replaced by what they hold,
    // a failure under an optional failure counted as optional.
    static std::vector<FlowStepResult> leaves(const FlowResult& result);
    // "1 step", "3 steps".
    static std::string stepCount(std::int64_t count);
    // 850 ms, 12.3 s, 2 min 5 s, 3 min.
    static std::string durationText(std::int64_t durationMs);
    // The first non-empty line, at most 300 characters (299 and "…").
    static std::string shortMessage(std::string_view message);
    // Relative to the current directory when it lies under it.
    static std::string displayPath(const std::string& path);
};

}  // namespace tolvane
