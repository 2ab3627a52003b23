#pragma once
// The package of the app Android itself has in front, from its list of
// resumed activities. The screen's accessibility tree can lag behind it (or
// describe a window over the app), so tools ask the system as well.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class DeviceEngine;

// Whether the text is an Android package name (like com.example.app): a
// letter, then letters, digits or underscores, then one or more groups of a
// dot and at least one letter, digit or underscore.
bool isAndroidPackageName(std::string_view text);

// The package of the first resumed-activity line of `dumpsys activity
// activities` output ("ResumedActivity" and "ActivityRecord{" on one line)
// that names a component with a valid package; none when no line does.
std::optional<std::string> resumedPackage(std::string_view dumpsysOutput);

// The same, asked of the device behind an Android engine. None for other
// engines, a device without an adb serial, and any failure: the caller only
// ever fills in details with it.
std::optional<std::string> resumedPackage(const DeviceEngine& engine);

}  // namespace tolvane
