/*
 * Lets a test run flows without a device. FlowCallScript hands the runner an operation that
 * records a call and then asks the test's answer function, while the scripted... makers build
 * prepared steps directly, with no file or preparer involved. Steps nest through the repeat, retry
 * and run_flow makers, and scriptedFlow() wraps the list for the runner. eventLine() turns what
 * the runner reports into short strings that a test can compare as a list.
 */
#pragma once
// A scripted tool-call operation for flow runs: every call is recorded, and
// the answer comes from the test's script. Calls may take time on the
// process clock (a manual one in these tests), and small makers build the
// prepared steps a run takes.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowEvent.h"
#include "flows/FlowResult.h"
#include "flows/FlowRunner.h"
#include "flows/PreparedFlow.h"

namespace tolvane::testing {

struct FlowCallScript {
    struct Made {
        std::string tool;
        nlohmann::json arguments;
        double timeout = 0;
        // Compares the timeout as well, so a test that compares whole calls must state it.
        bool operator==(const Made&) const = default;
    };
    std::vector<Made> calls;
    // Used until a test sets its own. It may throw FlowCallFailure to make the call fail.
    std::function<FlowCallResult(const Made&)> answer = [](const Made&) { return FlowCallResult{"Done.", {}, {}, {}}; };

    // The operation holds a pointer to this object, so the script must stay in place for as long
    // as the runner may call. answer is looked up at the time of the call and can therefore be set
    // or changed after this. The call is recorded first, so one whose answer throws is in the list
    // too.
    FlowRunner::Call operation() {
        return [this](const std::string& tool, const nlohmann::json& arguments, double timeout) {
            calls.push_back({tool, arguments, timeout});
            return answer(calls.back());
        };
    }
    std::vector<std::string> tools() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.tool);
        return out;
    }
};

// Each event in one line: "flow Login", "start 2.1 @1", "end 2.1 @1 passed",
// "done passed".
inline std::string eventLine(const FlowEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The last branch takes whatever alternative is left and reads its result.passed, so a
            // new kind of event without that member fails to compile here rather than being
            // printed wrongly.
            if constexpr (std::is_same_v<E, FlowEvent::FlowStarted>) {
                return "flow " + e.flow.name;
            } else if constexpr (std::is_same_v<E, FlowEvent::StepStarted>) {
                return "start " + e.step.number + " @" + std::to_string(e.depth);
            } else if constexpr (std::is_same_v<E, FlowEvent::StepFinished>) {
                return "end " + e.result.number + " @" + std::to_string(e.depth) + " " +
                       std::string(rawValue(e.result.status));
            } else {
                return std::string("done ") + (e.result.passed ? "passed" : "failed");
            }
        },
        event.value);
}

// The settings that the makers pass on to the step. With the defaults a step has no timeout of its
// own, no retries, and isn't optional.
struct StepOptions {
    std::optional<double> timeout;
    int retries = 0;
    bool optional = false;
};

inline PreparedStep scriptedStep(std::string number, std::string title, std::string kind, PreparedStep::Action action,
                                 StepOptions options = {}) {
    // Built before number is moved into the step below; afterwards the string could be empty. Step
    // 2.1 gets the place flow.yaml:2.1, so the part after the colon is the step's number and not a
    // line.
    std::string place = "flow.yaml:" + number;
    return PreparedStep{std::move(number), std::move(title), std::move(kind), std::move(action),
                        options.timeout,   options.retries,  options.optional, std::move(place)};
}

inline PreparedStep scriptedTool(std::string number, const std::string& tool, nlohmann::json arguments = nlohmann::json::object(),
                             StepOptions options = {}, bool acceptsDevice = true) {
    // The number goes into both the step and its title, so it is copied rather than moved: tool
    // tap with number 2 gives the title "tap 2". acceptsDevice stands in for what a schema would
    // say about the tool.
    return scriptedStep(number, tool + " " + number, tool,
                        PreparedStep::Tool{tool, std::move(arguments), acceptsDevice}, options);
}

inline PreparedStep scriptedCheck(std::string number, FlowCheck check, bool absent = false, StepOptions options = {}) {
    const std::string kind = absent ? "assert_not_visible" : "assert_visible";
    return scriptedStep(number, kind + " " + check.description(), kind, PreparedStep::Check{std::move(check), absent},
                        options);
}

inline PreparedStep scriptedRepeat(std::string number, int times, std::vector<PreparedStep> steps, StepOptions options = {}) {
    // Two counts can apply here: times belongs to the block's action, while options.retries
    // belongs to the step as a whole.
    return scriptedStep(number, "repeat " + std::to_string(times) + "×", "repeat",
                        PreparedStep::RepeatSteps{times, std::move(steps)}, options);
}

inline PreparedStep scriptedRetry(std::string number, int attempts, std::vector<PreparedStep> steps, StepOptions options = {}) {
    return scriptedStep(number, "retry (" + std::to_string(attempts) + " attempts)", "retry",
                        PreparedStep::Retry{attempts, std::move(steps)}, options);
}

inline PreparedFlow scriptedFlow(std::string name, std::vector<PreparedStep> steps,
                                 std::optional<std::string> device = std::nullopt,
                                 std::vector<std::string> secrets = {}) {
    // The path stays unset, since there is no file. Secrets must be listed by the caller, because
    // no preparer has collected them from variables.
    PreparedFlow flow;
    flow.name = std::move(name);
    flow.device = std::move(device);
    flow.steps = std::move(steps);
    flow.secrets = std::move(secrets);
    return flow;
}

inline PreparedStep scriptedRunFlow(std::string number, PreparedFlow flow, StepOptions options = {}) {
    return scriptedStep(number, "run_flow " + flow.name + ".yaml", "run_flow", PreparedStep::Flow{std::move(flow)},
                        options);
}

}  // namespace tolvane::testing
