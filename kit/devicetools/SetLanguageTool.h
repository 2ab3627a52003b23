#pragma once
// set_language: the whole device's language (and, when given, its region
// format) through the engine's LanguageSwitching, with the sentence that
// tells the agent what the device shows now and what it must know next.
#include <string>

namespace tolvane {

class DeviceEngine;
class TolvaneError;
struct DeviceLanguage;
struct DeviceRecord;

namespace TolvaneTools {

// The refusal for a device whose language Tolvane can't change (unsupported,
// nothing sent), with where the user changes it instead.
TolvaneError languageUnsupportedReason(const DeviceRecord& device);

// The answer of a change the engine reported: what the device shows, its
// languages, what the change did to its apps (and, on a real device, its
// lock), and whether its region format stayed behind. `localeGiven`: the
// agent asked for a region format.
std::string languageAnswer(const DeviceLanguage& result, const std::string& requested, bool localeGiven,
                           const DeviceRecord& device, DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
