#pragma once
// Where a step an agent can't do goes to the user: the centre keeps the open
// requests (the app shows them as banners), lets calls that ask for the same
// thing share one request, announces each new one (badge, log line, desktop
// notification), waits for how it ends, watches the device for the step
// being done without an answer, and gives every waiting call the one
// outcome of its request.
//
// The app makes the centre, sets its callbacks, calls setUp() and installs
// it; a process that installs none has nobody to hand a step to.
//
// The centre's state belongs to the main thread (MainQueue): the app reads
// and answers there. requestAndWait, wait and guide are called from a tool's
// own task thread, never the main one: they hop to the main thread, then
// block until the outcome. Cancelling the waiting task ends its wait with
// timedOut. Timers, watchers and expiries run on the process clock.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accessibility/PromptDetector.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffOutcome.h"
#include "foundation/Clock.h"
#include "foundation/Signal.h"
#include "foundation/Task.h"
#include "foundation/Uuid.h"
#include "foundation/Waiter.h"
#include "platform/UserNotifications.h"

namespace tolvane {

struct DeviceRecord;

// A step-by-step guide a hand-off can show while it waits for a switch.
enum class HandoffGuide { webInspector };

namespace handoffGuide {
std::string rawValue(HandoffGuide guide);  // "webInspector"
// "Turn On Web Inspector on " + the device's name.
std::string title(HandoffGuide guide, const std::string& deviceName);
std::string why(HandoffGuide guide);
std::vector<std::string> steps(HandoffGuide guide);
std::string symbolName(HandoffGuide guide);
// What the user is asked to do: the request's reason.
std::string reason(HandoffGuide guide);
}  // namespace handoffGuide

// One open hand-off to the user.
struct HandoffRequest {
    Uuid id;
    std::string deviceUDID;
    std::string deviceName;  // at creation, for texts
    std::string reason;      // what the user is asked to do
    Clock::WallTime createdAt;
    std::optional<HandoffGuide> guide;
    std::optional<SavedSecretKind> secret;  // the user is asked to save one
    bool fromAgent = false;                 // an agent's call asked for it
    // The agents whose calls asked for it, by name, the first asker first.
    std::vector<std::string> agents;
    bool operator==(const HandoffRequest&) const = default;
};

class HandoffCenter : public std::enable_shared_from_this<HandoffCenter> {
public:
    // Answers whether the device is unlocked now; none when it can't tell.
    using UnlockCheck = std::function<std::optional<bool>()>;

    // The notification centre is the one setUp() connects when none is given.
    explicit HandoffCenter(std::shared_ptr<UserNotifications> notifications = nullptr,
                           std::shared_ptr<AppAttention> attention = nullptr);
    virtual ~HandoffCenter();
    HandoffCenter(const HandoffCenter&) = delete;
    HandoffCenter& operator=(const HandoffCenter&) = delete;

    // The installed centre, or nullptr.
    static std::shared_ptr<HandoffCenter> shared();
    // nullptr removes it.
    static void install(std::shared_ptr<HandoffCenter> center);

    // ---- Main thread ----

    // Open requests in the order they were made.
    const std::vector<HandoffRequest>& pending() const { return pending_; }
    // Whether the desktop lets the notifications show; nullopt until its
    // notification service has answered.
    std::optional<bool> notificationsShow() const { return notificationsShow_; }
    // Open requests whose agent stopped waiting.
    const std::set<Uuid>& abandoned() const { return abandoned_; }
    // Emitted after pending() or abandoned() changed.
    Signal<> changed;

    // Whether desktop notifications are used and detected prompts posted
    // (the app keeps it equal to its "autoDetectPrompts" setting).
    bool alertsUser = true;
    // Brings a request into view (the user clicked its notification).
    std::function<void(const HandoffRequest&)> show;
    // Notification categories of other parts of the app, registered by
    // setUp() with the hand-off ones, and where their answers go
    // (category, action, notification identifier).
    std::vector<NotificationCategory> otherCategories;
    std::function<void(const std::string&, const std::string&, const std::string&)> otherResponse;
    bool activatesOnResponse = true;
    // Told of each new request, never of a joined one.
    std::function<void(const HandoffRequest&)> onRequest;
    // Told of each finished request before its waiting calls resume;
    // completed is false for timedOut, dismissed and deviceGone.
    std::function<void(const HandoffRequest&, bool completed)> onFinish;
    std::function<void()> onAuthorization;

    // Joins the first open request of the device with the same reason and
    // secret kind, or makes, announces and reports a new one.
    // `agent` names the agent whose call asks, when one does.
    HandoffRequest request(const DeviceRecord& device, const std::string& reason, std::optional<HandoffGuide> guide,
                           std::optional<SavedSecretKind> secret, bool fromAgent,
                           std::optional<std::string> agent = std::nullopt);
    // The user's answers. Ids that are not open are ignored.
    void resolve(const Uuid& id);
    void dismiss(const Uuid& id);
    // Ends every open request of a device that stopped taking input or left
    // the list, as deviceGone: nobody did those steps.
    void resolveAll(const std::string& deviceUDID);
    // The devices listed now, and those of them that take input: a device
    // that left the list, or that took input when last told and no longer
    // does (a simulator shut down, an Android phone adb lists offline), ends
    // its open requests as resolveAll does.
    void devicesChanged(const std::set<std::string>& listed, const std::set<std::string>& takingInput);
    void allowActingForUser(const Uuid& id, bool always);
    // Saves the secret the request asks for and finishes it; an empty text,
    // or a request that asks for none, leaves it open. The text is neither
    // logged nor kept.
    void saveSecret(const std::string& text, const Uuid& id);
    // Registers the notification categories and asks whether notifications
    // may be shown; once per process.
    void setUp();

    // Whether the request's notification and banner offer to let Tolvane act
    // for agents.
    static bool offersActingForUser(const HandoffRequest& request);

    // ---- Any thread ----

    // The user's answer to a desktop notification.
    void didReceive(const NotificationResponse& response);
    // The same for a centre that may be gone by then; never holds it on the
    // calling thread.
    static void answerOnMainThread(std::weak_ptr<HandoffCenter> weak, const NotificationResponse& response);

    // ---- A tool's task thread ----

    // Posts (or joins) a request to the user about the device and waits for
    // its end: the user's answer, the device found unlocked (when a check is
    // given, polled every second on a thread of its own), the secret saved,
    // or the timeout in seconds (NaN and negative times count as 0, huge
    // ones as a century).
    virtual HandoffOutcome requestAndWait(const DeviceRecord& device, const std::string& reason, double timeout,
                                          const UnlockCheck& isUnlocked, std::optional<SavedSecretKind> secret);
    // Waits for the open request with that id; done at once when none is.
    HandoffOutcome wait(const Uuid& id, double timeout);
    // Shows the guide for the device and waits at most `timeout` seconds;
    // `isOn` (polled every two seconds on a thread of its own) answers
    // whether the switch is on now.
    virtual HandoffOutcome guide(HandoffGuide guide, const DeviceRecord& device, double timeout,
                                 const std::function<bool()>& isOn);

    // ---- Main thread ----

    // Posts a request for a system prompt found on the device's screen; true
    // when the prompt is now in the user's hands.
    virtual bool autoDetected(const PromptDetector::Match& prompt, const DeviceRecord& device);

    // The rules' durations.
    static constexpr std::chrono::seconds abandonedLifetime{300};
    static constexpr std::chrono::seconds finishedEarlierWindow{600};
    static constexpr std::chrono::seconds detectedPromptWindow{60};
    static constexpr std::chrono::seconds guidePoll{2};
    static constexpr std::chrono::seconds unlockPoll{1};

    // The notification's texts for a request.
    static std::string notificationTitle(const HandoffRequest& request);
    static std::string notificationBody(const HandoffRequest& request);
    // An agent's reason is shown quoted and cut to this many characters.
    static constexpr std::size_t agentReasonLimit = 200;

    // A timeout in seconds as the duration waits use.
    static std::chrono::nanoseconds clampedTimeout(double seconds);

private:
    using WaitCheck = std::function<std::optional<bool>()>;
    struct Watcher;

    void finish(Uuid id, HandoffOutcome outcome, bool byUser);
    void notify(const HandoffRequest& request);
    // Shows the request's notification, in place of the one it had.
    void post(const HandoffRequest& request);
    void startWatcher(const Uuid& id, std::chrono::nanoseconds interval, WaitCheck check, HandoffOutcome outcome);
    bool beginWait(const Uuid& id, double timeout, Uuid& token, Waiter<HandoffOutcome>& waiter);
    HandoffOutcome awaitOutcome(const Uuid& id, const Uuid& token, const Waiter<HandoffOutcome>& waiter);
    void cancelWait(const Uuid& id, const Uuid& token);
    void startExpiry(const Uuid& id, Clock::Instant since);
    void startTimer(const Uuid& id, std::chrono::nanoseconds after);
    void answer(const NotificationResponse& response);
    void setAbandoned(const Uuid& id, bool abandoned);
    bool isOpen(const Uuid& id) const;
    // Runs body on a task of its own that the centre cancels when it goes.
    std::shared_ptr<Task<void>> startActivity(std::function<void()> body);

    std::shared_ptr<UserNotifications> notifications_;
    std::shared_ptr<AppAttention> attention_;

    std::vector<HandoffRequest> pending_;
    std::optional<bool> notificationsShow_;
    std::map<Uuid, std::map<Uuid, Waiter<HandoffOutcome>>> waiters_;
    std::set<Uuid> unwatched_;
    std::set<Uuid> abandoned_;
    std::map<Uuid, Clock::Instant> abandonedSince_;
    struct FinishedUnwatched {
        std::string reason;
        Clock::WallTime at;
    };
    std::map<std::string, FinishedUnwatched> finishedUnwatched_;
    std::map<Uuid, std::shared_ptr<Watcher>> unlockWatchers_;
    std::set<std::string> tookInput_;  // as devicesChanged was last told
    std::map<std::string, Clock::WallTime> lastNotified_;
    bool setUpDone_ = false;

    std::mutex activitiesMutex_;
    std::vector<std::shared_ptr<Task<void>>> activities_;
};

}  // namespace tolvane
