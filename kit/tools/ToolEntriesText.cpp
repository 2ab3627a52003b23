#include "tools/ToolRows.h"

#include "tools/ToolConstants.h"
#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools {

// Typing and keys.
std::vector<ToolRow> textRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("type_text", DeviceSelector::optional),
        makeRow("fill", DeviceSelector::optional),
        makeRow("press_key", DeviceSelector::optional),
        makeRow("hide_keyboard", DeviceSelector::optional),
    };
    for (auto& row : rows) {
        if (row.name != "hide_keyboard") row.properties["then"] = Schemas::screenAfter();
        if (row.name == "type_text" || row.name == "fill") row.secretArguments = {"text"};
    }
    // Every key-code name and every modifier, in ascending order.
    std::vector<std::string> keys;
    for (const auto& [name, code] : pressKeyCodes()) keys.push_back(name);
    std::vector<std::string> modifiers;
    for (const auto& [name, code] : modifierKeyCodes()) modifiers.push_back(name);
    auto& pressKey = rows[2].properties;
    pressKey["key"] = Schemas::oneOf(keys);
    pressKey["modifiers"] = {{"type", "array"}, {"items", Schemas::oneOf(modifiers)}};
    return rows;
}

}  // namespace tolvane::TolvaneTools
