#pragma once
// Where a system prompt that a tool saw on a device goes: the app's hand-off
// centre, which may notify the user of it, and the user's settings for
// acting on their behalf, which say who answers it. The app installs both
// when it starts; until then nobody is notified and only the user answers
// prompts, as with the settings' default (always ask).
#include <functional>
#include <string>

#include "accessibility/PromptDetector.h"
#include "approvals/ActForUser.h"

namespace tolvane {

struct DeviceRecord;

namespace TolvaneTools {

struct PromptHandoff {
    // Posts the prompt to the user when it needs them; whether it did.
    std::function<bool(const PromptDetector::Match& match, const DeviceRecord& device)> notify;
    // How a prompt of this kind is handled on the device with this UDID.
    std::function<ActForUser::Handling(const std::string& kind, const std::string& udid)> handling;
};

// Replaces the installed pair; an empty function goes back to its default.
void installPromptHandoff(PromptHandoff handoff);

// The installed pair's answers, or the defaults.
bool notifyPrompt(const PromptDetector::Match& match, const DeviceRecord& device);
ActForUser::Handling promptHandling(const std::string& kind, const std::string& udid);

}  // namespace TolvaneTools
}  // namespace tolvane
