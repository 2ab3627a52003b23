#pragma once
// The app's live session with one mirrored device: wraps the device's
// running engine and turns what the engine reports from its own threads
// into observed state on the main thread. Only the app model creates one
// (and starts it right away) and only the app model ends one; a stopped
// session is never started again.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "appmodel/ModelProperty.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"

namespace tolvane {

class CleanStatusBar;
class DeviceEngine;

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // The warning or notice shown over the device's controls.
    struct ActionWarning {
        std::string id;  // a new UUID for each warning
        std::string title;
        std::string message;
        bool isNotice = false;
        bool restartsSimulator = false;
        bool operator==(const ActionWarning&) const = default;
    };

    // Apps whose sensor warning the user dismissed on one device; the app
    // model keeps one per device across sessions.
    struct DismissedSensorApps {
        std::set<std::string> bundleIDs;
    };

    // Connects the engine's hooks; starts nothing.
    static std::shared_ptr<DeviceSession> make(DeviceRecord device, std::shared_ptr<DeviceEngine> engine);
    ~DeviceSession();

    const std::string udid;
    const std::shared_ptr<DeviceEngine> engine;
    const ModelProperty<DeviceRecord>& device() const { return device_; }
    void setDevice(DeviceRecord device);

    // Supplied by the app model after creation.
    std::shared_ptr<CleanStatusBar> cleanStatusBar;
    std::shared_ptr<DismissedSensorApps> dismissedSensorApps = std::make_shared<DismissedSensorApps>();
    std::function<void()> onTrouble;  // a new problem arose
    std::function<void()> onLive;     // the first time the session accepts input

    // Waits for the engine that mirrored the device before (and the previous
    // session's status-bar restoration) to let go, then starts the engine.
    // Called once, right after creation.
    void start(std::shared_ptr<DeviceEngine> after, std::shared_future<void> restoring = {});
    // Ends the session; a repeated call logs nothing more.
    void stop();
    bool stopped() const { return stopped_; }
    // The restoration of the clean status bar that stop() began, for the
    // next session and the quit sequence to await; invalid when none.
    std::shared_future<void> statusBarRestoration() const;

    const ModelProperty<bool>& cleanStatusBarEnabled() const { return cleanStatusBarEnabled_; }
    void setCleanStatusBarEnabled(bool enabled);  // every assignment re-applies when input is accepted
    void applyCleanStatusBar();

    const ModelProperty<EngineStatus>& status() const { return status_; }
    const ModelProperty<std::optional<WallTime>>& lastAgentAction() const { return lastAgentAction_; }
    void setLastAgentAction(WallTime at);
    const ModelProperty<std::optional<WallTime>>& liveSince() const { return liveSince_; }
    const ModelProperty<std::optional<ActionWarning>>& actionWarning() const { return actionWarning_; }
    void showActionWarning(const std::string& title, const std::exception& error);

    bool acceptsInput() const;
    bool isInTrouble() const;
    std::string statusText() const;
    bool isAgentDriving(WallTime at) const;
    std::optional<std::string> liveDurationText(WallTime at) const;

private:
    DeviceSession(DeviceRecord device, std::shared_ptr<DeviceEngine> engine);

    ModelProperty<DeviceRecord> device_;
    ModelProperty<bool> cleanStatusBarEnabled_{false};
    ModelProperty<EngineStatus> status_{EngineStatus::idle()};
    ModelProperty<std::optional<WallTime>> lastAgentAction_;
    ModelProperty<std::optional<WallTime>> liveSince_;
    ModelProperty<std::optional<ActionWarning>> actionWarning_;
    bool stopped_ = false;
};

}  // namespace tolvane
