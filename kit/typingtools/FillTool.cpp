// fill: replaces a text field's text in one call. The field is named by its
// label (or placeholder, value, identifier), by a ref of the agent's last
// listing or by a point; the tap goes into the visible middle of the field,
// the focus is checked to have moved there, and then the field is emptied
// and typed into as type_text does with clear set.
#include "typingtools/TypingHandlers.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "screentools/ElementTargets.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "typingtools/FieldFocus.h"
#include "typingtools/TypeIntoField.h"
#include "typingtools/TypingLimits.h"

namespace tolvane::TolvaneTools {

namespace {

// What fill is given.
struct FillArguments {
    std::optional<std::string> device;
    std::optional<std::string> field;  // the field's label, placeholder, value or identifier
    TargetArguments target;            // the field by ref or point, when no field is named
    std::string text;
    bool submit = false;
    ScreenAfterArgument then;
    static FillArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                stringArgument("field", arguments),
                TargetArguments::read(arguments),
                stringArgument("text", arguments).value_or(""),
                boolArgument("submit", arguments).value_or(false),
                ScreenAfterArgument::read(arguments)};
    }
};

}  // namespace

std::vector<MCPContent> fill(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = FillArguments::read(json);
    requireTypeableLength(arguments.text, "fill", arguments.device, *context.host);
    // How the field is named is settled before any device is looked up.
    const auto& label = arguments.field;
    const bool byLabel = label && !label->empty();
    if (!byLabel) {
        const auto& point = arguments.target.point;
        if (!arguments.target.ref && !(point.x && point.y))
            throw TolvaneError("Give the field: ref (from list_elements), both x and y, or field (its label or "
                               "placeholder)");
        checkTargetArguments(arguments.target);
    }
    const auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    const auto& engine = resolved.second;
    requireTypeableInTime(arguments.text, "fill", device, *engine);

    Target target = byLabel ? labelledFieldTarget(*label, *engine)
                            : resolveTarget(arguments.target, device, *engine, *context.listings);
    target = aimAtField(target, *engine);
    Log::info("[" + device.logTag() + "] MCP fill: " + target.trace);
    // The field's tap and its text are one turn of the device's input:
    // another agent's tap in between would take the field from the text.
    auto turn = engine->holdInput();
    engine->tap(target.point);
    if (!emptiesAfterTapByItself(arguments.text, target.node, device, *engine)) engine->settle();

    TypingResult typed;
    try {
        target = confirmFieldFocus(target, device, engine);
        typed = typeIntoField(arguments.text, true, arguments.submit, target.node, target.description, device,
                              engine);
    } catch (...) {
        // The tap reached the device, whatever came after it.
        context.host->markAgentAction(device);
        throw;
    }
    turn.release();
    context.host->markAgentAction(device);

    // The count is of the field's text: a Return pressed after it is no
    // character of the field.
    std::string_view filled = typed.sent;
    if (arguments.submit && filled.ends_with('\n')) filled.remove_suffix(1);
    std::string answer = filled.empty() ? "Emptied " + target.description + "."
                                        : "Filled " + target.description + " with " +
                                              std::to_string(text::graphemeCount(filled)) + " characters.";
    if (typed.note) answer += " " + *typed.note;
    std::vector<MCPContent> contents{MCPContent::makeText(std::move(answer))};
    for (auto& content : screenAfter(arguments.then, device, *engine, *context.listings))
        contents.push_back(std::move(content));
    return contents;
}

}  // namespace tolvane::TolvaneTools
