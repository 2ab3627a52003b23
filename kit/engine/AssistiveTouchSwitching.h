#pragma once
// What an engine that can switch AssistiveTouch, the device's on-screen
// accessibility menu, offers besides DeviceEngine; the shake of a real
// iPhone or iPad walks that menu and finds the engine by cast.
#include <optional>
#include <string>
#include <vector>

#include "engine/UIElementInfo.h"

namespace tolvane {

class AssistiveTouchSwitching {
public:
    virtual ~AssistiveTouchSwitching() = default;
    // Switches AssistiveTouch on the device on or off. Blocks; throws.
    virtual void setAssistiveTouch(bool on) = 0;
    // The device's language as a language tag; none when it can't be read.
    virtual std::optional<std::string> language() = 0;
    // The text lines recognised on the engine's current picture, with frames
    // in screen points; empty languages leave the recogniser's defaults.
    // Blocks; throws.
    virtual std::vector<UIElementInfo> screenText(const std::vector<std::string>& languages) = 0;
};

}  // namespace tolvane
