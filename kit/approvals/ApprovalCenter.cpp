/*
 * Decides whether an agent's action must be put to the user and holds the calling task until there
 * is an answer. ask posts the request to the main thread and blocks; add lists it, starts its
 * timeout and announces it. An answer, the timeout or a cancelled call then all end in resolve,
 * which wakes the task. The request list, waiters and timeouts change only on the main thread, so
 * they need no lock, and work posted there holds the center weakly so that it can go away
 * meanwhile.
 */
#include "approvals/ApprovalCenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "foundation/HostWords.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPAgent.h"
#include "platform/UserNotifications.h"
#include "toolfacts/ToolFacts.h"

namespace tolvane {

namespace {

constexpr const char* approvalAskKey = "askBeforeRiskyActions";
constexpr const char* approvalAlwaysAllowedKey = "alwaysAllowedTools";
// The longest wait a request is given, whatever the caller asked for: far
// beyond any real wait, and well inside what a duration in nanoseconds holds.
constexpr double approvalLongestWait = 1e9;

// 2.5 becomes 2,500,000,000 ns. Infinity or 1e12 is cut to 1e9 seconds, which is 1e18 ns and fits
// a signed 64-bit count (about 9.2e18); without the cut the conversion could overflow.
std::chrono::nanoseconds approvalWait(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();  // NaN and negative
    seconds = std::min(seconds, approvalLongestWait);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

ApprovalCenter::ApprovalCenter(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock)
    : defaults_(std::move(defaults)), clock_(clock ? std::move(clock) : Clock::shared()) {
    // With no defaults given, an in-memory store stands in, so the setters below can write without
    // checking for null.
    if (!defaults_) defaults_ = UserDefaults::inMemory();
    defaults_->registerDefaults({{approvalAskKey, true}});
    askBeforeRiskyActions_ = defaults_->boolean(approvalAskKey).value_or(true);
    if (auto keys = defaults_->stringArray(approvalAlwaysAllowedKey))
        alwaysAllowed_ = KeySet(keys->begin(), keys->end());
}

// Each waiter still open is resolved so that a task blocked in ask wakes up rather than waiting
// for good; after its wait, ask uses no member of the center.
ApprovalCenter::~ApprovalCenter() {
    for (auto& entry : timeouts_) entry.second.cancel();
    for (auto& entry : waiters_) entry.second.resolve(Answer::unanswered);
}

void ApprovalCenter::setAskBeforeRiskyActions(bool ask) {
    askBeforeRiskyActions_ = ask;
    defaults_->set(approvalAskKey, ask);
}

// The order matters. Keys in alwaysAsk come first, so "unpair" asks even with the setting off or
// the key stored as always allowed. After that the setting can switch off all other questions, a
// key without a label never asks, and a key allowed for good or for this run passes.
bool ApprovalCenter::needsApproval(std::string_view key) const {
    if (alwaysAsk().contains(key)) return true;
    if (!askBeforeRiskyActions_) return false;
    if (!riskyActionLabels().contains(key)) return false;
    if (alwaysAllowed_.get().contains(key)) return false;
    return !allowedThisRun_.get().contains(key);
}

// Looks at the tables alone, so the answer does not depend on what the user has set or allowed.
bool ApprovalCenter::mayNeedApproval(std::string_view key) {
    return alwaysAsk().contains(key) || riskyActionLabels().contains(key);
}

// Needs a center owned by a shared_ptr: otherwise the weak pointer below is empty and each
// question comes back unanswered.
ApprovalCenter::Answer ApprovalCenter::ask(const ApprovalQuestion& question, double timeout) {
    if (MainQueue::isMainThread())
        throw std::logic_error("ApprovalCenter::ask blocks until the main thread answers: call it from a task");
    // A call that is already cancelled stops here, before the user is shown anything.
    this_task::checkCancellation();
    const auto agent = MCPAgent::current();
    Request request{Uuid::random(), question, clock_->now(), agent ? agent->clientName() : std::nullopt};
    request.answerWindow = approvalWait(timeout);
    // Fixed before the request is posted, so time spent in the main queue counts against the
    // window.
    request.answerBy = deadlineAfter(clock_->monotonic(), request.answerWindow);
    const Waiter<Answer> waiter;
    const std::weak_ptr<ApprovalCenter> weak = weak_from_this();
    MainQueue::post([weak, request, waiter] {
        if (auto self = weak.lock())
            self->add(request, waiter);
        else
            waiter.resolve(Answer::unanswered);
    });
    // Posted after the request, so the main thread always finds it in place.
    const Uuid id = request.id;
    auto cancelled = this_task::onCancel([weak, id] {
        MainQueue::post([weak, id] {
            if (auto self = weak.lock()) self->resolve(id, Answer::withdrawn, false);
        });
    });
    const Answer answer = waiter.wait();
    // A call cancelled while its answer came in goes no further either.
    this_task::checkCancellation();
    return answer;
}

void ApprovalCenter::add(const Request& request, const Waiter<Answer>& waiter) {
    // The call is stored and its clock started before anyone hears of it, so
    // an answer given from onAsk itself finds it.
    pending_.modify([&](std::vector<Request>& list) { list.push_back(request); });
    waiters_.emplace(request.id, waiter);
    const std::weak_ptr<ApprovalCenter> weak = weak_from_this();
    const auto clock = clock_;
    const auto answerBy = request.answerBy;
    const Uuid id = request.id;
    // The sleeping task holds its own copy of the clock and a weak pointer to the center, so a
    // long wait does not keep the center alive.
    timeouts_.emplace(id, Task<>::detached(
                              [weak, clock, answerBy, id] {
                                  try {
                                      clock->sleepUntil(answerBy);
                                  } catch (const CancellationError&) {
                                      return;  // the request ended first
                                  }
                                  MainQueue::post([weak, id] {
                                      if (auto self = weak.lock()) self->resolve(id, Answer::unanswered, false);
                                  });
                              },
                              "tolvane.approval-timeout"));
    if (onAsk) onAsk(request);
    if (attention) {
        attention->requestCriticalAttention();
        attention->playSound("Ping");
    }
}

// The first to arrive wins: whoever comes later, such as a timeout posted just before the user's
// click was handled, finds the id gone and changes nothing.
void ApprovalCenter::resolve(const Uuid id, Answer answer, bool always) {
    const auto& list = pending_.get();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Request& r) { return r.id == id; });
    if (found == list.end()) return;
    // Copied because the erase below destroys the listed element, while the key and onResolve
    // still need the request.
    const Request request = *found;
    pending_.modify([&](std::vector<Request>& requests) {
        std::erase_if(requests, [&](const Request& r) { return r.id == id; });
    });
    // Remembered only together with a yes, and not for a key that must ask every time. Other
    // requests already waiting with the same key stay in the list and need their own answer.
    if (always && answer == Answer::allowed && !alwaysAsk().contains(request.question.key)) {
        alwaysAllowed_.modify([&](KeySet& keys) { keys.insert(request.question.key); });
        storeAlwaysAllowed();
    }
    // Taken out of the map as it is resolved, so neither a later call nor the destructor resolves
    // it again.
    if (auto waiter = waiters_.extract(id)) waiter.mapped().resolve(answer);
    if (auto sleeper = timeouts_.extract(id)) sleeper.mapped().cancel();
    // Comes last, so a listener finds the request off the list and a remembered key already
    // stored.
    if (onResolve) onResolve(request, answer);
}

// Stops at zero, so a request past its deadline does not show a negative time.
std::chrono::nanoseconds ApprovalCenter::Request::timeLeft(Clock::Instant now) const {
    return std::max(answerBy - now, std::chrono::nanoseconds::zero());
}

// Rounds up to whole seconds and uses minutes only when they come out even: 59.2 s gives "1
// minute", 90 s gives "90 seconds", 120 s gives "2 minutes", and a negative time gives "0
// seconds".
std::string ApprovalCenter::timeText(std::chrono::nanoseconds time) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(std::max(time, decltype(time)::zero())).count();
    if (seconds >= 60 && seconds % 60 == 0) {
        const auto minutes = seconds / 60;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

void ApprovalCenter::answer(const Uuid& id, bool allow, bool always) {
    resolve(id, allow ? Answer::allowed : Answer::denied, always);
}

bool ApprovalCenter::answerOldest(bool allow, bool always) {
    if (pending_.get().empty()) return false;
    // add appends to the list, so the front is the request that has waited longest.
    const Uuid oldest = pending_.get().front().id;  // a copy: the list changes under the answer
    answer(oldest, allow, always);
    return true;
}

void ApprovalCenter::resetAlwaysAllowed() {
    alwaysAllowed_ = KeySet{};
    storeAlwaysAllowed();
}

void ApprovalCenter::storeAlwaysAllowed() {
    const auto& keys = alwaysAllowed_.get();
    defaults_->set(approvalAlwaysAllowedKey, std::vector<std::string>(keys.begin(), keys.end()));
}

// The table decides as well as labels: apart from alwaysAsk, needsApproval asks only about keys
// found here, so a gate key left out runs without a question.
const std::map<std::string, std::string, std::less<>>& ApprovalCenter::riskyActionLabels() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"install_app", "Install an app"},
        {"uninstall_app", "Uninstall an app"},
        {"build_and_run", "Build & run a project"},
        {"open_url", "Open a URL"},
        {"download_app_container", "Download an app's data"},
        {"download_app_file", "Download a file from an app's data"},
        {"upload_app_file", "Put a file of " TOLVANE_THIS_COMPUTER " in an app's data"},
        {"get_clipboard", "Read the device's clipboard"},
        {"set_clipboard", "Replace the device's clipboard"},
        {"save_screenshot_overwrite", "Replace a file on " TOLVANE_THIS_COMPUTER " with a screenshot"},
        {"unpair",
         "Unpair a device (it stops trusting " TOLVANE_THIS_COMPUTER " until someone taps Trust on it)"},
        {"wipe_emulator_data", "Erase an Android emulator's apps and data"},
        {"delete_emulator", "Delete an Android emulator (its files go to the Trash)"},
        {"delete_simulator", "Delete a simulator (its apps and data are gone for good)"},
        {"change_consent_settings",
         "Change what Tolvane shares (usage data, crash reports) or whether it installs updates"},
        {"export_diagnostics_to_path", "Save Tolvane's diagnostics to a file of " TOLVANE_THIS_COMPUTER},
        {"set_automation", "Let Tolvane type saved passcodes and answer prompts for agents"},
    };
    return table;
}

// Built anew on each call, so the labels are looked up again each time rather than kept from the
// first use.
std::map<std::string, std::string, std::less<>> ApprovalCenter::localizedRiskyActionLabels() {
    std::map<std::string, std::string, std::less<>> labels;
    for (const auto& [key, english] : riskyActionLabels()) labels.emplace(key, Localization::lookup(english));
    return labels;
}

const std::map<std::string, std::string, std::less<>>& ApprovalCenter::askingToolByKey() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> asking;
        for (const auto& [tool, facts] : ToolFacts::all())
            for (const auto& key : facts.gateKeys) asking.emplace(key, tool);
        return asking;
    }();
    return table;
}

// Keys for which no setting and no earlier answer counts; resolve also declines to remember them.
const ApprovalCenter::KeySet& ApprovalCenter::alwaysAsk() {
    static const KeySet keys{"unpair"};
    return keys;
}

}  // namespace tolvane
