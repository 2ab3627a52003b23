#include "appledevice/DeviceLanguage.h"

#include "appledevice/AssistiveTouch.h"
#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceState.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* international = "com.apple.international";

bool lists(const PlistDictionary& current, const char* listKey, const PropertyList& value) {
    const PropertyList* listed = current.find(listKey);
    const auto* items = listed ? listed->array() : nullptr;
    if (!items || !value.string()) return false;
    for (const auto& item : *items)
        if (item.string() && *item.string() == *value.string()) return true;
    return false;
}

}  // namespace

std::optional<std::string> refusedValue(const PlistDictionary& current, const std::string& domain,
                                        const std::string& key, const PropertyList& value) {
    if (domain != international) return std::nullopt;
    if (key == "Language" && !lists(current, "SupportedLanguages", value)) return "SetProhibited";
    if (key == "Locale" && !lists(current, "SupportedLocales", value)) return "SetProhibited";
    return std::nullopt;
}

void valueWritten(DeviceState& device, const std::string& domain, const std::string& key,
                  const std::optional<PropertyList>& before, const PropertyList& value) {
    if (domain == "com.apple.Accessibility" && key == "AssistiveTouchEnabledByiTunes")
        device.part<AssistiveTouch>().written(value);
    if (domain != international || key != "Language") return;
    if (before && *before == value) return;
    // The apps end with the home screen, as on a phone, whose apps the new
    // language reaches only when they start again.
    auto& processes = device.processes();
    for (const auto& process : processes.running())
        if (process.isApplication) processes.kill(process.pid);
    processes.restartDaemon("SpringBoard");
}

}  // namespace tolvane::appledevice
