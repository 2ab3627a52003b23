// The app model's side of the connection guide: where the selected device
// stands, the request that makes a device show its Developer Mode switch,
// and the Developer Mode walkthrough with its two timers (the end of the
// wait for a restarting device, the short celebration of a ready one).
#include <algorithm>

#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/ConnectionStage.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceProbe.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// How long a device that has just become ready is shown as ready.
constexpr std::chrono::milliseconds celebrationTime{1800};

}  // namespace

std::optional<ConnectionStage> AppModel::connectionStage() const {
    const auto& selected = selectedUDID_.get();
    const auto record = selected ? registry_->device(*selected) : std::nullopt;
    if (!record) {
        if (selected && sessions_.contains(*selected)) return std::nullopt;
        if (auto awaited = walkthrough_.get().awaited(now())) return ConnectionStage{ConnectionStage::Restarting{*awaited}};
        return ConnectionStage{ConnectionStage::Waiting{}};
    }

    const auto& udid = record->udid;
    if (record->isVirtual() || record->isAndroidPhone()) return std::nullopt;
    if (celebratingUDID_.get() == udid) return ConnectionStage{ConnectionStage::Ready{*record}};
    if (sessions_.contains(udid) || stoppedUDIDs_.get().contains(udid)) return std::nullopt;
    if (!record->isKnown()) return ConnectionStage{ConnectionStage::Connecting{*record}};
    if (record->isWatch() || record->isTV() || record->isUnpairedNetworkDevice()) return std::nullopt;

    const auto found = issue(*record);
    if (!found) {
        if (autoMirror_.get() || mirrorRequested_.get().contains(udid))
            return ConnectionStage{ConnectionStage::Connecting{*record}};
        return std::nullopt;
    }
    const bool restarted = walkthrough_.get().hasRestarted(udid);
    if (found->is(DeviceIssue::Case::developerModeOff))
        return ConnectionStage{ConnectionStage::DeveloperMode{*record, restarted}};
    // A device that restarted to turn Developer Mode on asks for its
    // passcode before the last step.
    if (found->is(DeviceIssue::Case::locked) && restarted)
        return ConnectionStage{ConnectionStage::DeveloperMode{*record, true}};
    return std::nullopt;
}

std::string AppModel::revealDeveloperMode(const std::string& udid) {
    MainQueue::sync([&] {
        if (featureUsed) featureUsed("reveal_developer_mode");
    });
    try {
        DeviceProbe::revealDeveloperMode(udid);
    } catch (const std::exception& error) {
        return displayDescription(error);
    }
    return Localization::lookup("Done. Developer Mode is now in Settings › Privacy & Security.");
}

void AppModel::refreshWalkthrough() {
    auto updated = walkthrough_.get();
    const auto& selected = selectedUDID_.get();
    const auto finished = updated.update(
        registry_->devices(), selected, [this](const DeviceRecord& record) { return issue(record); }, now());
    walkthrough_.value_.set(std::move(updated));
    updateWalkthrough();
    if (selected && !stoppedUDIDs_.get().contains(*selected) &&
        std::find(finished.begin(), finished.end(), *selected) != finished.end())
        celebrate(*selected);
}

void AppModel::updateWalkthrough() {
    walkthroughExpiry_.reset();
    const auto current = now();
    const auto awaited = walkthrough_.get().awaited(current);
    if (!awaited || !awaited->leftAt) return;
    // One second after the device stops being waited for, so that the
    // refresh no longer finds it awaited.
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(DeveloperModeWalkthrough::patience -
                                                                      (current - *awaited->leftAt)) +
                 std::chrono::seconds(1);
    delay = std::max<std::chrono::nanoseconds>(delay, std::chrono::seconds(1));
    walkthroughExpiry_.emplace(afterDelay(delay, [this] { refreshWalkthrough(); }));
}

void AppModel::celebrate(const std::string& udid) {
    celebratingUDID_.value_.set(udid);
    celebration_.reset();
    celebration_.emplace(afterDelay(celebrationTime, [this, udid] {
        if (celebratingUDID_.get() == udid) celebratingUDID_.value_.set(std::nullopt);
    }));
}

PendingWork AppModel::afterDelay(std::chrono::nanoseconds delay, std::function<void()> work) {
    return tolvane::afterDelay(clock_, lifecycle().alive, delay, std::move(work));
}

}  // namespace tolvane
