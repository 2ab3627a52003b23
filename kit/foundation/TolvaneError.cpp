#include "foundation/TolvaneError.h"

#include "foundation/TextDisplay.h"

namespace tolvane {

AgentText AgentText::resolve(const LocalizedString& text) {
    // What the app shows writes out what each filled-in value (a path, a
    // name) holds that would act rather than show: a line break in a
    // folder's name adds no line to the message, and an override in it
    // turns nothing around. Agents and logs get the values as they are.
    LocalizedString shown = text;
    for (std::string& value : shown.args) value = text::escapedForDisplay(value);
    return AgentText(Localization::lookup(text, Localization::englishOnlyTable),
                     Localization::lookup(shown, Localization::defaultTable));
}

DeviceLockedError::DeviceLockedError(std::string deviceName, std::string system)
    : deviceName_(std::move(deviceName)), system_(std::move(system)) {
    message_ = deviceName_ + " is locked: " + system_ + " opens apps and links only once it's unlocked.";
}

std::string DeviceLockedError::unlock() const {
    return system_ == "Android" ? "PIN, pattern or password" : "Face ID or passcode";
}

namespace {

// The connection's own words, with the step the bridge gives ("try again
// once the mirror is live"), or that step where the words hold none.
std::string notLiveText(std::string message) {
    if (message.find("try again") == std::string::npos) message += ": try again once the mirror is live";
    return message;
}

}  // namespace

NotLiveYetError::NotLiveYetError(std::string message)
    : TolvaneError(notLiveText(std::move(message)), ToolErrorCode::deviceNotReady, false) {}

std::string displayDescription(const std::exception& error) {
    if (auto* localized = dynamic_cast<const AppLocalizedError*>(&error)) return localized->localizedMessage();
    return error.what();
}

}  // namespace tolvane
