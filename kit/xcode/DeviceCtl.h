#pragma once
// Xcode's device control tool (devicectl), run through xcrun with JSON
// output, and its answers turned into values. A non-zero status fails with a
// TolvaneError that carries the tool's own words.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"
#include "foundation/Hashing.h"

namespace tolvane::DeviceCtl {

// One installed app, as every engine's app listing gives it.
struct AppInfo {
    std::string bundleID;
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> path;  // for real devices the URL text the tool reports
    bool isRemovable = false;
    bool isDeveloperApp = false;
    bool isFirstParty = false;

    bool operator==(const AppInfo&) const = default;
    std::size_t hashValue() const;
};

void to_json(nlohmann::json& j, const AppInfo& app);
void from_json(const nlohmann::json& j, AppInfo& app);

// One running process of a device.
struct ProcessInfo {
    std::int64_t pid = 0;
    std::string executable;  // the path of the executable on the device

    bool operator==(const ProcessInfo&) const = default;
};

// The path of a URL text with its escapes decoded and no trailing slash
// ("file:///a%20b/x/" → "/a b/x"; "/usr/bin/x" stays as it is). None when
// the text is no URL.
std::optional<std::string> urlPath(std::string_view url);

// Runs "devicectl" with the arguments and the JSON-output options; returns
// the answer's "result" object (an empty object when there is none).
nlohmann::json run(const std::vector<std::string>& arguments, double timeout);

// The bundle identifier of the installed app, when the tool names it.
std::optional<std::string> install(const std::string& udid, const std::string& path);
void launch(const std::string& udid, const std::string& bundleID, bool terminateExisting);
void uninstall(const std::string& udid, const std::string& bundleID);
// Installed apps, by name (case-insensitive, stable).
std::vector<AppInfo> apps(const std::string& udid);
std::vector<ProcessInfo> processes(const std::string& udid);
void openURL(const std::string& udid, const std::string& url);
void unpair(const std::string& udid);
bool isLocked(const std::string& udid, double timeout);
// The CoreDevice identifier of the device listed with this UDID, told
// exactly as the listing tells it.
std::optional<std::string> coreDeviceIdentifier(const DeviceIdentifier& udid);

// Readings of one "result" object (also used by other listings).
std::vector<AppInfo> appInfos(const nlohmann::json& result);
std::optional<AppInfo> appInfo(const nlohmann::json& object);

}  // namespace tolvane::DeviceCtl
