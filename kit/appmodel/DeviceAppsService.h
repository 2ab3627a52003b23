#pragma once
// The apps of a device for the apps pane: each device's installed apps as
// the pane last stored them (observed), listed and removed through the
// device's live session when it has a healthy one, else with the platform's
// tools (simctl, devicectl, adb). The list is the service's, not a view's:
// a read that outlives its pane still stores it. Lives on the main thread;
// refresh and uninstall block and are called off it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appmodel/ModelProperty.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

class DeviceAppsService {
public:
    // What the service needs from the rest of the app.
    struct Needs {
        // Told the name of a feature the user starts ("uninstall_app").
        std::function<void(const std::string&)> featureUsed;
        // The engine of the device's open session when that session is not
        // in trouble; none otherwise. Called on the main thread.
        std::function<std::shared_ptr<DeviceEngine>(const std::string& udid)> healthyEngine;
    };

    explicit DeviceAppsService(Needs needs);
    ~DeviceAppsService();
    DeviceAppsService(const DeviceAppsService&) = delete;
    DeviceAppsService& operator=(const DeviceAppsService&) = delete;

    // Each device's installed apps as the apps pane last stored them.
    const ModelProperty<std::map<std::string, std::vector<DeviceCtl::AppInfo>>>& lists() const {
        return lists_;
    }
    // Every store tells the observers.
    void setList(const std::string& udid, std::vector<DeviceCtl::AppInfo> apps);
    // Lists apps instead of the session and the tools when set; none by default.
    std::function<std::vector<DeviceCtl::AppInfo>(const DeviceRecord&)> installedAppsSource;
    // The device's installed apps: through its session's engine when it has
    // one that is not in trouble, else (or when the engine fails) through
    // the platform's tools. A simulator or emulator that isn't running is
    // refused. Blocks: call it off the main thread.
    std::vector<DeviceCtl::AppInfo> refresh(const DeviceRecord& device);
    // Removes the app through the session's engine (when not in trouble) or
    // the tools, never both, and drops it from the stored list. Blocks:
    // call it off the main thread.
    void uninstall(const std::string& bundleID, const DeviceRecord& device);

private:
    Needs needs_;
    ModelProperty<std::map<std::string, std::vector<DeviceCtl::AppInfo>>> lists_;
};

}  // namespace tolvane
