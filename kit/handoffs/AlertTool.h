#pragma once
// handle_alert's parts: choosing the button to tap among an alert's, the
// screen-text elements that may be buttons, the refusal of prompts that are
// the user's to answer, and the text when no button fits.
#include <optional>
#include <string>
#include <vector>

#include "accessibility/PromptDetector.h"
#include "engine/UIElementInfo.h"
#include "foundation/Geometry.h"
#include "foundation/TolvaneError.h"
#include "handoffs/AlertDetection.h"

namespace tolvane {

struct AccessibilityTree;
struct DeviceRecord;

namespace TolvaneTools {

// The button to tap: a named button (exact title, else the one title it
// begins) decides alone; otherwise "dismiss" walks the refusing titles and
// anything else the accepting ones. Throws when the name begins several
// titles.
std::optional<AlertButton> alertButton(const std::vector<AlertButton>& buttons,
                                       const std::optional<std::string>& action,
                                       const std::optional<std::string>& button);

// The screen-text elements that may be buttons: without a tree all of them;
// with one, those whose text isn't a text the tree already shows there.
std::vector<UIElementInfo> screenTextButtons(const std::vector<UIElementInfo>& elements,
                                             const AccessibilityTree* tree, Size size);

// Returns when the agent may answer the prompt; throws the refusal
// otherwise (posting a prompt only the user may answer to the user first).
void promptRefusal(const PromptDetector::Match& prompt, const DeviceRecord& device);

TolvaneError alertNotFound(const std::vector<std::string>& buttons, const std::string& sought,
                           const DeviceRecord& device);

}  // namespace TolvaneTools
}  // namespace tolvane
