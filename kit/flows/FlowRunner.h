#pragma once
// Runs one prepared flow without an agent: every tool step goes through the
// call operation its owner supplies, screen checks poll the element list or
// wait on the device, repeat, retry and run_flow blocks run their steps,
// time-outs and retries apply, the flow's secrets are hidden in what it
// reports, images and a failure screenshot are kept in the artifacts folder,
// and progress goes to `onEvent`. The runner never reaches a device itself.
//
// A run happens on the caller's task, strictly one call at a time; its
// pauses are cancellable sleeps on the process clock. A runner runs one flow
// at a time; different runners are independent.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "flows/FlowArtifacts.h"
#include "flows/FlowEvent.h"
#include "flows/FlowResult.h"
#include "flows/PreparedFlow.h"
#include "foundation/Clock.h"

namespace tolvane {

class FlowRunner {
public:
    // Performs one MCP tool call (tool name, arguments, time-out in
    // seconds, which the owner enforces). Throws FlowCallFailure when the
    // call failed, CancellationError when it was given up.
    using Call = std::function<FlowCallResult(const std::string& tool, const nlohmann::json& arguments,
                                              double timeoutSeconds)>;

    explicit FlowRunner(Call call);

    double defaultTimeout = 300;  // seconds, for a tool step without its own
    double retryDelay = 1;        // seconds before another attempt
    double pollInterval = 0.5;    // seconds between looks at the screen
    bool screenshotOnFailure = true;
    std::optional<std::filesystem::path> artifacts;  // each run gets a folder under it
    std::function<void(const FlowEvent&)> onEvent;

    // Runs the flow and returns its result; every step failure, a fatal one
    // included, ends in a result. Throws CancellationError (and sends no
    // flowFinished) when the task is cancelled.
    FlowResult run(const PreparedFlow& flow);
    // The result of a flow that wasn't run at all (the run stopped before
    // it): every step skipped, `notRun` the reason. Sends no events.
    FlowResult notRun(const PreparedFlow& flow, std::string reason);

    // A flow's name as a folder or file name: lower case, every run of
    // characters other than letters, marks, digits, "-", "_" and "." made
    // one "-", at most 80 characters; "flow" when nothing is left.
    static std::string slug(std::string_view name);

    // The values the running flow hides (its own and those of the flow a
    // run_flow step runs), longest first; for the call operation, so that
    // the calls' traces hide them too.
    const std::vector<std::string>& secrets() const { return secrets_; }

private:
    FlowStepResult runStep(const PreparedStep& step, int depth, std::optional<int> iteration);
    void runAttempts(const PreparedStep& step, FlowStepResult& result);
    FlowCallResult toolAttempt(const PreparedStep& step, const PreparedStep::Tool& tool);
    FlowCallResult evaluateCheck(const FlowCheck& check, bool absent, double timeout);
    FlowCallResult waitOnDevice(const FlowCheck& check, bool absent, double timeout, Clock::Instant start,
                                const nlohmann::json& base);
    FlowCallResult pollListing(const FlowCheck& check, bool absent, double timeout, Clock::Instant start,
                               const nlohmann::json& base);
    void runRepeat(const PreparedStep& step, const PreparedStep::RepeatSteps& block, int depth,
                   FlowStepResult& result);
    void runRetry(const PreparedStep& step, const PreparedStep::Retry& block, int depth, FlowStepResult& result);
    void runNestedFlow(const PreparedStep& step, const PreparedFlow& flow, int depth, FlowStepResult& result);
    FlowStepResult skipped(const PreparedStep& step, std::optional<int> iteration);
    void skipRest(const std::vector<PreparedStep>& steps, std::size_t from, std::optional<int> iteration,
                  std::vector<FlowStepResult>& into);
    void noteDevice(const FlowCallResult& result);
    std::string hidden(std::string text) const;
    void send(FlowEvent::Value event);
    void pause(double seconds);

    Call call_;
    std::optional<std::string> device_;
    std::optional<FlowDevice> deviceUsed_;
    std::vector<std::string> secrets_;  // longest first
    std::optional<std::filesystem::path> folder_;
    FlowArtifacts folders_;  // every folder name this runner gave out
};

// The failure text of a step result: that of its last failed sub-result,
// else its message, else "Failed.".
std::string flowFailureText(const FlowStepResult& result);

// Sorts texts by character count, longest first, keeping the order of texts
// of equal length.
void longestFirst(std::vector<std::string>& texts);

}  // namespace tolvane
