#pragma once
// Checks before typing: switching a non-Latin on-screen keyboard to a Latin
// one with its Next keyboard key (or refusing with advice), and the
// modifiers argument of press_key.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "accessibility/AccessibilityTree.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// Nothing when no switch was made; else the reading that shows the keyboard
// now and the note for the agent. Throws the refusal that begins "Nothing
// was typed: the on-screen keyboard on ".
std::optional<std::pair<AccessibilityTree, std::optional<std::string>>> switchToLatinKeyboard(
    const std::string& text, const AccessibilityTree& tree, const std::shared_ptr<DeviceEngine>& engine,
    const DeviceRecord& device);
// Whether typing the text would need another keyboard than one of `script`.
bool keyboardWouldChange(const std::string& text, const std::optional<std::string>& script);
// The modifiers argument as modifier names; throws the refusal that lists
// the four names for anything else. `raw` is null when absent.
std::vector<std::string> modifiersArgument(const nlohmann::json& raw);

}  // namespace TolvaneTools
}  // namespace tolvane
