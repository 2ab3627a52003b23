#pragma once
// A device's display and accessibility settings as agents read and write
// them: the one-line summary set_accessibility answers and get_device_info
// prints, text sizes in the snake case agents write, and the checks that
// what a device reports after a change is what was asked.
#include <optional>
#include <string>
#include <string_view>

#include "devices/DeviceSettings.h"

namespace tolvane::TolvaneTools {

// The set parts, joined with ", ": "dark mode, text size extra_large,
// reduce motion on, …, color filter grayscale, Liquid Glass opacity 0.5,
// VoiceOver off". Volume and the audio routes never show; an empty record
// gives the empty text.
std::string settingsSummary(const DeviceSettings& settings);

// Every upper-case letter becomes "_" and its lower-case form; everything
// else stays ("extraExtraLarge" → "extra_extra_large").
std::string snakeCased(std::string_view text);

// The text size whose snake-cased name is exactly `name`; `name` unchanged
// when there is none, for the engine to refuse.
std::string textSizeName(const std::string& name);

// A color filter as agents write it: "off", "grayscale", "protanopia",
// "deuteranopia", "tritanopia".
std::string_view colorFilterWord(DeviceSettings::ColorFilter filter);
std::optional<DeviceSettings::ColorFilter> colorFilterFromWord(std::string_view word);

// Nothing when nothing was asked or the report says the same; otherwise
// fails (a plain TolvaneError) with what was asked and what was reported,
// or that the setting was not reported.
void confirmSetting(const std::string& setting, const std::optional<std::string>& asked,
                    const std::optional<std::string>& reported, const std::string& deviceName);

// Checks each accessibility setting the request sets against the report,
// in a fixed order, failing at the first that differs or is missing.
// Opacities compare to one decimal.
void verifyAccessibility(const DeviceSettings& asked, const DeviceSettings& reported, const std::string& deviceName);

}  // namespace tolvane::TolvaneTools
