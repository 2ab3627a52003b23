#pragma once
// The app model's working state for sessions, start-up, shutdown, the two
// timers and the idle shutdown: plain storage on the main thread that no
// view watches. Only the model's own lifecycle sources include it.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "foundation/Signal.h"
#include "foundation/MainQueueTimer.h"
#include "foundation/Task.h"
#include "native/NetworkChangeMonitor.h"

namespace tolvane {

// Runs `work` on the main queue every `interval` of the given clock until it
// goes. The work runs only while `alive` still holds.
class AppModelTimer : public MainQueueTimer {
public:
    AppModelTimer(std::shared_ptr<Clock> clock, std::chrono::nanoseconds interval, std::weak_ptr<int> alive,
                  std::function<void()> work)
        : MainQueueTimer(std::move(clock), interval, std::move(alive), std::move(work), "tolvane.app-timer") {}
};

struct AppModel::Lifecycle {
    // Held only by the model: tasks and timers hold it weakly and touch the
    // model on the main thread only while it still holds.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    std::map<std::string, std::shared_ptr<DeviceEngine>> stoppedEngines;
    std::map<std::string, std::shared_future<void>> statusBarRestorations;
    std::map<std::string, std::shared_ptr<DeviceSession::DismissedSensorApps>> dismissedSensorApps;

    Connection devicesObserved;
    Connection removalsObserved;
    Connection attachesObserved;
    bool devicesArmed = false;
    bool observingDevices = false;

    // The app's activation and the windows' occlusion and deminiaturise
    // notifications, heard until the model goes.
    std::vector<Connection> appObservers;

    std::unique_ptr<AppModelTimer> promptTimer;
    std::unique_ptr<AppModelTimer> watchdog;
    // Absent where the system's network changes can't be watched.
    std::unique_ptr<NetworkChangeMonitor> networkMonitor;

    std::optional<WallTime> lastTick;
    std::set<std::string> scanningPrompts;

    // Slim-state reads under way, one per simulator.
    std::map<std::string, std::shared_future<void>> slimStateReads;
};

}  // namespace tolvane
