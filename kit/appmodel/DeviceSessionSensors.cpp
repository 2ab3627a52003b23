// Warnings about user-installed apps that ask for the camera or the
// microphone while a real iPhone or iPad is mirrored (the mirror blackens
// the camera). Running processes come from the engine's memory; the app
// listing, the apps' declared sensor use and the lock state are asked of
// the device sparingly and kept for the session.
#include <algorithm>
#include <set>

#include "appmodel/DeviceSessionWork.h"
#include "engine/DeviceEngine.h"
#include "engine/MirroredSensors.h"
#include "engine/RunningApp.h"
#include "foundation/Text.h"
#include "logging/Log.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Limits how often the apps are listed again for a running process that stays unmatched.
constexpr auto sensorsListingAge = 60s;
// One lock reading serves the checks that start within this time.
constexpr auto sensorsLockAge = 5s;

// An app's installation: a reinstalled app has a new bundle path.
std::string sensorsKey(const DeviceCtl::AppInfo& app) { return app.bundleID + "|" + app.path.value_or(""); }

// The result points into the given list and is valid only while that list stays unchanged. Apps
// without a path can't be matched and are passed over.
const DeviceCtl::AppInfo* sensorsMatch(const RunningApp& process, const std::vector<DeviceCtl::AppInfo>& apps) {
    for (const auto& app : apps)
        if (app.path && process.isApp(*app.path)) return &app;
    return nullptr;
}

}  // namespace

// Asked again after each trip off the main thread, since the stream may have ended in the
// meantime.
bool DeviceSession::sensorCheckWanted() const {
    return !stopped_ && status_.get().phase == EngineStatus::Phase::streaming;
}

// Starts a chain of steps: list the apps if needed, sensorsAfterListing(), sensorsAfterUsage(),
// the lock state and then sensorsChoose(). The checkingSensors_ flag is held from here to the
// chain's end, and each step that gives up must clear it, or no later check would start. The
// caller's callback also runs when the check is skipped, but not once the session is gone.
void DeviceSession::checkSensors(WallTime now, std::function<void()> finished) {
    auto done = [finished] {
        if (finished) finished();
    };
    if (!sensorCheckWanted() || !MirroredSensors::apply(device_.get()) || checkingSensors_) return done();
    std::vector<RunningApp> running;
    // An engine with no process list counts as one with no running apps, which clears the warning
    // below.
    for (const auto& process : engine->runningApps().value_or(std::vector<RunningApp>{}))
        if (process.state == "Running" && process.isContainerApp()) running.push_back(process);
    if (running.empty()) {
        sensorWarning_.value_.set(std::nullopt);
        return done();
    }
    checkingSensors_ = true;

    std::set<std::string> unmatched;
    // Until a first listing has arrived, each process counts as unmatched.
    for (const auto& process : running)
        if (!installedApps_ || !sensorsMatch(process, *installedApps_)) unmatched.insert(process.path);
    const bool recent = lastAppListing_ && now - *lastAppListing_ < sensorsListingAge;
    bool unseen = false;
    for (const auto& path : unmatched) unseen = unseen || !listedFor_.count(path);
    // Lists again when there is no listing yet, when an unmatched path has not been listed for, or
    // when the last attempt is at least 60 s old. With a listing in hand, a path that stays
    // unmatched after an attempt at 0 s causes none at 30 s but one at 60 s, while a new path at
    // 30 s causes one at once.
    if (!installedApps_ || unseen || (!unmatched.empty() && !recent)) {
        // Both are noted before the answer is in, so a failed attempt counts as one too.
        listedFor_.insert(unmatched.begin(), unmatched.end());
        lastAppListing_ = now;
        // The worker gets its own hold on the engine, which therefore outlives the session if need
        // be.
        auto held = engine;
        offMain<std::vector<DeviceCtl::AppInfo>>(
            [held] { return held->listApps(); },
            [now, running, done](DeviceSession& self, Outcome<std::vector<DeviceCtl::AppInfo>> listing) {
                if (!self.sensorCheckWanted()) {
                    self.checkingSensors_ = false;
                    return done();
                }
                // A failed listing keeps the one before.
                if (listing.value) self.installedApps_ = std::move(*listing.value);
                self.sensorsAfterListing(now, running, done);
            });
        return;
    }
    sensorsAfterListing(now, running, done);
}

// Narrows the running processes to installed apps and asks the device only about developer apps
// whose use is not cached. Apps in the recorder table are left out, because their use is already
// known.
void DeviceSession::sensorsAfterListing(WallTime now, std::vector<RunningApp> running, std::function<void()> finished) {
    std::vector<DeviceCtl::AppInfo> matched;
    if (installedApps_)
        for (const auto& process : running)
            if (auto* app = sensorsMatch(process, *installedApps_)) matched.push_back(*app);
    const auto& recorders = MirroredSensors::appleRecorders();
    std::vector<DeviceCtl::AppInfo> ask;
    std::vector<std::string> bundleIDs;
    for (const auto& app : matched) {
        if (!app.isDeveloperApp || recorders.count(app.bundleID) || sensorUsage_.count(sensorsKey(app))) continue;
        ask.push_back(app);
        // An app with several processes is asked about once. The ask list may repeat it, which
        // only writes the same cache entry again.
        if (std::find(bundleIDs.begin(), bundleIDs.end(), app.bundleID) == bundleIDs.end())
            bundleIDs.push_back(app.bundleID);
    }
    // With all uses known the chain goes on directly, without a trip to the device.
    if (ask.empty()) return sensorsAfterUsage(now, std::move(matched), std::move(finished));
    auto held = engine;
    offMain<std::optional<std::map<std::string, SensorUsage>>>(
        [held, bundleIDs] { return held->sensorUsage(bundleIDs); },
        [now, matched, ask, finished](DeviceSession& self, Outcome<std::optional<std::map<std::string, SensorUsage>>> answer) {
            if (!self.sensorCheckWanted()) {
                self.checkingSensors_ = false;
                if (finished) finished();
                return;
            }
            // A failed or empty answer counts as no use: the app is not
            // asked about again in this session.
            for (const auto& app : ask) {
                SensorUsage usage;
                if (answer.value && *answer.value) {
                    // A bundle ID missing from the answer keeps the default usage and is cached as
                    // such.
                    const auto found = (*answer.value)->find(app.bundleID);
                    if (found != (*answer.value)->end()) usage = found->second;
                }
                self.sensorUsage_[sensorsKey(app)] = usage;
            }
            self.sensorsAfterUsage(now, matched, finished);
        });
}

// Turns the matched apps into possible warnings. The recorder table comes before the cache, and an
// app that is neither in the table nor a developer app is skipped.
void DeviceSession::sensorsAfterUsage(WallTime now, std::vector<DeviceCtl::AppInfo> matched,
                                      std::function<void()> finished) {
    const auto& recorders = MirroredSensors::appleRecorders();
    std::vector<SensorWarning> candidates;
    for (const auto& app : matched) {
        SensorUsage usage;
        if (auto recorder = recorders.find(app.bundleID); recorder != recorders.end())
            usage = recorder->second;
        else if (app.isDeveloperApp) {
            if (auto known = sensorUsage_.find(sensorsKey(app)); known != sensorUsage_.end()) usage = known->second;
        } else
            continue;
        // Dismissal goes by bundle ID alone, so it still holds after the app is reinstalled under
        // a new path.
        if (usage.isEmpty() || dismissedSensorApps->bundleIDs.count(app.bundleID)) continue;
        candidates.push_back({app.bundleID, app.name, usage});
    }
    // This is true for an empty list as well, so the lock state is asked only when its answer
    // could remove a candidate. An empty list goes on to sensorsChoose(), which then clears the
    // warning.
    const bool onlyCamera = std::all_of(candidates.begin(), candidates.end(),
                                        [](const SensorWarning& w) { return w.bundleID == "com.apple.camera"; });
    if (onlyCamera) return sensorsChoose(std::move(candidates), std::move(finished));
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    // The answer may come at once from the cached reading or later from the device, so the
    // callback has to work both ways.
    isLocked(now, [weak, candidates, finished](std::optional<bool> locked) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!self->sensorCheckWanted()) {
            self->checkingSensors_ = false;
            if (finished) finished();
            return;
        }
        // The camera app opens over the lock screen; other apps don't run there.
        if (locked == true)
            std::erase_if(candidates, [](const SensorWarning& w) { return w.bundleID != "com.apple.camera"; });
        self->sensorsChoose(std::move(candidates), std::move(finished));
    });
}

// Takes the first name in localized order, so the choice doesn't depend on the order of the
// processes: "B" followed by "A" gives "A". Between equal names the earlier one stays. No
// candidates means no warning.
void DeviceSession::sensorsChoose(std::vector<SensorWarning> candidates, std::function<void()> finished) {
    std::optional<SensorWarning> choice;
    for (const auto& candidate : candidates)
        if (!choice || text::localizedStandardCompare(candidate.appName, choice->appName) < 0) choice = candidate;
    // Checks repeat while the app runs, and only a changed warning writes a line.
    if (choice && sensorWarning_.get() != choice)
        Log::info(logPrefix() + "mirror notice: " + choice->appName + " (" + choice->bundleID +
                  ") runs and asks for the " + MirroredSensors::sensors(choice->usage));
    sensorWarning_.value_.set(choice);
    // Cleared before the callback, which may then start another check.
    checkingSensors_ = false;
    if (finished) finished();
}

// A reading is stamped with the time its check began, not the time the answer came. Unknown
// results are kept for the 5 s as well, so a device that fails to answer isn't asked again at
// once.
void DeviceSession::isLocked(WallTime now, std::function<void(std::optional<bool>)> answer) {
    if (lockChecked_ && now - lockChecked_->at < sensorsLockAge) return answer(lockChecked_->locked);
    auto held = engine;
    offMain<std::optional<bool>>([held] { return held->isLocked(); },
                                 [now, answer](DeviceSession& self, Outcome<std::optional<bool>> reading) {
                                     // The outer optional is empty when the call threw, the inner
                                     // one when the engine couldn't tell; both become unknown.
                                     const auto locked = reading.value ? *reading.value : std::nullopt;
                                     self.lockChecked_ = LockReading{locked, now};
                                     answer(locked);
                                 });
}

void DeviceSession::dismissSensorWarning() {
    // A copy is needed, because the warning is cleared before the log line reads its bundle ID.
    const auto warning = sensorWarning_.get();
    if (!warning) return;
    dismissedSensorApps->bundleIDs.insert(warning->bundleID);
    sensorWarning_.value_.set(std::nullopt);
    Log::info(logPrefix() + "mirror notice for " + warning->bundleID + " dismissed");
}

}  // namespace tolvane
