#pragma once
// Turning the device an agent's call names (or none) into a device whose
// mirror session takes input: which device is meant, starting a named
// simulator or emulator that is shut down, waiting out starts, shutdowns and
// restarts under way, opening the session and waiting for input. Every
// refusal is one sentence for the agent with no error code and no
// input-sent flag; failures of the operations it calls pass on unchanged.
//
// The steps run on the caller's thread (a tool's own); every question to
// the model goes through `Model`, whose implementation moves to wherever the
// model's state lives. Waits poll every 100 ms on the given clock, so a
// cancelled task stops waiting.
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"

namespace tolvane {

class Clock;
class DeviceIssue;

namespace DeviceResolution {

// The state of the device's session as the wait for input reads it.
struct SessionState {
    EngineStatus status = EngineStatus::idle();
    bool showsPicture = false;  // the surface reports a picture size that isn't zero
};

class Model {
public:
    virtual ~Model() = default;

    virtual std::vector<DeviceRecord> devices() = 0;
    virtual std::optional<DeviceRecord> device(const std::string& udid) = 0;
    virtual std::optional<std::string> selectedUDID() = 0;

    // An emulator restart for a faster mirror under way for the device.
    virtual bool isRestarting(const std::string& udid) = 0;
    // Waits for that restart; the registry's record afterwards (none when it
    // no longer lists the device). A cancelled restart fails with
    // "<name> was shut down while it started again."
    virtual std::optional<DeviceRecord> waitForRestart(const DeviceRecord& device) = 0;
    // Starts such a restart for a connected emulator when its mirror would
    // be slow; true when it began one.
    virtual bool restartForSpeed(const DeviceRecord& device) = 0;

    virtual bool isStopping(const std::string& udid) = 0;
    virtual bool isStarting(const std::string& udid) = 0;
    virtual bool isMirroringStopped(const std::string& udid) = 0;
    virtual bool allowsNewerOS(const std::string& udid) = 0;
    virtual std::optional<std::string> idleShutdownNote(const std::string& udid) = 0;
    // Why Android devices may be missing from the list (the adb server
    // stopped), as a sentence; none while nothing says so.
    virtual std::optional<std::string> adbStoppedNote() { return std::nullopt; }

    // The agent's start of a shut-down simulator or emulator: not selected,
    // refused with the mirroring-stopped text when the user stopped its
    // mirror, returning once it has booted.
    virtual void startSimulator(const std::string& udid) = 0;
    virtual void startEmulator(const std::string& udid) = 0;
    // Waits for a boot that someone else began.
    virtual void waitUntilBooted(const std::string& udid) = 0;

    // Notes the agent's use of the device now and ends an idle release of
    // its mirror.
    virtual void markUse(const DeviceRecord& device) = 0;
    // Opens (or finds) the device's session; false when none may exist.
    virtual bool openSession(const DeviceRecord& device) = 0;
    // The open session's state; none once it is gone.
    virtual std::optional<SessionState> sessionState(const std::string& udid) = 0;
    // Starts anew the session whose mirror ended while the device went and
    // came back (adb lists it again); true when a new one began.
    virtual bool restartFailedSession(const DeviceRecord&) { return false; }
};

// What becomes of a named simulator or emulator that is shut down: an
// agent's call starts it; a viewer (a browser watching the live stream)
// only mirrors devices that run, so that watching one never undoes its
// shutdown.
enum class ShutDownDevice { start, refuse };

// The device meant, its session open and taking input.
DeviceRecord resolve(Model& model, const std::optional<std::string>& nameOrUDID, Clock& clock,
                     ShutDownDevice shutDown = ShutDownDevice::start);

// "<name> isn't ready: <text>" for an unknown issue, else the issue's label
// and hint followed by what the agent should ask of the user.
std::string notReadyText(const DeviceIssue& issue, const DeviceRecord& device);

}  // namespace DeviceResolution
}  // namespace tolvane
