#pragma once
// The watchers that recover a mirrored device in trouble on their own: a
// locked device until it is unlocked, a watch or Apple TV out of reach until
// it answers again. A session's report of a new problem comes here: the
// device is checked again, the problem is reported, and a watcher starts
// when the problem is one a watcher waits out. At most one watcher runs per
// device; the watchdog leaves those devices alone. Lives on the main thread;
// each watcher is a task of its own that reads the app only there.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/Task.h"

namespace tolvane {

class Clock;
class DeviceIssue;
class DeviceRegistry;
class DeviceSession;
struct DeviceRecord;

class TroubleWatchService {
public:
    // What the watchers need from the rest of the app; the functions are
    // called on the main thread.
    struct Needs {
        // Checks a device again.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time the watchers pause on.
        std::shared_ptr<Clock> clock;
        // The device's open session; none when it has none.
        std::function<std::shared_ptr<DeviceSession>(const std::string& udid)> session;
        // Ends the device's session and opens a new one.
        std::function<void(const std::string& udid)> restartSession;
        // Reports a device's issue to usage analytics.
        std::function<void(const DeviceIssue&, const DeviceRecord&)> trackIssue;
    };

    explicit TroubleWatchService(Needs needs);
    // Running watchers end with the service rather than at their next pass.
    ~TroubleWatchService();
    TroubleWatchService(const TroubleWatchService&) = delete;
    TroubleWatchService& operator=(const TroubleWatchService&) = delete;

    // A session reported a new problem: the device is checked again, the
    // problem is reported, and a locked device, a watch out of reach or an
    // Apple TV out of reach is watched until it can be used again.
    void handleSessionTrouble(const std::string& udid);
    // Whether a watcher looks after the device now.
    bool watching(const std::string& udid) const { return watchers.contains(udid); }
    // The running watcher of each device in trouble, at most one.
    std::map<std::string, Task<>> watchers;
    // Seconds between two restarts of a watch or Apple TV out of reach.
    double watchRetryInterval = 30;

private:
    // Starts the device's unlock watcher (`unlock`) or reachability watcher,
    // unless one of either kind runs.
    void startWatcher(const std::string& udid, bool unlock);

    Needs needs_;
    // Held only here: a watcher reads the app only while it still holds.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvane
