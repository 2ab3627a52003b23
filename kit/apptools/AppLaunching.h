#pragma once
// What list_apps and launch_app share with their tests and the other app
// tools: the launch options, the bundle identifier a name stands for, and
// the answer texts.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

class DeviceEngine;
namespace DeviceCtl {
struct AppInfo;
}

namespace TolvaneTools {

// The process arguments and environment of one launch: the language and
// locale arguments first, then the call's own arguments.
struct LaunchOptions {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
};

// The app a call names: `bundle_id`, else `name` (what the user sees).
struct AppNameArguments {
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    static AppNameArguments read(const nlohmann::json& arguments);
};

// The bundle identifier the call names: a non-empty bundle_id as it is, else
// the app of that name (an alias, a listed name, a bundle identifier in other
// letter case, or the one app whose name contains it). Throws the no-app
// sentence, and the engine's listing errors where a listing is needed.
std::string appIdentity(const AppNameArguments& arguments, DeviceEngine& engine);

// The bundle_id argument of a tool that needs one; refuses an absent,
// non-text or empty one before anything reaches the device.
std::string requiredBundleID(const std::optional<std::string>& bundleID);

// Whether the engine's app list holds the bundle identifier; nullopt when
// the list can't be read.
std::optional<bool> isInstalled(DeviceEngine& engine, const std::string& bundleID);

// The listing lines of list_apps: "<name> — <bundle id> (<version>)".
std::string appListText(const std::vector<DeviceCtl::AppInfo>& apps);

// "Launched <bundle id> with arguments … and environment variables …."
std::string launchAnswer(const std::string& bundleID, const LaunchOptions& options, bool relaunch);

}  // namespace TolvaneTools
}  // namespace tolvane
