#pragma once
// Step-by-step texts that make an Android phone usable, in the user's
// language.
#include <optional>
#include <string>

namespace tolvane {

struct AndroidSetup {
    // Turning on developer options and USB debugging with the maker's menu
    // names; `maker` is lower-case (manufacturer, else brand, else USB vendor).
    static std::string usbDebuggingSteps(const std::optional<std::string>& maker);
    // Leaving the charge-only USB mode.
    static const std::string& usbModeSteps();
    // Letting this computer send touches and keys.
    static const std::string& inputBlockedSteps();
    // Android's guide to developer options, at turning them on.
    static constexpr const char* guideURL = "https://developer.android.com/studio/debug/dev-options#enable";
};

}  // namespace tolvane
