#pragma once
// The connection guide's side of the app: where the selected device stands,
// the request that makes a device show its Developer Mode switch, and the
// Developer Mode walkthrough with its two timers (the end of the wait for a
// restarting device, the short celebration of a ready one). Lives on the
// main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appmodel/ModelProperty.h"
#include "appmodel/PendingWork.h"
#include "registry/DeveloperModeWalkthrough.h"

namespace tolvane {

class Clock;
class DeviceIssue;
class DeviceRegistry;
struct ConnectionStage;
struct DeviceRecord;

class ConnectionGuideService {
public:
    // What the guide needs from the rest of the app.
    struct Needs {
        // Lists the devices.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time the waits and the celebration are measured in.
        std::shared_ptr<Clock> clock;
        // Told the name of a feature the user starts ("reveal_developer_mode").
        std::function<void(const std::string&)> featureUsed;
        // The selected device's UDID.
        std::function<std::optional<std::string>()> selectedUDID;
        // Whether the device has an open session.
        std::function<bool(const std::string&)> hasSession;
        // Whether the user stopped the device's mirror.
        std::function<bool(const std::string&)> mirroringStopped;
        // Whether the device is to be mirrored: every device is when the
        // app mirrors by itself, else those the user asked for.
        std::function<bool(const std::string&)> mirrorWanted;
        // The issue shown for a device.
        std::function<std::optional<DeviceIssue>(const DeviceRecord&)> issue;
    };

    explicit ConnectionGuideService(Needs needs);
    ~ConnectionGuideService();
    ConnectionGuideService(const ConnectionGuideService&) = delete;
    ConnectionGuideService& operator=(const ConnectionGuideService&) = delete;

    // Where the selected device stands for the connection guide; none when
    // the guide has nothing to show. Computed on each read.
    std::optional<ConnectionStage> stage() const;
    // Asks the device to show its Developer Mode switch and answers the text
    // to show: what to do next, or why it failed. Blocks: call it off the
    // main thread. Never throws.
    std::string revealDeveloperMode(const std::string& udid);
    // The Developer Mode walkthrough, brought up to date with the device
    // list, the selection and the devices' issues; a selected device that
    // just finished it is celebrated for 1.8 s.
    const ModelProperty<DeveloperModeWalkthrough>& walkthrough() const { return walkthrough_; }
    const ModelProperty<std::optional<std::string>>& celebratingUDID() const { return celebratingUDID_; }
    void refreshWalkthrough();
    // Re-arms the timer that refreshes the walkthrough one second after the
    // awaited device's waiting time has run out.
    void updateWalkthrough();

private:
    void celebrate(const std::string& udid);

    Needs needs_;
    ModelProperty<DeveloperModeWalkthrough> walkthrough_;
    ModelProperty<std::optional<std::string>> celebratingUDID_;
    // The refresh of the walkthrough once the awaited device's wait is over,
    // and the end of the current celebration.
    std::optional<PendingWork> walkthroughExpiry_;
    std::optional<PendingWork> celebration_;
};

}  // namespace tolvane
