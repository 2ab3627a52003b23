#pragma once
// The app requests: "list_apps", "launch", "terminate" and "uninstall",
// through the device's CoreDevice app service and, to end an app's
// processes, its instruments server, over the request's link. A hanging app
// service has its daemon ("dtappserviced") restarted once. Failures are
// StepFailure texts naming the step.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ConnectionAttempt.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink::coredevice {
struct AppListEntry;
class CoreDeviceServiceClient;
}  // namespace tolvane::quellink::coredevice

namespace tolvane::bridge::requests {

// The five listing flags, in the app service's order.
struct AppListFlags {
    bool appClips = true;
    bool removable = true;
    bool hidden = true;
    bool internal = true;
    bool defaults = true;
};

// The installed apps in the device's order: two attempts of 8 seconds,
// the app service's daemon restarted between them.
quellink::Awaitable<std::vector<quellink::coredevice::AppListEntry>> listApps(const session::Tunnel& connection,
                                                                             AppListFlags flags);
// {"bundleIdentifier","bundleVersion","isDeveloperApp","isFirstParty",
// "isRemovable","name","path","version"}.
nlohmann::json appJson(const quellink::coredevice::AppListEntry& entry);

struct LaunchOptions {
    PropertyList::Array arguments;
    PlistDictionary environment;
};
// The request's string arguments and string environment values.
LaunchOptions launchOptions(const nlohmann::json& request);
// The input of the launch feature for this app.
PlistDictionary launchInput(const std::string& bundleId, const LaunchOptions& options, bool terminateExisting,
                            const std::optional<std::string>& url);
// "launch <bundle id>: " and the device's description of the failure.
std::string launchError(const std::string& bundleId, const std::exception_ptr& failure);

quellink::Awaitable<nlohmann::json> listAppsRequest(const session::Tunnel& connection);
// {"pid": integer or null}.
quellink::Awaitable<nlohmann::json> launch(const session::Tunnel& connection, const nlohmann::json& request);
// {"pids": […]}: the app's processes, found by its bundle's path, ended.
quellink::Awaitable<nlohmann::json> terminate(const session::Tunnel& connection, const nlohmann::json& request);
// {}.
quellink::Awaitable<nlohmann::json> uninstall(const session::Tunnel& connection, const nlohmann::json& request);

}  // namespace tolvane::bridge::requests
