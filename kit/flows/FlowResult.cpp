/*
 * Builds the failure a tool call throws, tells whether calling again may help, and converts step
 * statuses to JSON text and back.
 */
#include "flows/FlowResult.h"

namespace tolvane {

FlowCallFailure::FlowCallFailure(std::string message, bool fatal, std::optional<std::string> code,
                                 std::optional<bool> inputSent)
    : message(std::move(message)), fatal(fatal), code(std::move(code)), inputSent(inputSent) {}

bool FlowCallFailure::waitsForScreen() const {
    // An unknown inputSent (none) differs from false too, so a call whose input may have reached
    // the device doesn't qualify.
    if (inputSent != false) return false;
    const std::string c = code.value_or("");
    return c == "notFound" || c == "elementGone";
}

void to_json(nlohmann::json& j, FlowStepResult::Status status) { j = std::string(rawValue(status)); }

void from_json(const nlohmann::json& j, FlowStepResult::Status& status) {
    const auto* text = j.get_ptr<const std::string*>();
    const auto found = text ? fromRawValue<FlowStepResult::Status>(std::string_view(*text)) : std::nullopt;
    if (!found) throw nlohmann::json::type_error::create(302, "a step status is passed, failed, skipped or failed_optional", &j);
    status = *found;
}

}  // namespace tolvane
