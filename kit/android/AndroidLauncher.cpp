#include "android/AndroidLauncher.h"

#include "android/ADB.h"
#include "android/ADBCommands.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane::AndroidLauncher {

namespace {

constexpr double launcherShellTimeout = 30;

std::vector<std::string> answerLines(const std::string& answer) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= answer.size()) {
        auto end = answer.find('\n', start);
        if (end == std::string::npos) end = answer.size();
        lines.push_back(text::trimmed(std::string_view(answer).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

}  // namespace

void requirePackageName(const std::string& package) {
    static const text::Regex pattern("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+$");
    if (!pattern.matches(package))
        throw TolvaneError("\"" + package + "\" isn't an Android package name (like com.example.app)");
}

std::string launcherComponent(const std::string& answer) {
    const auto lines = answerLines(answer);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->find('/') != std::string::npos) return *line;
    return {};
}

void startLauncherActivity(const std::string& package, const std::string& deviceName, const std::string& serial) {
    startLauncherActivity(package, deviceName, serial, AndroidSDK::locate());
}

void startLauncherActivity(const std::string& package, const std::string& deviceName, const std::string& serial,
                           const AndroidSDK& sdk) {
    requirePackageName(package);
    const auto resolved = ADB::shell(serial,
                                     "cmd package resolve-activity --brief -a android.intent.action.MAIN -c "
                                     "android.intent.category.LAUNCHER " + package,
                                     sdk, launcherShellTimeout);
    const auto component = launcherComponent(resolved);
    if (component.empty())
        throw TolvaneError("No app " + package + " on " + deviceName +
                           " has a launcher icon. Call list_apps for the installed apps.");
    const auto started = ADB::shell(serial,
                                    "am start -a android.intent.action.MAIN -c android.intent.category.LAUNCHER -f "
                                    "0x10200000 -n " + ADB::quote(component),
                                    sdk, launcherShellTimeout);
    for (const auto& line : answerLines(started))
        if (line.starts_with("Error")) throw TolvaneError(line);
}

std::vector<DeviceCtl::AppInfo> launcherApps(const std::string& serial) { return ADBCommands().listApps(serial); }

}  // namespace tolvane::AndroidLauncher
