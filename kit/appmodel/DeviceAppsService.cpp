// The apps of a device for the apps pane: listed and removed through the
// device's live session when it has a healthy one, else with the platform's
// tools (simctl, devicectl, adb).
#include "appmodel/DeviceAppsService.h"

#include <algorithm>

#include "apps/AppTarget.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"

namespace tolvane {

DeviceAppsService::DeviceAppsService(Needs needs) : needs_(std::move(needs)) {}

DeviceAppsService::~DeviceAppsService() = default;

// Replaces the device's whole list inside modify and leaves the other devices' entries alone; a
// device stored for the first time gets its entry here.
void DeviceAppsService::setList(const std::string& udid, std::vector<DeviceCtl::AppInfo> apps) {
    lists_.value_.modify([&](std::map<std::string, std::vector<DeviceCtl::AppInfo>>& lists) {
        lists[udid] = std::move(apps);
    });
}

std::vector<DeviceCtl::AppInfo> DeviceAppsService::refresh(const DeviceRecord& device) {
    std::function<std::vector<DeviceCtl::AppInfo>(const DeviceRecord&)> source;
    std::shared_ptr<DeviceEngine> engine;
    // The source and the engine are read together on the main thread, and the slow listing then
    // runs on the caller's own. The shared pointer keeps the engine alive until the listing ends.
    MainQueue::sync([&] {
        source = installedAppsSource;
        engine = needs_.healthyEngine(device.udid.text());
    });
    // A set source answers before the running check, so it is asked even for a simulator that is
    // shut down.
    if (source) return source(device);
    if (device.isVirtual() && !device.isConnected())
        throw TolvaneError::localized(LocalizedString("Start %@ to see its apps.", {device.name}));
    if (engine) {
        try {
            return engine->listApps();
        } catch (const CancellationError&) {
            // Passed on as it is, since asking the tools would begin a second listing for a caller
            // that has given up.
            throw;
        } catch (const std::exception& error) {
            Log::info("[" + device.logTag() + "] apps over the session failed (" + displayDescription(error) +
                      "); asking devicectl");
        }
    }
    return AppTarget(device).apps();
}

void DeviceAppsService::uninstall(const std::string& bundleID, const DeviceRecord& device) {
    std::shared_ptr<DeviceEngine> engine;
    MainQueue::sync([&] {
        if (needs_.featureUsed) needs_.featureUsed("uninstall_app");
        engine = needs_.healthyEngine(device.udid.text());
    });
    // Unlike refresh, a failing engine isn't followed by the tools: its error leaves this method,
    // and the stored list stays as it was.
    if (engine)
        engine->uninstallApp(bundleID);
    else
        AppTarget(device).uninstall(bundleID);
    MainQueue::sync([&] {
        const auto& lists = lists_.get();
        auto found = lists.find(device.udid.text());
        if (found == lists.end()) return;
        // A copy, because lists refers to the stored value that setList is about to change.
        auto kept = found->second;
        std::erase_if(kept, [&](const DeviceCtl::AppInfo& app) { return app.bundleID == bundleID; });
        // Nothing matched the bundle ID, so observers aren't told of a list that is the same.
        if (kept.size() == found->second.size()) return;
        setList(device.udid.text(), std::move(kept));
    });
}

}  // namespace tolvane
