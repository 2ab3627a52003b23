// Where the selected device stands for the connection guide, the request
// that shows a device's Developer Mode switch, and the walkthrough's timers.
#include "appmodel/ConnectionGuideService.h"

#include <algorithm>

#include "appmodel/ConnectionStage.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceProbe.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// How long a device that has just become ready is shown as ready.
constexpr std::chrono::milliseconds celebrationTime{1800};

}  // namespace

ConnectionGuideService::ConnectionGuideService(Needs needs) : needs_(std::move(needs)) {}

ConnectionGuideService::~ConnectionGuideService() = default;

std::optional<ConnectionStage> ConnectionGuideService::stage() const {
    const auto selected = needs_.selectedUDID();
    const auto record = selected ? needs_.registry->device(*selected) : std::nullopt;
    if (!record) {
        if (selected && needs_.hasSession(*selected)) return std::nullopt;
        if (auto awaited = walkthrough_.get().awaited(needs_.clock->now()))
            return ConnectionStage{ConnectionStage::Restarting{*awaited}};
        return ConnectionStage{ConnectionStage::Waiting{}};
    }

    const auto& udid = record->udid.text();
    if (record->isVirtual() || record->isAndroidPhone()) return std::nullopt;
    if (celebratingUDID_.get() == udid) return ConnectionStage{ConnectionStage::Ready{*record}};
    if (needs_.hasSession(udid) || needs_.mirroringStopped(udid)) return std::nullopt;
    if (!record->isKnown()) return ConnectionStage{ConnectionStage::Connecting{*record}};
    if (record->isWatch() || record->isTV() || record->isUnpairedNetworkDevice()) return std::nullopt;

    const auto found = needs_.issue(*record);
    if (!found) {
        if (needs_.mirrorWanted(udid)) return ConnectionStage{ConnectionStage::Connecting{*record}};
        return std::nullopt;
    }
    const bool restarted = walkthrough_.get().hasRestarted(record->udid);
    if (found->is(DeviceIssue::Case::developerModeOff))
        return ConnectionStage{ConnectionStage::DeveloperMode{*record, restarted}};
    // A device that restarted to turn Developer Mode on asks for its
    // passcode before the last step.
    if (found->is(DeviceIssue::Case::locked) && restarted)
        return ConnectionStage{ConnectionStage::DeveloperMode{*record, true}};
    return std::nullopt;
}

std::string ConnectionGuideService::revealDeveloperMode(const std::string& udid) {
    MainQueue::sync([&] {
        if (needs_.featureUsed) needs_.featureUsed("reveal_developer_mode");
    });
    try {
        DeviceProbe::revealDeveloperMode(udid);
    } catch (const std::exception& error) {
        return displayDescription(error);
    }
    return Localization::lookup("Done. Developer Mode is now in Settings › Privacy & Security.");
}

void ConnectionGuideService::refreshWalkthrough() {
    auto updated = walkthrough_.get();
    const auto selected = needs_.selectedUDID();
    const auto finished =
        updated.update(needs_.registry->devices(), selected, needs_.issue, needs_.clock->now());
    walkthrough_.value_.set(std::move(updated));
    updateWalkthrough();
    // The selection as it is now: an observer of the walkthrough may have
    // changed it.
    const auto shown = needs_.selectedUDID();
    if (shown && !needs_.mirroringStopped(*shown) &&
        std::find(finished.begin(), finished.end(), *shown) != finished.end())
        celebrate(*shown);
}

void ConnectionGuideService::updateWalkthrough() {
    walkthroughExpiry_.reset();
    const auto current = needs_.clock->now();
    const auto awaited = walkthrough_.get().awaited(current);
    if (!awaited || !awaited->leftAt) return;
    // One second after the device stops being waited for, so that the
    // refresh no longer finds it awaited.
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(DeveloperModeWalkthrough::patience -
                                                                      (current - *awaited->leftAt)) +
                 std::chrono::seconds(1);
    delay = std::max<std::chrono::nanoseconds>(delay, std::chrono::seconds(1));
    walkthroughExpiry_.emplace(afterDelay(needs_.clock, delay, [this] { refreshWalkthrough(); }));
}

void ConnectionGuideService::celebrate(const std::string& udid) {
    celebratingUDID_.value_.set(udid);
    celebration_.reset();
    celebration_.emplace(afterDelay(needs_.clock, celebrationTime, [this, udid] {
        if (celebratingUDID_.get() == udid) celebratingUDID_.value_.set(std::nullopt);
    }));
}

}  // namespace tolvane
