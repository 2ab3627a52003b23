#pragma once
// One live connection to one booted simulator through CoreSimulator: its
// device, its displays' screen feeds and which of them is mirrored (a
// foldable's cover or inner panel, followed as the simulator switches), the
// watch that notices it shut down, its HID input connection, and a
// foldable's hinge driver and pose connection.
//
// Locks: `mirror` before `lock`, `lock` before the HID connection's target
// lock and the hinge driver's lock; `lock` is never held while a handler of
// the events runs, nor across a CoreSimulator call.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/SimulatorTypes.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "simulator/CoreSimulator.h"
#include "simulator/FoldableScreens.h"
#include "simulator/SimulatorBackend.h"

namespace tolvane::priv {
class Surface;
}

namespace tolvane {

class SimDevice;
class SimDisplay;
class SimulatorFramebuffer;
class SimulatorHIDConnection;
class SimulatorPoseConnection;
class HingeDriver;
struct SimScreenProperties;

class CoreSimulatorBackend : public SimulatorBackend, public std::enable_shared_from_this<CoreSimulatorBackend> {
public:
    // A hinge move was replaced by another request, or the hinge driver
    // stopped, before it got there.
    class HingeMovedAgain : public std::exception {
    public:
        const char* what() const noexcept override { return "The hinge was moved again before it got there"; }
    };

    // Touches no simulator.
    static std::shared_ptr<CoreSimulatorBackend> make(SimulatorPlatform platform);

    int attach(const std::string& udid, SimulatorScreenEvents events) override;
    void stop() override;
    std::vector<DeviceOrientation> orientations() const override;
    SimulatorDisplayInfo displayInfo() override;
    void redraw() override;
    bool showsInner() const override;
    void connectInput() override;
    void send(const SimulatorHIDEvent& event) override;
    bool inputClosed() const override;
    SimulatorAccessibility::Reading readAccessibility(const std::string& udid) override;
    std::optional<std::string> allowFrontmostPasting(const std::string& udid) override;
    std::vector<std::string> allowRefusedPasting(Clock::WallTime since, const std::string& udid,
                                                 const std::string& askingApp) override;
    std::shared_ptr<SimulatorGazeClient> gazeClient() override;
    std::optional<FoldPosture> foldPosture() const override;
    std::optional<double> hingeAngle() const override;
    void setHinge(FoldPosture posture, const std::string& udid) override;
    void moveHinge(double degrees) override;
    void moveHinge(const HingePosition& position, const std::string& udid) override;
    void hingeArrival() override;
    void setOrientation(DeviceOrientation orientation) override;

    // Makes the inner (true) or cover panel the mirrored display. `followed`:
    // the switch follows the simulator, and is skipped (false) while the
    // hinge moves, when that panel is already shown, or without a foldable.
    bool show(bool inner, const FoldableScreens& foldable, bool followed);

    // A foldable's cover and inner displays.
    std::optional<FoldableScreens> foldableScreens() const;
    // The screen-callback registrations' identity.
    const Uuid& token() const { return token_; }
    // A foldable's hinge driver; null otherwise.
    std::shared_ptr<HingeDriver> hingeDriver() const;

private:
    // Whether the simulator is booted, when its state can be read.
    static std::optional<bool> isBooted(const SimDevice& device);
    explicit CoreSimulatorBackend(SimulatorPlatform platform);

    struct ScreenFeed {
        std::shared_ptr<SimDisplay> display;
        std::shared_ptr<priv::Surface> surface;
        int turns = 0;
        std::shared_ptr<SimulatorFramebuffer> framebuffer;
    };

    int watchScreens(const std::vector<std::shared_ptr<SimDisplay>>& displays, const std::shared_ptr<SimDisplay>& active);
    void registerCallbacks(const std::vector<std::shared_ptr<ScreenFeed>>& feeds);
    void screenDrew(const std::shared_ptr<SimDisplay>& display);
    void surfaceChanged(const std::shared_ptr<SimDisplay>& display, std::shared_ptr<priv::Surface> surface);
    void propertiesChanged(const std::shared_ptr<SimDisplay>& display, int orientation);
    void deliver(std::shared_ptr<const PixelBuffer> buffer, std::optional<double> drawnAt,
                 const std::shared_ptr<SimDisplay>& display);
    void scheduleCheck();
    void checkPanels();
    void startFollowing();
    std::shared_ptr<ScreenFeed> feedOf(const std::shared_ptr<SimDisplay>& display) const;  // under lock_
    std::shared_ptr<SimDevice> attachedDevice() const;  // null while detached

    // The hinge and pose part.
    std::shared_ptr<HingeDriver> makeHinge(double angle, const std::shared_ptr<SimDevice>& device);
    std::pair<std::shared_ptr<HingeDriver>, std::int64_t> driveHinge(bool swings, double degrees);
    void swapInstead(FoldPosture posture, const std::string& udid, std::exception_ptr error);
    std::shared_ptr<SimulatorPoseConnection> openPoseConnection();
    void sendHinge(double angle);
    void settleHinge(const std::shared_ptr<SimDevice>& device, double angle, const std::function<bool()>& isCurrent);

    const SimulatorPlatform platform_;
    mutable UnfairLock lock_;
    std::shared_ptr<SimDevice> device_;
    std::shared_ptr<SimDisplay> display_;
    std::vector<std::shared_ptr<ScreenFeed>> screens_;
    std::shared_ptr<SimulatorHIDConnection> hid_;
    std::shared_ptr<SimulatorGazeClient> gaze_;
    std::optional<std::string> gazeFailure_;
    std::shared_ptr<CoreSimulator::DeviceWatch> stateWatch_;
    std::optional<SimulatorScreenEvents> events_;
    std::optional<FoldableScreens> foldable_;
    bool showsInner_ = false;
    UnfairLock mirror_;
    Task<> following_;
    bool checkSoon_ = false;
    bool checking_ = false;
    double otherDrewAt_ = 0;
    std::optional<double> lastHingeInput_;
    std::shared_ptr<HingeDriver> hinge_;
    std::shared_ptr<SimulatorPoseConnection> poseConnection_;
    Task<std::shared_ptr<SimulatorPoseConnection>> poseOpening_;
    bool poseHasHinge_ = false;
    const Uuid token_ = Uuid::random();
    const std::shared_ptr<DispatchQueue> callbackQueue_ = std::make_shared<DispatchQueue>("tolvane.simulator.screen");
};

// The quarter turns of a screen's uiOrientation: 2 gives 2, 3 gives 1, 4
// gives 3, anything else 0.
int quarterTurnsOfScreenOrientation(int orientation);

}  // namespace tolvane
