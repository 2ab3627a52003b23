#pragma once
// What the virtual iPhone does with a host's lockdown write beyond keeping
// it: "com.apple.international" takes a "Language" only among its
// "SupportedLanguages" and a "Locale" only among its "SupportedLocales"
// (anything else is "SetProhibited"), and a new language ends the apps
// that run and restarts the home screen, SpringBoard, under a new process
// id, as a phone does.
#include <optional>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceState;

// The lockdown error for writing key = value into the domain, whose values
// are `current`; nothing when the device takes it.
std::optional<std::string> refusedValue(const PlistDictionary& current, const std::string& domain,
                                        const std::string& key, const PropertyList& value);
// After a write the device took; `before` is the key's value until then.
void valueWritten(DeviceState& device, const std::string& domain, const std::string& key,
                  const std::optional<PropertyList>& before, const PropertyList& value);

}  // namespace tolvane::appledevice
