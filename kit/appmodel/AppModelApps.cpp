// The apps of a device for the apps pane: listed and removed through the
// device's live session when it has a healthy one, else with the platform's
// tools (simctl, devicectl, adb).
#include <algorithm>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "apps/AppTarget.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/MainQueue.h"
#include "logging/Log.h"

namespace tolvane {

namespace {

// The engine of the device's session when it has one that is not in trouble.
std::shared_ptr<DeviceEngine> appsEngine(const std::map<std::string, std::shared_ptr<DeviceSession>>& sessions,
                                         const std::string& udid) {
    // Null stands both for no session and for one in trouble; callers then turn to AppTarget.
    auto found = sessions.find(udid);
    if (found == sessions.end() || found->second->isInTrouble()) return nullptr;
    return found->second->engine;
}

}  // namespace

void AppModel::setAppList(const std::string& udid, std::vector<DeviceCtl::AppInfo> apps) {
    appLists_.value_.modify([&](std::map<std::string, std::vector<DeviceCtl::AppInfo>>& lists) {
        lists[udid] = std::move(apps);
    });
}

// Tries an injected source first, then the live session, then the platform's tools. The list is
// returned and not stored here; setAppList does the storing.
std::vector<DeviceCtl::AppInfo> AppModel::refreshApps(const DeviceRecord& device) {
    std::function<std::vector<DeviceCtl::AppInfo>(const DeviceRecord&)> source;
    std::shared_ptr<DeviceEngine> engine;
    // Source and engine are copied out under the main queue, so the slow listing can run outside
    // it and still hold its own references.
    MainQueue::sync([&] {
        source = installedAppsSource;
        engine = appsEngine(sessions_, device.udid);
    });
    if (source) return source(device);
    // A stopped simulator or emulator ends here with a message for the user, while a physical
    // device without a connection goes on to the tools.
    if (device.isVirtual() && !device.isConnected())
        throw TolvaneError::localized(LocalizedString("Start %@ to see its apps.", {device.name}));
    if (engine) {
        try {
            return engine->listApps();
        } catch (const CancellationError&) {
            // Caught ahead of the general handler so that a cancelled request doesn't start a
            // second listing through the tools.
            throw;
        } catch (const std::exception& error) {
            Log::info("[" + device.logTag() + "] apps over the session failed (" + displayDescription(error) +
                      "); asking devicectl");
        }
    }
    return AppTarget(device).apps();
}

void AppModel::uninstallApp(const std::string& bundleID, const DeviceRecord& device) {
    std::shared_ptr<DeviceEngine> engine;
    MainQueue::sync([&] {
        if (featureUsed) featureUsed("uninstall_app");
        engine = appsEngine(sessions_, device.udid);
    });
    // Unlike the listing, a failure over the session is not tried again with the tools: the error
    // leaves the method and the stored list stays unchanged.
    if (engine)
        engine->uninstallApp(bundleID);
    else
        AppTarget(device).uninstall(bundleID);
    MainQueue::sync([&] {
        const auto& lists = appLists_.get();
        auto found = lists.find(device.udid);
        // A device whose apps were never listed gets no entry from a removal.
        if (found == lists.end()) return;
        auto kept = found->second;
        std::erase_if(kept, [&](const DeviceCtl::AppInfo& app) { return app.bundleID == bundleID; });
        // Equal sizes mean the app wasn't in the list, so nothing is stored. With five apps and
        // one match, four are kept and set.
        if (kept.size() == found->second.size()) return;
        setAppList(device.udid, std::move(kept));
    });
}

}  // namespace tolvane
