#pragma once
// The records of a flow run: one result per flow with a tree of step
// results, and the answer or failure of one tool call as the runner's owner
// hands it over. Plain values.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "foundation/EnumTable.h"

namespace tolvane {

// The device a call acted on, as its result names it.
struct FlowDevice {
    std::string name;
    std::string udid;
    bool operator==(const FlowDevice&) const = default;
};

struct FlowStepResult {
    enum class Status { passed, failed, skipped, failedOptional };

    std::string number;  // "3", "2.1", as the prepared flow numbers it
    std::string title;
    std::string kind;  // the tool's name, the check kind or the block kind
    Status status = Status::passed;
    std::int64_t durationMs = 0;
    int attempts = 0;  // 0 for a step that did not run
    std::optional<std::string> message;
    std::vector<std::string> images;     // image files kept for the step
    std::vector<FlowStepResult> steps;   // inside repeat, retry and run_flow
    std::optional<int> iteration;        // the round of the surrounding repeat
    std::string place;                   // file:line, or the file alone

    bool operator==(const FlowStepResult&) const = default;
};

struct FlowResult {
    struct Failure {
        std::string step;  // the number of the flow-level step that failed
        std::string message;
        bool operator==(const Failure&) const = default;
    };

    std::string name;
    std::optional<std::string> path;
    std::optional<FlowDevice> device;  // as the first call result reported it
    bool passed = false;
    std::int64_t durationMs = 0;
    std::vector<FlowStepResult> steps;
    std::optional<Failure> failure;
    std::optional<std::string> failureScreenshot;
    Clock::WallTime startedAt = Clock::shared()->now();
    bool stopped = false;  // ended early by a fatal failure
    std::optional<std::string> notRun;  // why the flow never ran; then every step is skipped

    bool operator==(const FlowResult&) const = default;
};

// What one tool call answered.
struct FlowCallResult {
    std::string text;
    std::optional<FlowDevice> device;
    std::optional<nlohmann::json> data;  // the structured answer, a JSON object
    std::vector<std::string> images;     // paths of the image files it produced

    bool operator==(const FlowCallResult&) const = default;
};

// Thrown by the runner's call operation when a call failed.
class FlowCallFailure : public std::exception {
public:
    explicit FlowCallFailure(std::string message, bool fatal = false, std::optional<std::string> code = std::nullopt,
                             std::optional<bool> inputSent = std::nullopt);
    const char* what() const noexcept override { return message.c_str(); }

    // Nothing reached the device and the screen only did not show the
    // element yet ("notFound", "elementGone"), so calling again later may
    // succeed.
    bool waitsForScreen() const;

    std::string message;
    bool fatal = false;  // ends the whole run, not only the step
    std::optional<std::string> code;
    std::optional<bool> inputSent;  // none when unknown

    bool operator==(const FlowCallFailure& other) const {
        return message == other.message && fatal == other.fatal && code == other.code &&
               inputSent == other.inputSent;
    }
};

template <>
struct EnumTraits<FlowStepResult::Status> {
    using E = FlowStepResult::Status;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::passed, "passed"},
        {E::failed, "failed"},
        {E::skipped, "skipped"},
        {E::failedOptional, "failed_optional"},
    }}};
};

// The status as its text; reading any other text fails.
void to_json(nlohmann::json& j, FlowStepResult::Status status);
void from_json(const nlohmann::json& j, FlowStepResult::Status& status);

}  // namespace tolvane
