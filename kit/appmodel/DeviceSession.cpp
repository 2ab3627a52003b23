/*
 * Carries one engine's reports from its own threads into observed fields on the main thread, and
 * takes the session from creation through its start to its stop. Engine hooks post to the main
 * queue, where apply() stores the new status and derives the rest from it: live time, the trouble
 * and first-live callbacks, the status bar and the slow-animations read. Sessions hand over
 * through futures: stop() leaves one for its status-bar restoration, and start() waits for the one
 * it is given, and for the earlier engine, before starting its own. Work on other threads holds
 * the session weakly and looks it up again on the main thread.
 */
#include "appmodel/DeviceSession.h"

#include <fmt/format.h>

#include "androidengine/AndroidEngine.h"
#include "appmodel/DeviceSessionWork.h"
#include "engine/CleanStatusBar.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// The engine that mirrored the device before gets this long to let go.
constexpr double sessionReleaseWait = 6.0;
constexpr auto sessionStatsInterval = 500ms;

// What keeps a status's device from being used: its issue, else for a
// troubled phase an unknown issue carrying the message.
std::optional<DeviceIssue> sessionProblem(const EngineStatus& status) {
    // An issue wins over the phase: a failed status that carries an issue yields that issue, and
    // its message is used only when there is none.
    if (status.issue) return status.issue;
    if (status.phase == EngineStatus::Phase::needsAttention || status.phase == EngineStatus::Phase::failed)
        return DeviceIssue::unknown(status.message);
    return std::nullopt;
}

// The issue's case, with its values in parentheses when it carries any.
std::string sessionIssueText(const DeviceIssue& issue) {
    std::string text(rawValue(issue.kind()));
    using Case = DeviceIssue::Case;
    switch (issue.kind()) {
    case Case::osTooOld:
    case Case::osTooNew:
    case Case::emulatorNotInADB:
    case Case::unknown:
        return text + "(\"" + issue.text() + "\")";
    // Written as busy(activity, "text"); an issue that names no activity is logged as other.
    case Case::busy:
        return text + "(" + std::string(rawValue(issue.activity().value_or(DeviceIssue::Activity::other))) + ", \"" +
               issue.text() + "\")";
    default:
        return text;
    }
}

std::string sessionPhaseName(EngineStatus::Phase phase) { return std::string(rawValue(phase)); }

}  // namespace

// Members initialise in the order the header declares them, udid before device_, so the udid is
// read before the record is moved from. Declaring device_ first would read a moved-from record.
DeviceSession::DeviceSession(DeviceRecord device, std::shared_ptr<DeviceEngine> engine)
    : udid(device.udid.text()), engine(std::move(engine)), device_(std::move(device)) {}

// Cancels the sampling only; stopping the engine and restoring the status bar are left to stop().
DeviceSession::~DeviceSession() { statsTimer_.cancel(); }

std::shared_ptr<DeviceSession> DeviceSession::make(DeviceRecord device, std::shared_ptr<DeviceEngine> engine) {
    auto session = std::shared_ptr<DeviceSession>(new DeviceSession(std::move(device), std::move(engine)));
    // Hooks are connected here and not in the constructor because weak_from_this() yields an empty
    // pointer until a shared_ptr owns the session.
    session->connectHooks();
    return session;
}

void DeviceSession::connectHooks() {
    // The session owns the engine and the engine keeps these callbacks, so a strong capture would
    // form a cycle that keeps both alive.
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    engine->setOnStatusChange([weak](const EngineStatus& status) {
        MainQueue::post([weak, status] {
            if (auto self = weak.lock()) self->apply(status);
        });
    });
    engine->setOnPoseChange([weak](const DevicePose& pose) {
        MainQueue::post([weak, pose] {
            if (auto self = weak.lock()) self->enginePoseChanged(pose);
        });
    });
    // Settings applied on an Android device can change its animation
    // scales: the slow-animations switch is read again at once.
    if (auto android = std::dynamic_pointer_cast<AndroidEngine>(engine)) {
        android->setOnAnimationScalesChange([weak] {
            MainQueue::post([weak] {
                if (auto self = weak.lock()) self->readSlowAnimations(false);
            });
        });
    }
    if (auto surface = engine->surface()) {
        // Picture changes still update the geometry after a stop.
        surface->setOnPictureChange([weak] {
            MainQueue::post([weak] {
                if (auto self = weak.lock()) self->updateGeometry();
            });
        });
    }
}

DeviceSession::WallTime DeviceSession::now() const { return Clock::shared()->now(); }

std::string DeviceSession::logPrefix() const { return "[" + device_.get().logTag() + "] "; }

void DeviceSession::track(std::string_view feature) const {
    if (featureUsed) featureUsed(feature);
}

// Replaces the record only: udid is const and keeps the value from construction, so the new record
// has to be for the same device.
void DeviceSession::setDevice(DeviceRecord device) { device_.value_.set(std::move(device)); }

// ---- Status

void DeviceSession::apply(const EngineStatus& status) {
    // A status posted before stop() can still arrive after it; without this check it would
    // overwrite the stopped status.
    if (stopped_) return;
    // The old problem has to be read before status_ is replaced. Comparing the two keeps onTrouble
    // quiet while the same problem is reported again; one that clears and comes back fires it
    // anew.
    const auto oldProblem = sessionProblem(status_.get());
    logStatusChange(status_.get(), status);
    status_.value_.set(status);
    updateLiveSince(now());
    const auto newProblem = sessionProblem(status);
    if (newProblem && (!oldProblem || *oldProblem != *newProblem) && onTrouble) onTrouble();
    runOnLive();
    // While the switch's state is unknown, each status that accepts input asks for a read; the
    // throttling keeps frequent reports from becoming frequent reads.
    if (acceptsInput() && !slowAnimations_.get()) readSlowAnimations(true);
}

void DeviceSession::runOnLive() {
    if (!acceptsInput() || !onLive) return;
    // Emptied before it is called, so a later status, or one that arrives through the callback
    // itself, can't run it a second time.
    auto callback = std::exchange(onLive, nullptr);
    applyCleanStatusBar();
    callback();
}

void DeviceSession::logStatusChange(const EngineStatus& from, const EngineStatus& to) const {
    std::vector<std::string> changes;
    if (from.phase != to.phase) changes.push_back(sessionPhaseName(from.phase) + " → " + sessionPhaseName(to.phase));
    if (from.inputReady != to.inputReady) changes.push_back(to.inputReady ? "input ready" : "input not ready");
    if (from.mirrorPath != to.mirrorPath) changes.push_back("path " + to.mirrorPath);
    if (from.codec != to.codec) changes.push_back("codec " + to.codec);
    if (from.mirrorQuality != to.mirrorQuality) changes.push_back("quality " + to.mirrorQuality);
    if (from.slowWiFi != to.slowWiFi)
        changes.push_back(to.slowWiFi ? "slow Wi-Fi: standard quality" : "Wi-Fi carries high quality again");
    if (from.issue && !to.issue)
        changes.push_back("issue cleared");
    else if (to.issue && (!from.issue || *from.issue != *to.issue))
        changes.push_back("issue " + sessionIssueText(*to.issue));
    // A status that differs only in its message is not logged; the message is added only to a line
    // that has some other change.
    if (changes.empty()) return;
    std::string line = logPrefix() + std::string(rawValue(engine->kind())) + ": ";
    for (std::size_t i = 0; i < changes.size(); ++i) line += (i ? ", " : "") + changes[i];
    if (from.message != to.message) line += ": " + to.message;
    Log::info(line);
}

void DeviceSession::updateLiveSince(WallTime at) {
    if (status_.get().phase == EngineStatus::Phase::streaming) {
        // Only the first streaming status sets the time, so later ones, such as a codec change,
        // don't restart the live duration.
        if (!liveSince_.get()) liveSince_.value_.set(at);
        return;
    }
    // The sensor warning and the lock reading belong to the live stretch that just ended; the next
    // one has to find them out again.
    liveSince_.value_.set(std::nullopt);
    sensorWarning_.value_.set(std::nullopt);
    lockChecked_.reset();
}

// ---- Start and stop

std::optional<Task<>> DeviceSession::priorRestorationTask() {
    if (!priorStatusBarRestoration_.valid()) return std::nullopt;
    // The future becomes a task once and is then reused, so repeated status-bar changes wait on
    // the same task instead of each taking a thread to wait.
    if (!priorRestorationTask_) {
        auto restoring = priorStatusBarRestoration_;
        priorRestorationTask_ = Task<>::detached([restoring] { restoring.wait(); }, "tolvane.session.restoring");
    }
    return priorRestorationTask_;
}

void DeviceSession::start(std::shared_ptr<DeviceEngine> after, std::shared_future<void> restoring) {
    // Has to be stored before runOnLive(), which can apply the clean status bar and hands it this
    // restoration to wait for.
    priorStatusBarRestoration_ = std::move(restoring);
    // The engine's present status is taken directly instead of waiting for a report. If it already
    // accepts input, onLive runs here, before the start task exists.
    const auto current = engine->status();
    logStatusChange(status_.get(), current);
    status_.value_.set(current);
    updateLiveSince(now());
    runOnLive();

    std::weak_ptr<DeviceSession> weak = weak_from_this();
    auto started = engine;
    auto prior = priorStatusBarRestoration_;
    startTask_ = Task<>::detached(
        [weak, started, after, prior] {
            // Order matters: the earlier engine lets go first, then the earlier session's status
            // bar is restored, and only then is this session's applied. Applying sooner would let
            // the late restoration undo it.
            if (after) after->released(sessionReleaseWait);
            if (prior.valid()) prior.wait();
            if (this_task::isCancelled()) return;
            // The clean status bar is the main thread's: apply it there and
            // take the switch it began.
            Waiter<std::optional<Task<>>> applied;
            MainQueue::post([weak, applied] {
                auto self = weak.lock();
                // The session may have been stopped or dropped while the task waited; the waiter
                // is then failed, so the task isn't left waiting for an answer.
                if (!self || self->stopped_) {
                    applied.fail(std::make_exception_ptr(CancellationError()));
                    return;
                }
                self->applyCleanStatusBar();
                applied.resolve(self->cleanStatusBar ? std::optional<Task<>>(self->cleanStatusBar->pending())
                                                     : std::nullopt);
            });
            auto pending = applied.wait();
            if (pending) pending->wait();
            // The waits above can last seconds, and stop() may have cancelled the task meanwhile;
            // the engine is then not started.
            if (this_task::isCancelled()) return;
            started->start();
        },
        "tolvane.session.start");

    statsTimer_ = DispatchQueue::global().repeating(sessionStatsInterval, [weak] {
        MainQueue::post([weak] {
            if (auto self = weak.lock()) self->sampleStats();
        });
    });
}

void DeviceSession::stop() {
    const auto at = now();
    if (!stopped_) {
        // Written before the status is replaced and liveSince_ cleared below, since the line needs
        // the last phase and the live duration. Only this line is skipped on a repeated call.
        std::string line = logPrefix() + "session stopped (" + sessionPhaseName(status_.get().phase);
        if (auto live = liveDurationText(at)) line += ", live for " + *live;
        Log::info(line + ")");
    }
    stopped_ = true;
    // Running hinge work shares these flags, so they are set to true before the pointers are
    // dropped; a reset alone would tell that work nothing.
    if (hingeTask_) *hingeTask_ = true;
    if (hingeArrival_) *hingeArrival_ = true;
    hingeTask_.reset();
    hingeArrival_.reset();
    queuedHinge_.reset();
    hingeRequest_.value_.set(std::nullopt);
    if (startTask_.valid()) {
        startTask_.cancel();
        startTask_ = Task<>();
    }
    statsTimer_.cancel();
    statsTimer_ = DispatchWorkItem();
    if (cleanStatusBar) {
        auto restoring = cleanStatusBar->setEnabled(false, priorRestorationTask(), [](std::exception_ptr error) {
            Log::error("status bar: " + session_work::describe(error));
        });
        // Turns the restoring task into a shared future, which the next session can wait on after
        // this one is gone: the detached task captures the task and the promise, not the session.
        auto done = std::make_shared<std::promise<void>>();
        restoration_ = done->get_future().share();
        Task<>::detached(
            [restoring, done] {
                restoring.wait();
                done->set_value();
            },
            "tolvane.session.restore");
    }
    engine->stop();
    // Set directly because apply() ignores everything once stopped_ is true. The phase is no
    // longer streaming, so the next call clears the live time.
    status_.value_.set(EngineStatus(EngineStatus::Phase::stopped, Localization::lookup("Stopped"), false, "", ""));
    updateLiveSince(at);
}

std::shared_future<void> DeviceSession::statusBarRestoration() const { return restoration_; }

// ---- Clean status bar

void DeviceSession::setCleanStatusBarEnabled(bool enabled) {
    cleanStatusBarEnabled_.value_.set(enabled);
    // Before input is accepted the choice is only stored; start() and runOnLive() apply the stored
    // value later.
    if (acceptsInput()) applyCleanStatusBar();
}

void DeviceSession::applyCleanStatusBar() {
    if (!cleanStatusBar) return;
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    cleanStatusBar->setEnabled(cleanStatusBarEnabled_.get(), priorRestorationTask(), [weak](std::exception_ptr error) {
        if (auto self = weak.lock())
            self->showActionWarning(Localization::lookup("Couldn't update the clean status bar"), error);
    });
}

// ---- Warnings

void DeviceSession::setActionWarning(std::optional<ActionWarning> warning) {
    actionWarning_.value_.modify([&](std::optional<ActionWarning>& shown) { shown = std::move(warning); });
}

void DeviceSession::clearActionWarning() { setActionWarning(std::nullopt); }

void DeviceSession::showActionWarning(const std::string& title, const std::exception& error) {
    // The new id makes two warnings with the same text compare unequal, so a repeated failure
    // counts as a new warning.
    setActionWarning(ActionWarning{Uuid::random().string(), title, displayDescription(error), false, false});
}

void DeviceSession::showNotice(const std::string& title, const std::string& message) {
    setActionWarning(ActionWarning{Uuid::random().string(), title, message, true, false});
}

void DeviceSession::showActionWarning(const std::string& title, const std::exception_ptr& error) {
    setActionWarning(ActionWarning{Uuid::random().string(), title, session_work::display(error), false, false});
}

// ---- Fields the views and the app model write

void DeviceSession::setLastAgentAction(WallTime at) { lastAgentAction_.value_.set(at); }
void DeviceSession::setVitals(std::optional<DeviceVitals> vitals) { vitals_.value_.set(std::move(vitals)); }
void DeviceSession::setUnsentText(std::optional<std::string> text) { unsentText_.value_.set(std::move(text)); }
void DeviceSession::setSavedScreenshot(std::optional<SavedScreenshot> screenshot) {
    savedScreenshot_.value_.set(std::move(screenshot));
}

// ---- Derived values

bool DeviceSession::acceptsInput() const { return acceptsInput(status_.get()); }

bool DeviceSession::acceptsInput(const EngineStatus& status) {
    return status.phase == EngineStatus::Phase::streaming && status.inputReady;
}

std::optional<DeviceIssue> DeviceSession::issue(const EngineStatus& status) { return sessionProblem(status); }

bool DeviceSession::isInTrouble() const {
    const auto phase = status_.get().phase;
    return phase == EngineStatus::Phase::needsAttention || phase == EngineStatus::Phase::failed;
}

bool DeviceSession::isWaitingForFirstPicture() const {
    const auto& size = frameSize_.get();
    return device_.get().isVirtual() && size.width == 0 && size.height == 0 && !isInTrouble() &&
           status_.get().phase != EngineStatus::Phase::stopped;
}

std::optional<DeviceIssue> DeviceSession::currentIssue() const { return sessionProblem(status_.get()); }

std::string DeviceSession::statusText() const {
    const auto& status = status_.get();
    // A known issue has its own label for the device; an unknown one falls through to the status
    // message.
    if (status.issue && !status.issue->isUnknown()) return status.issue->label(device_.get()).localized;
    return status.message;
}

bool DeviceSession::isAgentDriving(WallTime at) const {
    const auto& last = lastAgentAction_.get();
    // The end is exclusive: after an action at 10 s, 13.9 s still counts as driving and 14 s
    // doesn't.
    return last && at < *last + agentDrivingSpan;
}

std::optional<std::string> DeviceSession::liveDurationText(WallTime at) const {
    const auto& since = liveSince_.get();
    if (!since) return std::nullopt;
    // The wall clock can be set back, which would make the difference negative; it then counts as
    // 0 and reads as less than a minute.
    const auto elapsed = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(at - *since).count());
    if (elapsed < 60) return Localization::lookup("less than a minute");
    const auto hours = elapsed / 3600;
    const auto minutes = (elapsed % 3600) / 60;
    // Zero parts are left out: 300 s gives "5m", 3600 s "1h" and 3725 s "1h 2m". From 60 s on at
    // least one part isn't zero, so the text is never empty.
    std::string text;
    if (hours) text = fmt::format("{}h", hours);
    if (minutes) text += fmt::format("{}{}m", text.empty() ? "" : " ", minutes);
    return text;
}

}  // namespace tolvane
