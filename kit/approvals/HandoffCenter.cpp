/*
 * Keeps the list of things a person must do on a device, tells the user about them and blocks the
 * asking calls until each one ends. State is changed on the main thread: calls enter through
 * MainQueue::sync, while timers, watchers and notification answers post back to it. request adds
 * or joins an entry, beginWait registers a caller, and awaitOutcome blocks outside the main
 * thread. Every ending, whatever its cause, goes through finish, which removes the entry and
 * resumes its callers. A request whose callers were all cancelled stays open for a while, so that
 * the user can still complete it.
 */
#include "approvals/HandoffCenter.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "approvals/ApprovalCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/Lock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPAgent.h"

namespace tolvane {

namespace {

// A notification's category decides which buttons it has, and answer() reads the same identifiers
// back, so setUp, post and answer must agree on them.
constexpr const char* handoffCategoryID = "TOLVANE_HANDOFF";
constexpr const char* handoffDoneCategoryID = "TOLVANE_HANDOFF_DONE";
constexpr const char* handoffDoneAction = "TOLVANE_DONE";
constexpr const char* handoffAlwaysAllowAction = "TOLVANE_ALWAYS_ALLOW";
constexpr const char* handoffSessionAction = "TOLVANE_ALLOW_SESSION";

// The static local is created at first use, and Protected guards the pointer, so shared and
// install may be called from different threads.
Protected<std::shared_ptr<HandoffCenter>>& installedHandoffCenter() {
    static Protected<std::shared_ptr<HandoffCenter>> center;
    return center;
}

// The English sentence is itself what the lookup goes by, with each %@ standing for one of the
// arguments in order.
std::string handoffText(std::string english, std::vector<std::string> args = {}) {
    return Localization::lookup(LocalizedString(std::move(english), std::move(args)));
}

}  // namespace

// ---- Guides ----

namespace handoffGuide {

// None of the functions in this namespace looks at the guide value. A further guide would need a
// case in each of them, or it would show the Web Inspector texts.
std::string rawValue(HandoffGuide) { return "webInspector"; }

std::string title(HandoffGuide, const std::string& deviceName) {
    return handoffText("Turn On Web Inspector on %@", {deviceName});
}

std::string why(HandoffGuide) {
    return handoffText("An agent wants to inspect its web views. It goes on as soon as the switch is on.");
}

std::vector<std::string> steps(HandoffGuide) {
    return {handoffText("Open Settings › Apps › Safari"), handoffText("Tap Advanced"),
            handoffText("Turn on Web Inspector")};
}

std::string symbolName(HandoffGuide) { return "safari"; }

// Used as the request's reason by HandoffCenter::guide. As request joins on equal reasons, a
// second guide call for the same device shares the entry that is already open.
std::string reason(HandoffGuide) {
    return handoffText("To let an agent inspect web views, turn on Web Inspector in Settings › Apps › Safari › "
                       "Advanced.");
}

}  // namespace handoffGuide

// ---- The centre ----

struct HandoffCenter::Watcher {
    // Set by finish, so that a check still under way on the watcher's thread can't end the request
    // afterwards.
    bool cancelled = false;  // main thread
    std::shared_ptr<Task<void>> task;
};

HandoffCenter::HandoffCenter(std::shared_ptr<UserNotifications> notifications, std::shared_ptr<AppAttention> attention)
    : notifications_(std::move(notifications)), attention_(std::move(attention)) {}

// Wakes the sleeping timers and watchers. They hold the centre only weakly while they sleep, so
// they don't delay its end, and after waking they find it gone and return.
HandoffCenter::~HandoffCenter() {
    std::lock_guard lock(activitiesMutex_);
    for (const auto& activity : activities_) activity->cancel();
}

std::shared_ptr<HandoffCenter> HandoffCenter::shared() { return installedHandoffCenter().get(); }

void HandoffCenter::install(std::shared_ptr<HandoffCenter> center) { installedHandoffCenter().set(std::move(center)); }

std::chrono::nanoseconds HandoffCenter::clampedTimeout(double seconds) {
    // Whatever an agent sends: NaN and negative times wait not at all, and
    // no time overflows the nanosecond count.
    constexpr double century = 100.0 * 365 * 24 * 3600;
    // Written as a negated comparison because NaN fails every comparison: it lands here together
    // with zero and negative times.
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    if (seconds > century) seconds = century;
    // A century is 3,153,600,000 seconds, about 3.15e18 nanoseconds, which fits below the 64-bit
    // limit of about 9.22e18. A timeout of 1.5 becomes 1,500,000,000.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Starts body on a task of its own and keeps a handle, so that the destructor can cancel it. The
// list has its own mutex because it isn't part of the main thread's state.
std::shared_ptr<Task<void>> HandoffCenter::startActivity(std::function<void()> body) {
    auto task = std::make_shared<Task<void>>(Task<void>::detached(std::move(body), "tolvane.handoff"));
    std::lock_guard lock(activitiesMutex_);
    // A zero wait only asks whether the task has finished. Dropping finished ones at each start
    // keeps the list from growing with every timer ever run.
    std::erase_if(activities_, [](const std::shared_ptr<Task<void>>& activity) {
        return activity->waitFor(std::chrono::seconds(0));
    });
    activities_.push_back(task);
    return task;
}

bool HandoffCenter::isOpen(const Uuid& id) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const HandoffRequest& r) { return r.id == id; });
}

// Main thread only. Both sets change together here, but finish clears them at different moments:
// abandoned_ before it emits the change, unwatched_ later, when it decides whether to remember the
// result for the next call.
void HandoffCenter::setAbandoned(const Uuid& id, bool abandoned) {
    const bool changedNow = abandoned ? abandoned_.insert(id).second : abandoned_.erase(id) > 0;
    if (abandoned)
        unwatched_.insert(id);
    else
        unwatched_.erase(id);
    if (changedNow) changed.emit();
}

// Main thread only. Returns a copy of the open request with the same device, reason and secret, or
// of a new one. A joining call adds its agent's name once and can turn a request that Tolvane
// raised itself into an agent's, which changes its wording and buttons.
HandoffRequest HandoffCenter::request(const DeviceRecord& device, const std::string& reason,
                                      std::optional<HandoffGuide> guide, std::optional<SavedSecretKind> secret,
                                      bool fromAgent, std::optional<std::string> agent) {
    for (auto& open : pending_) {
        if (open.deviceUDID != device.udid.text() || open.reason != reason || open.secret != secret) continue;
        bool joined = false;
        if (fromAgent && !open.fromAgent) open.fromAgent = joined = true;
        if (agent && std::find(open.agents.begin(), open.agents.end(), *agent) == open.agents.end()) {
            open.agents.push_back(*agent);
            joined = true;
        }
        // Nothing is emitted when the same agent asks again, as the entry didn't change. If A is
        // listed and B joins, the list has two names and the notification is posted again under
        // the same identifier.
        if (joined) {
            changed.emit();
            // Its notification names who waits: told again, in place of the
            // one shown, once another agent joins.
            if (agent && open.agents.size() > 1) post(open);
        }
        return open;
    }
    HandoffRequest made{
        Uuid::random(), device.udid.text(), device.name, reason, Clock::shared()->now(), guide,
        secret,         fromAgent,          {}};
    if (agent) made.agents.push_back(*agent);
    // Added before anyone is told: listeners of changed expect to find it in the list, and notify
    // takes the badge number from the list's size.
    pending_.push_back(made);
    changed.emit();
    notify(made);
    if (onRequest) onRequest(made);
    return made;
}

// Blocks the calling thread, so it must not run on the main thread, which delivers the outcome.
// The whole setup is one block on the main thread: no posted finish can run between finding the
// request and registering the caller, which would otherwise miss its outcome.
HandoffOutcome HandoffCenter::requestAndWait(const DeviceRecord& device, const std::string& reason, double timeout,
                                             const UnlockCheck& isUnlocked, std::optional<SavedSecretKind> secret) {
    std::optional<HandoffOutcome> early;
    Uuid id;
    Uuid token;
    Waiter<HandoffOutcome> waiter;
    bool waits = false;
    // Read before the switch to the main thread, because the agent belongs to the calling task.
    const auto asking = MCPAgent::current();
    const std::optional<std::string> agent = asking ? asking->clientName() : std::nullopt;
    MainQueue::sync([&] {
        const auto finished = finishedUnwatched_.find(device.udid.text());
        if (finished != finishedUnwatched_.end()) {
            const auto entry = finished->second;
            // Erased whatever its age, so one completed hand-off answers at most one later call.
            // An entry older than finishedEarlierWindow is dropped and the call asks anew.
            finishedUnwatched_.erase(finished);
            if (Clock::shared()->now() - entry.at < finishedEarlierWindow) {
                early = HandoffOutcome::finishedEarlier(entry.reason, entry.at);
                return;
            }
        }
        // An abandoned request about something else is stale now.
        for (const auto& open : std::vector<HandoffRequest>(pending_))
            if (open.deviceUDID == device.udid.text() && unwatched_.count(open.id) && !open.guide &&
                open.reason != reason)
                finish(open.id, HandoffOutcome::Case::timedOut, false);
        // Asking for a secret replaces what nobody waits for on the device.
        if (secret)
            for (const auto& open : std::vector<HandoffRequest>(pending_))
                if (open.deviceUDID == device.udid.text() && !open.guide && !open.secret &&
                    !waiters_.count(open.id))
                    finish(open.id, HandoffOutcome::Case::timedOut, false);
        const auto made = request(device, reason, std::nullopt, secret, true, agent);
        id = made.id;
        // The request may be one whose earlier callers gave up. It has a caller again, so it must
        // no longer count as abandoned, or its expiry could end it under this call.
        setAbandoned(id, false);
        // A joined request keeps the watcher it has; a second one would ask the device twice as
        // often and replace the first in the map.
        if (isUnlocked && !unlockWatchers_.count(id))
            startWatcher(id, unlockPoll, isUnlocked, HandoffOutcome::Case::unlocked);
        waits = beginWait(id, timeout, token, waiter);
    });
    if (early) return *early;
    // The request ended inside the block above, for instance through a callback that request ran,
    // so there is nothing left to wait for.
    if (!waits) return HandoffOutcome::Case::done;
    return awaitOutcome(id, token, waiter);
}

HandoffOutcome HandoffCenter::wait(const Uuid& id, double timeout) {
    Uuid token;
    Waiter<HandoffOutcome> waiter;
    bool waits = false;
    MainQueue::sync([&] { waits = beginWait(id, timeout, token, waiter); });
    if (!waits) return HandoffOutcome::Case::done;
    return awaitOutcome(id, token, waiter);
}

// Main thread only. The token tells apart several calls that wait for the same request, so that
// cancelling one leaves the others waiting. Returns false, with nothing registered, when the
// request has already ended.
bool HandoffCenter::beginWait(const Uuid& id, double timeout, Uuid& token, Waiter<HandoffOutcome>& waiter) {
    if (!isOpen(id)) return false;
    token = Uuid::random();
    // Even with a timeout of 0 the caller is registered in time: the timer only posts its finish,
    // and that runs after the current main-thread block.
    startTimer(id, clampedTimeout(timeout));
    waiters_[id][token] = waiter;
    return true;
}

// Cancellation resumes the caller at once with timedOut, while the posted cancelWait tidies the
// centre's state later. The handler must stay in scope for the whole wait, and it holds the centre
// so that cancelWait has something to run on.
HandoffOutcome HandoffCenter::awaitOutcome(const Uuid& id, const Uuid& token, const Waiter<HandoffOutcome>& waiter) {
    auto self = shared_from_this();
    // Runs on the cancelling thread: the state is the main thread's.
    auto handler = this_task::onCancel([self, id, token] {
        MainQueue::post([self, id, token] { self->cancelWait(id, token); });
    });
    try {
        return waiter.wait();
    } catch (const CancellationError&) {
        return HandoffOutcome::Case::timedOut;
    }
}

// The timer isn't stopped when the request ends early: its finish then finds no such id and does
// nothing.
void HandoffCenter::startTimer(const Uuid& id, std::chrono::nanoseconds after) {
    std::weak_ptr<HandoffCenter> weak = weak_from_this();
    startActivity([weak, id, after] {
        try {
            Clock::shared()->sleep(after);
        } catch (const CancellationError&) {
            return;
        }
        if (auto self = weak.lock())
            MainQueue::post([self, id] { self->finish(id, HandoffOutcome::Case::timedOut, false); });
    });
}

// Takes one caller off a request. While others still wait the request goes on unchanged; when the
// last one leaves, it stays open as abandoned and its expiry starts. If finish got there first,
// neither the caller nor the request is found and nothing happens.
void HandoffCenter::cancelWait(const Uuid& id, const Uuid& token) {
    auto waiting = waiters_.find(id);
    if (waiting != waiters_.end()) {
        const auto call = waiting->second.find(token);
        if (call != waiting->second.end()) {
            const auto cancelled = call->second;
            waiting->second.erase(call);
            cancelled.resolve(HandoffOutcome::Case::timedOut);
        }
    }
    if (!isOpen(id)) return;
    waiting = waiters_.find(id);
    if (waiting != waiters_.end()) {
        if (!waiting->second.empty()) return;
        // The empty entry must go, because other methods take waiters_.count(id) to mean that
        // somebody waits.
        waiters_.erase(waiting);
    }
    setAbandoned(id, true);
    // The instant marks this particular abandonment, so that startExpiry can tell it from a later
    // one of the same request.
    const auto since = Clock::shared()->monotonic();
    abandonedSince_[id] = since;
    startExpiry(id, since);
}

void HandoffCenter::startExpiry(const Uuid& id, Clock::Instant since) {
    std::weak_ptr<HandoffCenter> weak = weak_from_this();
    startActivity([weak, id, since] {
        try {
            Clock::shared()->sleep(abandonedLifetime);
        } catch (const CancellationError&) {
            // Counts as elapsed; a centre that is going finds nothing to do.
        }
        auto self = weak.lock();
        if (!self) return;
        // Ends the request only if it is still in the same abandonment. Say it is abandoned at
        // instant 10, joined, then abandoned again at 50: the expiry started at 10 finds 50 stored
        // and leaves it to the second one.
        MainQueue::post([self, id, since] {
            const auto abandonedAt = self->abandonedSince_.find(id);
            if (!self->unwatched_.count(id) || self->waiters_.count(id) || abandonedAt == self->abandonedSince_.end() ||
                abandonedAt->second != since)
                return;
            self->finish(id, HandoffOutcome::Case::timedOut, false);
        });
    });
}

// Polls check until it says true, then ends the request with outcome as if the user had pressed
// the button. Each round sleeps, asks the main thread whether the watcher still counts, and only
// then runs check on this task's own thread.
void HandoffCenter::startWatcher(const Uuid& id, std::chrono::nanoseconds interval, WaitCheck check,
                                 HandoffOutcome outcome) {
    auto watcher = std::make_shared<Watcher>();
    unlockWatchers_[id] = watcher;
    std::weak_ptr<HandoffCenter> weak = weak_from_this();
    // Weak, because the watcher owns the task: a strong reference inside the task's body would
    // make the two keep each other alive.
    std::weak_ptr<Watcher> weakWatcher = watcher;
    watcher->task = startActivity([weak, weakWatcher, id, interval, check = std::move(check), outcome] {
        // Whether the watcher still stands for an open request (main thread).
        auto stands = [weakWatcher, id](HandoffCenter& center) {
            const auto current = weakWatcher.lock();
            const auto registered = center.unlockWatchers_.find(id);
            return current && !current->cancelled && registered != center.unlockWatchers_.end() &&
                   registered->second == current && center.isOpen(id);
        };
        for (;;) {
            try {
                Clock::shared()->sleep(interval);
                Waiter<bool> open;
                {
                    // The strong reference lives only in this inner block. Held across the wait or
                    // the check, it would keep the centre alive for as long as the device takes to
                    // answer.
                    auto self = weak.lock();
                    if (!self) return;
                    MainQueue::post([self, open, stands] { open.resolve(stands(*self)); });
                }
                if (!open.wait()) return;
            } catch (const CancellationError&) {
                return;
            }
            // The check may take its time (it asks the device): not on the
            // main thread.
            const auto answer = [&]() -> std::optional<bool> {
                // A failed check counts as "not known yet": like a plain false it leads to another
                // round, so a device that is briefly out of reach doesn't end the watch.
                try {
                    return check();
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }();
            if (answer == std::optional<bool>(true)) {
                auto self = weak.lock();
                if (!self) return;
                MainQueue::post([self, stands, id, outcome] {
                    // Asked again, since the request may have ended or been given up while the
                    // check ran.
                    if (stands(*self)) self->finish(id, outcome, true);
                });
                return;
            }
        }
    });
}

// The id is a copy: callers may pass one that lives in pending_, which this
// changes.
void HandoffCenter::finish(Uuid id, HandoffOutcome outcome, bool byUser) {
    // Main thread only. Several causes can race to end one request; the first takes it out of the
    // list, and later ones return here. That is why timers and watchers may call finish without
    // checking first.
    const auto found = std::find_if(pending_.begin(), pending_.end(), [&](const HandoffRequest& r) { return r.id == id; });
    if (found == pending_.end()) return;
    const auto request = *found;
    std::erase_if(pending_, [&](const HandoffRequest& r) { return r.id == id; });
    abandoned_.erase(id);
    abandonedSince_.erase(id);
    changed.emit();
    const auto watcher = unlockWatchers_.find(id);
    if (watcher != unlockWatchers_.end()) {
        // The flag works even when the task is past its sleep, and the cancel wakes it when it
        // isn't.
        watcher->second->cancelled = true;
        if (watcher->second->task) watcher->second->task->cancel();
        unlockWatchers_.erase(watcher);
    }
    const auto kind = outcome.kind();
    // The flag passed on says whether the hand-off succeeded: true for done, unlocked, turnedOn,
    // secretSaved and actForUser, false for the three outcomes named here.
    if (onFinish)
        onFinish(request, kind != HandoffOutcome::Case::timedOut && kind != HandoffOutcome::Case::dismissed &&
                              kind != HandoffOutcome::Case::deviceGone);
    // Remembered only when the user completed it while no call was waiting. requestAndWait then
    // tells the next call for this device that it was finished earlier. A later result for the
    // same device replaces this one.
    if (unwatched_.erase(id) && byUser && !request.guide)
        finishedUnwatched_[request.deviceUDID] = {request.reason, Clock::shared()->now()};
    if (notifications_) notifications_->removeDelivered({id.string()});
    std::map<Uuid, Waiter<HandoffOutcome>> calls;
    const auto waiting = waiters_.find(id);
    if (waiting != waiters_.end()) {
        // The callers are moved out and their entry erased before any is resumed, so the centre's
        // state is already settled by the time they run on their own threads.
        calls = std::move(waiting->second);
        waiters_.erase(waiting);
    }
    for (const auto& call : calls) call.second.resolve(outcome);
    if (pending_.empty() && attention_) attention_->setBadge("");
}

void HandoffCenter::resolve(const Uuid& id) { finish(id, HandoffOutcome::Case::done, true); }

void HandoffCenter::dismiss(const Uuid& id) { finish(id, HandoffOutcome::Case::dismissed, false); }

void HandoffCenter::resolveAll(const std::string& deviceUDID) {
    // Walks a copy, because finish removes entries from pending_ during the loop.
    for (const auto& open : std::vector<HandoffRequest>(pending_))
        if (open.deviceUDID == deviceUDID) finish(open.id, HandoffOutcome::Case::deviceGone, false);
}

// Ends requests of devices that left the list or stopped taking input. A listed device that wasn't
// taking input at the last call keeps its requests. With A and B listed, only A taking input
// before and neither now, A's requests end and B's stay.
void HandoffCenter::devicesChanged(const std::set<std::string>& listed, const std::set<std::string>& takingInput) {
    std::set<std::string> gone;
    for (const auto& open : pending_)
        if (!listed.count(open.deviceUDID) || (tookInput_.count(open.deviceUDID) && !takingInput.count(open.deviceUDID)))
            gone.insert(open.deviceUDID);
    tookInput_ = takingInput;
    for (const auto& udid : gone) resolveAll(udid);
}

// The id isn't used, as the permission covers all agents' requests. Allowing until quit never
// lowers a stored alwaysAllow. Guides and requests for secrets stay open, since only the user can
// complete those, and so do requests without a waiting caller.
void HandoffCenter::allowActingForUser(const Uuid&, bool always) {
    const auto store = ActForUser::shared();
    if (always)
        store->setMode(ActForUserMode::alwaysAllow);
    else if (store->mode() != ActForUserMode::alwaysAllow)
        store->setMode(ActForUserMode::untilQuit);
    // Every agent request someone waits for goes back to its agent, not
    // only the one whose button was pressed.
    for (const auto& open : std::vector<HandoffRequest>(pending_))
        if (open.fromAgent && !open.guide && !open.secret && waiters_.count(open.id))
            finish(open.id, HandoffOutcome::Case::actForUser, false);
}

void HandoffCenter::saveSecret(const std::string& text, const Uuid& id) {
    const auto found = std::find_if(pending_.begin(), pending_.end(), [&](const HandoffRequest& r) { return r.id == id; });
    // Empty text, an id that is no longer open and a request that asked for no secret are all
    // ignored, leaving the list as it was.
    if (found == pending_.end() || !found->secret || text.empty()) return;
    const auto request = *found;
    try {
        if (*request.secret == SavedSecretKind::appleAccount)
            ActForUser::shared()->saveAppleAccountPassword(text, std::nullopt);
        else
            ActForUser::shared()->savePasscode(text, request.deviceUDID, request.deviceName);
    } catch (const std::exception& error) {
        // Nothing was saved: the request stays open for another try.
        Log::error(std::string("handoff: the secret for ") + request.deviceUDID + " wasn't saved: " + error.what());
        return;
    }
    // Reached only after the save succeeded, so a resumed caller can count on the secret being
    // stored. It isn't reported as finished by the user, so nothing is remembered for a later
    // call.
    finish(id, HandoffOutcome::Case::secretSaved, false);
}

// Also picks the notification's category in post: the two Allow buttons appear only while the mode
// is still alwaysAsk.
bool HandoffCenter::offersActingForUser(const HandoffRequest& request) {
    return request.fromAgent && !request.guide && !request.secret &&
           ActForUser::shared()->mode() == ActForUserMode::alwaysAsk;
}

// ---- Notifications ----

std::string HandoffCenter::notificationTitle(const HandoffRequest& request) {
    if (request.guide) return handoffGuide::title(*request.guide, request.deviceName);
    if (request.secret == SavedSecretKind::passcode) return handoffText("Save the passcode for %@", {request.deviceName});
    if (request.secret == SavedSecretKind::appleAccount)
        return handoffText("Save the Apple Account password for %@", {request.deviceName});
    return handoffText("%@ needs you", {request.deviceName});
}

std::string HandoffCenter::notificationBody(const HandoffRequest& request) {
    std::string shown = request.reason;
    // An agent's words are shown as its words, quoted and cut short, so they
    // can't pass for Tolvane's own.
    if (request.fromAgent && !request.guide && !request.secret) {
        std::string words = text::prefixGraphemes(request.reason, agentReasonLimit);
        // words is a prefix of the reason, so fewer bytes means that something was cut and the
        // ellipsis is due.
        if (words.size() < request.reason.size()) words += "…";
        if (request.agents.size() == 1)
            shown = handoffText("%@ asks: “%@”", {MCPActivity::agentName(request.agents.front()), words});
        else if (request.agents.size() > 1)
            shown = handoffText("%@ agents ask: “%@”", {std::to_string(request.agents.size()), words});
        else
            shown = handoffText("An agent asks: “%@”", {words});
    }
    // Counts the full reason, not the shortened words: at 60 graphemes the hint about the button
    // still follows, at 61 the text stands alone.
    if (text::graphemeCount(request.reason) > 60) return shown;
    return handoffText("%@ Click “I'm done” when finished.", {shown});
}

void HandoffCenter::notify(const HandoffRequest& request) {
    if (attention_) attention_->setBadge(std::to_string(pending_.size()));
    Log::info("handoff: an agent asked the user to act on " + request.deviceUDID +
              (alertsUser ? "" : " (alerts off: no notification or sound)"));
    // The badge and the log line above come even with alerts off; only the notification and the
    // call for attention are held back.
    if (!alertsUser) return;
    post(request);
    if (attention_) attention_->requestCriticalAttention();
}

void HandoffCenter::post(const HandoffRequest& request) {
    // The request's id serves as the notification's identifier: posting again replaces the bubble,
    // finish removes it by that id, and answer parses it to find the request.
    if (!alertsUser || !notifications_) return;
    // Its buttons finish the hand-off or let Tolvane act for the user: like
    // an approval's, they answer only once the bubble has stood long enough
    // that a click on it was aimed at it.
    notifications_->add({request.id.string(), notificationTitle(request), notificationBody(request),
                         offersActingForUser(request) ? handoffCategoryID : handoffDoneCategoryID, true, true,
                         ApprovalCenter::armingInterval});
}

// Runs once; later calls return at once. otherCategories has to be filled before the first call,
// because the categories are put together and registered here.
void HandoffCenter::setUp() {
    if (setUpDone_) return;
    setUpDone_ = true;
    if (!notifications_)
        notifications_ = UserNotifications::session([](const std::string& line) { Log::info(line); });
    std::weak_ptr<HandoffCenter> weak = weak_from_this();
    // Held weakly on the way: the notifications' own thread tells the
    // answer, and were it to hold the centre while the app lets it go, the
    // centre (and the notifications with it) would end on that thread,
    // which then waits for itself.
    notifications_->setResponseHandler(
        [weak](const NotificationResponse& response) { answerOnMainThread(weak, response); });
    const NotificationAction done{handoffDoneAction, handoffText("I'm done")};
    std::vector<NotificationCategory> categories{
        {handoffCategoryID,
         {done,
          {handoffAlwaysAllowAction, handoffText("Always Allow Tolvane to Do It")},
          {handoffSessionAction, handoffText("Allow Until Tolvane Quits")}}},
        {handoffDoneCategoryID, {done}},
    };
    categories.insert(categories.end(), otherCategories.begin(), otherCategories.end());
    notifications_->setCategories(std::move(categories));
    notifications_->requestAuthorization([weak](bool granted, const std::string& error) {
        Log::info(std::string("notifications authorized: ") + (granted ? "true" : "false") +
                  (error.empty() ? "" : " " + error));
        // The weak reference is locked only on the main thread, where the flag and the callback
        // belong.
        MainQueue::post([weak, granted] {
            auto self = weak.lock();
            if (!self) return;
            self->notificationsShow_ = granted;
            if (self->onAuthorization) self->onAuthorization();
        });
    });
}

void HandoffCenter::didReceive(const NotificationResponse& response) {
    answerOnMainThread(weak_from_this(), response);
}

void HandoffCenter::answerOnMainThread(std::weak_ptr<HandoffCenter> weak, const NotificationResponse& response) {
    MainQueue::post([weak = std::move(weak), response] {
        if (auto self = weak.lock()) self->answer(response);
    });
}

void HandoffCenter::answer(const NotificationResponse& response) {
    const bool ours =
        response.categoryIdentifier == handoffCategoryID || response.categoryIdentifier == handoffDoneCategoryID;
    // A response in a foreign category goes to otherResponse as it came, and whoever handles it
    // also decides about bringing the app forward. Without such a handler it is treated like one
    // of ours.
    if (!ours && otherResponse) {
        otherResponse(response.categoryIdentifier, response.actionIdentifier, response.notificationIdentifier);
        return;
    }
    const auto id = Uuid::parse(response.notificationIdentifier);
    if (response.actionIdentifier == handoffDoneAction && id) {
        finish(*id, HandoffOutcome::Case::done, true);
    } else if ((response.actionIdentifier == handoffAlwaysAllowAction ||
                response.actionIdentifier == handoffSessionAction) &&
               id) {
        allowActingForUser(*id, response.actionIdentifier == handoffAlwaysAllowAction);
    } else if (id) {
        // Any other action, such as a click on the bubble itself, shows the request if it is still
        // open. One that has ended since only brings the app forward.
        const auto found =
            std::find_if(pending_.begin(), pending_.end(), [&](const HandoffRequest& r) { return r.id == *id; });
        if (found != pending_.end() && show) show(*found);
    }
    if (activatesOnResponse && attention_) attention_->activate();
}

// ---- Guides and detected prompts ----

HandoffOutcome HandoffCenter::guide(HandoffGuide guide, const DeviceRecord& device, double timeout,
                                    const std::function<bool()>& isOn) {
    Uuid id;
    Uuid token;
    Waiter<HandoffOutcome> waiter;
    bool waits = false;
    MainQueue::sync([&] {
        id = request(device, handoffGuide::reason(guide), guide, std::nullopt, false).id;
        if (!unlockWatchers_.count(id))
            startWatcher(id, guidePoll, [isOn]() -> std::optional<bool> { return isOn(); },
                         HandoffOutcome::Case::turnedOn);
        waits = beginWait(id, timeout, token, waiter);
    });
    if (!waits) return HandoffOutcome::Case::done;
    return awaitOutcome(id, token, waiter);
}

// Returns true when the user has been told about the prompt, now or within the window, and false
// when alerts are off or the prompt is handled without the user. Nobody waits on the request it
// makes.
bool HandoffCenter::autoDetected(const PromptDetector::Match& prompt, const DeviceRecord& device) {
    if (!alertsUser) return false;
    const auto handling = ActForUser::shared()->handling(prompt.kind, device.udid.text());
    if (std::holds_alternative<ActForUser::Handling::TypesSecret>(handling.value) ||
        std::holds_alternative<ActForUser::Handling::AgentAnswers>(handling.value))
        return false;
    const auto key = device.udid.text() + "|" + prompt.kind;
    const auto now = Clock::shared()->now();
    const auto last = lastNotified_.find(key);
    // Counted from the last request made, not the last sighting. With a window of W, a prompt seen
    // at 0, W/2 and W makes requests at 0 and W; the sighting between them doesn't push the next
    // one back.
    if (last != lastNotified_.end() && now - last->second < detectedPromptWindow) return true;
    lastNotified_[key] = now;
    request(device, prompt.localizedReason(), std::nullopt, std::nullopt, false);
    return true;
}

}  // namespace tolvane
