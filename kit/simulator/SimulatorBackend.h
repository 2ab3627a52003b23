#pragma once
// What the simulator engine holds of the simulator it mirrors: attaching to
// a booted simulator and its screens, the picture feed, input, and the end
// of it all. CoreSimulatorBackend is the one implementation.
//
// The order the engine follows: attach, connectInput, anything else any
// number of times, stop (also when attaching or connecting failed, or the
// engine stopped while either still ran).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceOrientation.h"
#include "devices/FoldPosture.h"
#include "foundation/Clock.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorPose.h"
#include "simulator/SimulatorScreenEvents.h"

namespace tolvane {

class SimulatorGazeClient;

class SimulatorBackend {
public:
    virtual ~SimulatorBackend() = default;

    // Attaches to the booted simulator with that UDID and starts its screen
    // feed; the quarter turns of the mirrored display. Blocks; throws.
    virtual int attach(const std::string& udid, SimulatorScreenEvents events) = 0;
    // Releases everything; any number of times.
    virtual void stop() = 0;
    // The orientations the simulator can take (none for TVs and headsets).
    virtual std::vector<DeviceOrientation> orientations() const = 0;

    // What the simulator's display-information service says now. Throws
    // "Not connected to the simulator" when detached.
    virtual SimulatorDisplayInfo displayInfo() = 0;
    // The mirrored display's current picture once more.
    virtual void redraw() = 0;
    // A foldable shows its inner panel.
    virtual bool showsInner() const = 0;

    // Makes input ready. Blocks; throws.
    virtual void connectInput() = 0;
    // Sends one event without waiting for the simulator; throws.
    virtual void send(const SimulatorHIDEvent& event) = 0;
    // The input connection was made and has closed since: the simulator's
    // side of it is gone, and no later event will reach it.
    virtual bool inputClosed() const = 0;

    // These work on the simulator with that UDID, attached or not (while
    // attached, on the back end's own). Block; throw.
    // Every accessibility element of the app in front (SimulatorAccessibility::Failure).
    virtual SimulatorAccessibility::Reading readAccessibility(const std::string& udid) = 0;
    // Lets the app in front paste without asking: its bundle identifier, or
    // nothing when it could already or the front is no app.
    virtual std::optional<std::string> allowFrontmostPasting(const std::string& udid) = 0;
    // Lets `askingApp` paste again when it was refused at or after `since`:
    // the apps that may now paste.
    virtual std::vector<std::string> allowRefusedPasting(Clock::WallTime since, const std::string& udid,
                                                         const std::string& askingApp) = 0;

    // A foldable's hinge: the posture and the angle its driver is heading
    // for; nothing without a hinge.
    virtual std::optional<FoldPosture> foldPosture() const = 0;
    virtual std::optional<double> hingeAngle() const = 0;
    // Folds to a posture and returns once the hinge got there; a simulator
    // that can't take a hinge angle has its displays swapped instead. Blocks;
    // throws.
    virtual void setHinge(FoldPosture posture, const std::string& udid) = 0;
    // Swings to an angle and returns once the hinge got there. Blocks; throws.
    virtual void moveHinge(double degrees) = 0;
    // Starts a move and returns without waiting for it. Blocks; throws.
    virtual void moveHinge(const HingePosition& position, const std::string& udid) = 0;
    // Returns once the hinge reached where it was sent. Blocks; throws.
    virtual void hingeArrival() = 0;
    // Turns the simulator (a foldable through its pose controls). Blocks; throws.
    virtual void setOrientation(DeviceOrientation orientation) = 0;

    // The Apple Vision Pro input client; throws why there is none.
    virtual std::shared_ptr<SimulatorGazeClient> gazeClient() = 0;
};

}  // namespace tolvane
