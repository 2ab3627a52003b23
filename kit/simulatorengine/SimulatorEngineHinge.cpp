// A foldable's hinge through the engine: the pose it reports, and folds and
// hinge moves, each told to the pose handler before the hinge moves.
#include <algorithm>

#include "foundation/Clock.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorBackend.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

namespace {
// How long a fold's screen watch looks for the picture to change.
constexpr double hingeWatch = 2;
}  // namespace

std::optional<DevicePose> SimulatorEngine::pose() const {
    const auto angle = backend_->hingeAngle();
    if (!angle) return std::nullopt;
    DevicePose pose;
    pose.hingeAngle = angle;
    return pose;
}

DeviceEngine::PoseCallback SimulatorEngine::onPoseChange() const {
    return lock_.around([&] { return onPoseChange_; });
}

void SimulatorEngine::setOnPoseChange(PoseCallback callback) {
    lock_.around([&] { onPoseChange_ = std::move(callback); });
}

void SimulatorEngine::reportHingeAngle(double degrees) {
    if (!backend_->foldPosture()) return;
    auto handler = lock_.around([&] {
        if (!deviceTurns_) deviceTurns_ = orientationTurns_;
        return onPoseChange_;
    });
    if (handler) {
        DevicePose pose;
        pose.hingeAngle = std::clamp(degrees, 0.0, 180.0);
        handler(pose);
    }
    // The panels may change: their pictures are held until they settle.
    if (panelPictures_) panelPictures_->markChange();
}

void SimulatorEngine::setHinge(double degrees) {
    requireInput();
    reportHingeAngle(degrees);
    performWatched(true, hingeWatch, [&] { backend_->moveHinge(degrees); });
}

void SimulatorEngine::fold(FoldPosture posture) {
    requireInput();
    reportHingeAngle(hingeAngle(posture));
    performWatched(true, hingeWatch, [&] { backend_->setHinge(posture, device_.udid.text()); });
}

void SimulatorEngine::moveHinge(const HingePosition& position) {
    requireInput();
    noteInput(false, true);
    reportHingeAngle(position.degrees());
    backend_->moveHinge(position, device_.udid.text());
}

void SimulatorEngine::hingeArrived() {
    backend_->hingeArrival();
    noteInput(false, true);
}

}  // namespace tolvane
