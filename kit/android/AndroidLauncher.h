#pragma once
// Starting an Android app the way its launcher icon does, over the device's
// shell through adb, and listing the apps that have one.
#include <string>
#include <vector>

#include "xcode/DeviceCtl.h"

namespace tolvane {
struct AndroidSDK;
}

namespace tolvane::AndroidLauncher {

// Throws "\"<name>\" isn't an Android package name (like com.example.app)"
// unless the text is one (letters, digits and "_" in two or more parts).
void requirePackageName(const std::string& package);

// Resolves the package's launcher activity and starts it as a tap on its
// icon does. `deviceName` names the device in the refusal for a package
// without a launcher icon.
void startLauncherActivity(const std::string& package, const std::string& deviceName, const std::string& serial);
// The same with the given tools.
void startLauncherActivity(const std::string& package, const std::string& deviceName, const std::string& serial,
                           const AndroidSDK& sdk);

// The apps a launcher can start, as the mirror's server on the device lists
// them: named, system apps told apart, sorted by name. Without the server's
// file it fails as the listing does, before adb runs.
std::vector<DeviceCtl::AppInfo> launcherApps(const std::string& serial);

// The component of a resolve-activity answer: from the last line back, the
// first trimmed line that contains "/"; empty when there is none.
std::string launcherComponent(const std::string& answer);

}  // namespace tolvane::AndroidLauncher
