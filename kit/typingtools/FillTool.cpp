// fill: replaces a text field's text in one call. The field is named by its
// label (or placeholder, value, identifier), by a ref of the agent's last
// listing or by a point; the tap goes into the visible middle of the field,
// the focus is checked to have moved there, and then the field is emptied
// and typed into as type_text does with clear set.
#include "typingtools/TypingHandlers.h"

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

namespace tolvane::TolvaneTools {

std::vector<MCPContent> fill(const nlohmann::json& arguments, const ToolContext& context) {
    // How the field is named is settled before any device is looked up.
    const auto label = stringArgument("field", arguments);
    const bool byLabel = label && !label->empty();
    if (!byLabel) {
        if (!stringArgument("ref", arguments) && !(numberArgument("x", arguments) && numberArgument("y", arguments)))
            throw TolvaneError("Give the field: ref (from list_elements), both x and y, or field (its label or "
                               "placeholder)");
        checkTargetArguments(arguments);
    }
    const auto resolved = deviceAndEngine(stringArgument("device", arguments), *context.host);
    const DeviceRecord& device = resolved.first;
    const auto& engine = resolved.second;

    Target target = byLabel ? labelledFieldTarget(*label, *engine)
                            : resolveTarget(arguments, device, *engine, *context.listings);
    target = aimAtField(target, *engine);
    Log::info("[" + device.logTag() + "] MCP fill: " + target.trace);
    engine->tap(target.point);
    engine->settle();

    TypingResult typed;
    try {
        target = confirmFieldFocus(target, device, engine);
        typed = typeIntoField(stringArgument("text", arguments).value_or(""), true,
                              boolArgument("submit", arguments).value_or(false), target.node, target.description,
                              device, engine);
    } catch (...) {
        // The tap reached the device, whatever came after it.
        context.host->markAgentAction(device);
        throw;
    }
    context.host->markAgentAction(device);

    std::string answer = typed.sent.empty() ? "Emptied " + target.description + "."
                                            : "Filled " + target.description + " with " +
                                                  std::to_string(text::graphemeCount(typed.sent)) + " characters.";
    if (typed.note) answer += " " + *typed.note;
    std::vector<MCPContent> contents{MCPContent::makeText(std::move(answer))};
    for (auto& content : screenAfter(arguments, device, *engine, *context.listings)) contents.push_back(std::move(content));
    return contents;
}

}  // namespace tolvane::TolvaneTools
