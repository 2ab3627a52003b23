// The hinge and pose part of the back end: folding a foldable through its
// hinge driver and pose connection (or by swapping its displays when it
// can't take a hinge angle), reporting its posture, and turning simulators.
#include <algorithm>

#include "devices/DevicePose.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/HingeDriver.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorFramebuffer.h"
#include "simulator/SimulatorPanels.h"
#include "simulator/SimulatorPose.h"
#include "simulator/SimulatorPoseConnection.h"
#include "simulator/SimulatorRotation.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

namespace {
const char* const doesntFold = "This simulator doesn't fold";
const char* const notConnected = "Not connected to the simulator";
}  // namespace

std::shared_ptr<HingeDriver> CoreSimulatorBackend::makeHinge(double angle, const std::shared_ptr<SimDevice>& device) {
    std::weak_ptr<CoreSimulatorBackend> weak = weak_from_this();
    return HingeDriver::make(
        angle,
        [weak](double sent) {
            if (auto self = weak.lock()) self->sendHinge(sent);
        },
        [weak, device](double settled, const std::function<bool()>& isCurrent) {
            if (auto self = weak.lock()) self->settleHinge(device, settled, isCurrent);
        });
}

std::shared_ptr<HingeDriver> CoreSimulatorBackend::hingeDriver() const {
    return lock_.around([&] { return hinge_; });
}

std::optional<FoldPosture> CoreSimulatorBackend::foldPosture() const {
    auto hinge = hingeDriver();
    if (!hinge) return std::nullopt;
    return tolvane::foldPosture(hinge->target());
}

std::optional<double> CoreSimulatorBackend::hingeAngle() const {
    auto hinge = hingeDriver();
    if (!hinge) return std::nullopt;
    return hinge->target();
}

std::pair<std::shared_ptr<HingeDriver>, std::int64_t> CoreSimulatorBackend::driveHinge(bool swings, double degrees) {
    auto [device, hinge] = lock_.around([&] { return std::pair(device_, hinge_); });
    if (!device || !hinge) throw TolvaneError(doesntFold, ToolErrorCode::unsupported, false);
    openPoseConnection();
    lock_.around([&] { lastHingeInput_ = hostMediaTime(); });
    const auto move = hinge->move(degrees, swings);
    return {hinge, move};
}

void CoreSimulatorBackend::moveHinge(double degrees) {
    auto driven = driveHinge(true, degrees);
    driven.first->arrived();
    if (!driven.first->isCurrent(driven.second)) throw HingeMovedAgain();
}

void CoreSimulatorBackend::setHinge(FoldPosture posture, const std::string& udid) {
    try {
        moveHinge(tolvane::hingeAngle(posture));
    } catch (const HingeMovedAgain&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        swapInstead(posture, udid, std::current_exception());
    }
}

void CoreSimulatorBackend::moveHinge(const HingePosition& position, const std::string& udid) {
    try {
        driveHinge(position.swings(), position.degrees());
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        if (position.kind != HingePosition::Kind::preset) throw;
        swapInstead(position.posture, udid, std::current_exception());
    }
}

void CoreSimulatorBackend::swapInstead(FoldPosture posture, const std::string& udid, std::exception_ptr error) {
    auto [foldable, hinge] = lock_.around([&] { return std::pair(foldable_, hinge_); });
    if (!foldable || !hinge) std::rethrow_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        Log::info("simulator hinge: " + displayDescription(failure) + "; swapping its displays instead");
    }
    hinge->hold();
    try {
        swapDisplays(posture, udid);
    } catch (...) {
        hinge->reset(0, true);
        throw;
    }
    show(usesInnerScreen(posture), *foldable, false);
    hinge->reset(tolvane::hingeAngle(posture), false);
}

void CoreSimulatorBackend::hingeArrival() {
    if (auto hinge = hingeDriver()) hinge->arrived();
}

void CoreSimulatorBackend::sendHinge(double angle) {
    auto pose = lock_.around([&] {
        if (poseConnection_) poseHasHinge_ = true;
        return poseConnection_;
    });
    if (!pose) throw TolvaneError(notConnected);
    pose->connection->send(hingePoseMessage(angle));
}

void CoreSimulatorBackend::settleHinge(const std::shared_ptr<SimDevice>& device, double angle,
                                       const std::function<bool()>& isCurrent) {
    auto [showedInner, foldable] = lock_.around([&] { return std::pair(showsInner_, foldable_); });
    if (!foldable) return;
    const auto panel = awaitShownPanel(*device, angle, foldable->innerScreenID, showedInner, isCurrent);
    if (panel && isCurrent()) show(*panel, *foldable, false);
}

std::shared_ptr<SimulatorPoseConnection> CoreSimulatorBackend::openPoseConnection() {
    std::shared_ptr<SimDevice> device;
    Task<std::shared_ptr<SimulatorPoseConnection>> opening;
    auto open = lock_.around([&]() -> std::shared_ptr<SimulatorPoseConnection> {
        if (poseConnection_ && !poseConnection_->connection->invalid()) return poseConnection_;
        device = device_;
        if (!poseOpening_.valid()) {
            if (!device) return nullptr;
            poseOpening_ = Task<std::shared_ptr<SimulatorPoseConnection>>::spawn(
                [device] { return SimulatorPoseConnection::open(*device); }, "tolvane.simulator.pose");
        }
        opening = poseOpening_;
        return nullptr;
    });
    if (open) return open;
    if (!opening.valid()) throw TolvaneError(notConnected);
    auto sameTask = [&] { return poseOpening_.valid() && poseOpening_.sameTask(opening); };
    std::shared_ptr<SimulatorPoseConnection> made;
    auto forget = [&] {
        lock_.around([&] {
            if (sameTask()) poseOpening_ = {};
        });
    };
    try {
        made = opening.value();
    } catch (const CancellationError&) {
        forget();
        // Cancelled by a stop, not by this caller: the device is gone.
        if (!this_task::isCancelled()) throw TolvaneError(notConnected);
        throw;
    } catch (...) {
        forget();
        throw;
    }
    return lock_.around([&] {
        if (sameTask()) {
            poseOpening_ = {};
            if (device_ == device) {
                poseConnection_ = made;
                poseHasHinge_ = false;
            }
            return made;
        }
        return poseConnection_ ? poseConnection_ : made;
    });
}

void CoreSimulatorBackend::setOrientation(DeviceOrientation orientation) {
    std::shared_ptr<SimDevice> device;
    bool foldable = false, showsInner = false;
    std::optional<double> target;
    lock_.around([&] {
        device = device_;
        foldable = foldable_.has_value();
        showsInner = showsInner_;
        if (hinge_) target = hinge_->target();
    });
    if (!device) throw TolvaneError(notConnected);
    if (!foldable) {
        rotate(*device, orientation);
        return;
    }
    auto pose = openPoseConnection();
    const bool hadHinge = lock_.around([&] { return std::exchange(poseHasHinge_, true); });
    sendPoseMessages(*pose->connection, orientationPoseMessages(orientation, showsInner, target, hadHinge));
}

}  // namespace tolvane
