#pragma once
// The approval centre: which agent actions wait for the user before they run,
// the list of calls that wait, and the user's answer to each.
//
// Its state lives on the main thread (MainQueue): read and change it there.
// `ask` is the exception: a tool call's task calls it from its own thread and
// is blocked until the user answers on the main thread, the time runs out on
// the centre's clock, or the task is cancelled. Every waiting call is
// resumed exactly once, and each request leaves `pending` exactly once.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Signal.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "foundation/Waiter.h"
#include "toolfacts/ApprovalQuestion.h"

namespace tolvane {

class AppAttention;
class UserDefaults;

class ApprovalCenter : public std::enable_shared_from_this<ApprovalCenter> {
  public:
    // One call that waits for the user.
    struct Request {
        Uuid id;
        ApprovalQuestion question;  // the key asked for and what exactly the call will do
        Clock::WallTime createdAt;
        // The asking agent's client name, as it gave it when it connected;
        // none for an agent that gave none.
        std::optional<std::string> client;
        // How long the user has to answer from when it was asked, and when
        // that ends on the centre's monotonic clock: the request ends
        // unanswered then.
        std::chrono::nanoseconds answerWindow{0};
        Clock::Instant answerBy{};
        // What is left of the window at `now`, never below 0.
        std::chrono::nanoseconds timeLeft(Clock::Instant now) const;
        bool operator==(const Request&) const = default;
    };
    // withdrawn: the asking call ended (its agent's client stopped waiting)
    // before anyone answered.
    enum class Answer { allowed, denied, unanswered, withdrawn };

    // How long a request's answer buttons stand still once they show, on
    // the sheet and in its notification, before a click answers: about as
    // long as a person takes to see that something new came up, so that a
    // click meant for what was there before answers nothing.
    static constexpr std::chrono::milliseconds armingInterval{700};

    using KeySet = std::set<std::string, std::less<>>;

    // Reads "askBeforeRiskyActions" (true unless stored otherwise) and
    // "alwaysAllowedTools" (anything but an array of texts counts as none).
    // Timeouts run on `clock` (the process clock when none is given).
    explicit ApprovalCenter(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock = nullptr);
    // Resumes every call still waiting with `unanswered`.
    ~ApprovalCenter();
    ApprovalCenter(const ApprovalCenter&) = delete;
    ApprovalCenter& operator=(const ApprovalCenter&) = delete;

    // Waiting requests, oldest first.
    const Observable<std::vector<Request>>& pending() const { return pending_; }
    bool askBeforeRiskyActions() const { return askBeforeRiskyActions_; }
    // Stored at every assignment.
    void setAskBeforeRiskyActions(bool ask);
    const Observable<bool>& askBeforeRiskyActionsValue() const { return askBeforeRiskyActions_; }
    // Keys the user allowed with Always Allow.
    const Observable<KeySet>& alwaysAllowed() const { return alwaysAllowed_; }
    // Keys allowed without asking until the process ends; never stored.
    const Observable<KeySet>& allowedThisRun() const { return allowedThisRun_; }
    void setAllowedThisRun(KeySet keys) { allowedThisRun_ = std::move(keys); }

    // Told about each new request once it is in `pending`, and about each
    // request that got its answer once it left `pending` and its call was
    // resumed. Main thread.
    std::function<void(const Request&)> onAsk;
    std::function<void(const Request&, Answer)> onResolve;
    // The application's means of asking for the user: each new request
    // asks for attention and plays "Ping". None in a run without windows.
    std::shared_ptr<AppAttention> attention;

    // Whether a call with this key must wait for the user.
    bool needsApproval(std::string_view key) const;
    // Whether any state of the centre could make a call with this key wait
    // for the user: only risky keys and those always asked about. Needs no
    // main thread.
    static bool mayNeedApproval(std::string_view key);

    // Adds a request, from the agent bound to the calling task, and blocks
    // the calling task until the user answers or
    // `timeout` seconds pass on the centre's clock (`unanswered`). Never
    // called on the main thread, which the answer has to come from. A
    // timeout that is not a number or negative counts as 0; a huge one is
    // held at many years. When the calling task is cancelled the request
    // ends as withdrawn and CancellationError is thrown.
    Answer ask(const ApprovalQuestion& question, double timeout);

    // The user's answer to one request; ids that match no pending request
    // are ignored. `always` remembers the key, for an allowed answer only.
    void answer(const Uuid& id, bool allow, bool always);
    // Answers the oldest pending request; false when none is pending.
    bool answerOldest(bool allow, bool always);
    // Forgets every always-allowed key.
    void resetAlwaysAllowed();
    // The centre's clock, for what is left of a request's time.
    const std::shared_ptr<Clock>& clock() const { return clock_; }

    // A request's time as the user and the agent read it, started seconds
    // counting up: whole minutes as "2 minutes", "1 minute", any other time
    // as seconds ("90 seconds", "1 second").
    static std::string timeText(std::chrono::nanoseconds time);

    // Risky-action key → its English label (for logs, console lines and
    // other English-only texts).
    static const std::map<std::string, std::string, std::less<>>& riskyActionLabels();
    // The same keys → the label in the user's language, looked up afresh.
    static std::map<std::string, std::string, std::less<>> localizedRiskyActionLabels();
    // Keys asked about on every call, which can never be allowed in advance.
    static const KeySet& alwaysAsk();
    // Risky-action key → the tool whose calls ask for it, as the tools'
    // rows say (app_files asks for two keys, manage_emulator for two), so
    // that a person can name the tool they know where a key is wanted.
    static const std::map<std::string, std::string, std::less<>>& askingToolByKey();

  private:
    // Ends the request once: takes it out of `pending`, remembers the key
    // when asked to, resumes its call and tells onResolve. The id is a copy
    // of its own: the request it came from leaves the list here.
    void resolve(Uuid id, Answer answer, bool always);
    void add(const Request& request, const Waiter<Answer>& waiter);
    void storeAlwaysAllowed();

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<Clock> clock_;
    Observable<std::vector<Request>> pending_;
    Observable<bool> askBeforeRiskyActions_{true};
    Observable<KeySet> alwaysAllowed_;
    std::map<Uuid, Waiter<Answer>> waiters_;
    // The sleeper of each pending request; stopped once the request ends.
    std::map<Uuid, Task<>> timeouts_;
    Observable<KeySet> allowedThisRun_;
};

}  // namespace tolvane
