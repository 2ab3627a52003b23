#pragma once
// One observed field of a model (the app model or a device session).
#include <utility>

#include "foundation/Signal.h"

namespace tolvane {

class AndroidSDKService;
class AndroidWiFiService;
class AppModel;
class AppleTVPairingService;
class ConnectionGuideService;
class DeviceAppsService;
class DeviceJobsService;
class DeviceReportsService;
class DeviceSession;
class EmulatorCreationService;
class MCPServerService;
class ScreenMediaService;
class ToolCallService;

// One observed field of the model: anyone may read it and watch it; only the
// model assigns it, so every assignment passes the field's change handler.
template <class T>
class ModelProperty {
public:
    explicit ModelProperty(T initial = T{}) : value_(std::move(initial)) {}
    const T& get() const { return value_.get(); }
    operator const T&() const { return value_.get(); }
    // Watching changes nothing of the value, so a read-only holder may watch.
    Signal<T>& changed() const { return const_cast<Observable<T>&>(value_).changed; }

private:
    friend class AndroidSDKService;
    friend class AndroidWiFiService;
    friend class AppModel;
    friend class AppleTVPairingService;
    friend class ConnectionGuideService;
    friend class DeviceAppsService;
    friend class DeviceJobsService;
    friend class DeviceReportsService;
    friend class DeviceSession;
    friend class EmulatorCreationService;
    friend class MCPServerService;
    friend class ScreenMediaService;
    friend class ToolCallService;
    Observable<T> value_;
};

}  // namespace tolvane
