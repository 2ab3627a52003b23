/*
 * Turns the model's changes into console lines and typed or clicked answers back into calls on the
 * model. start() installs weakly held hooks on the model, writes the first state and then begins
 * reading the terminal. Later changes are posted to the main queue and end in showState(), which
 * compares the model with what was last shown and writes only the differences, so it may run as
 * often as anyone likes. Call lines are written straight from the call's thread. Askers is the
 * state shared with tool call threads, under its own mutex. The console must be owned by a
 * shared_ptr before start(), and stop() ends input, refresh and the log echo.
 */
#include "headless/HeadlessConsole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "appmodel/AgentSetupTexts.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/EmulatorCreationService.h"
#include "appmodel/IdleShutdownService.h"
#include "appmodel/MCPServerService.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "cliserver/CLIServer.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceListTool.h"
#include "engine/DeviceEngine.h"
#include "foundation/HostWords.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Text.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "foundation/Uuid.h"
#include "handoffs/DeviceStateNotes.h"
#include "headless/AgentSetup.h"
#include "headless/ConsoleCommandReader.h"
#include "headless/HeadlessTerminal.h"
#include "logging/Log.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPEndpointFile.h"
#include "mcp/MCPServer.h"
#include "platform/BuildInfo.h"
#include "platform/UserNotifications.h"
#include "registry/DeviceRegistry.h"
#include "simulator/IdleShutdown.h"

namespace tolvane {

namespace {

// These identifiers go out with the notification buttons and come back in notificationAnswer(),
// which compares them as text, so both sides must use the same constants.
constexpr const char* consoleAllowAction = "TOLVANE_ALLOW";
constexpr const char* consoleAlwaysAction = "TOLVANE_ALWAYS";
constexpr const char* consoleDenyAction = "TOLVANE_DENY";
// Put before a request's id to form its notification identifier. onAsk builds it, onResolve uses
// it to remove the notification, and notificationAnswer() skips its 9 characters to get the id
// back.
constexpr const char* consoleApprovalPrefix = "approval-";

// "install an app" out of the label "Install an app (with its data)": the
// label with a lower-case first letter, cut before its first bracket.
std::string consoleActionPhrase(const std::string& label) {
    // Only the first letter is lowered, so names inside the label keep their capitals. The loop
    // splits at both the plain and the full-width bracket, and the first piece that isn't empty
    // wins: "Install an app (with its data)" gives "install an app " and "with its data)", and the
    // first is trimmed. A label that starts with a bracket therefore yields the text after it, and
    // one with no text outside brackets comes back whole.
    std::string lowered = label;
    if (!lowered.empty()) lowered = text::lowercased(lowered.substr(0, 1)) + lowered.substr(1);
    std::vector<std::string> pieces;
    std::string piece;
    // Three bytes in UTF-8, so it is compared as a substring and skipped by its own size, where
    // the plain bracket is one byte.
    const std::string fullWidth = "\xEF\xBC\x88";  // U+FF08
    for (std::size_t i = 0; i < lowered.size();) {
        if (lowered[i] == '(') {
            pieces.push_back(piece);
            piece.clear();
            ++i;
        } else if (lowered.compare(i, fullWidth.size(), fullWidth) == 0) {
            pieces.push_back(piece);
            piece.clear();
            i += fullWidth.size();
        } else {
            piece += lowered[i++];
        }
    }
    pieces.push_back(piece);
    for (const auto& candidate : pieces)
        if (!candidate.empty()) return std::string(text::trimmedSpacesAndTabs(candidate));
    return lowered;
}

// Who asks: an agent, or the command line when a person ran tolvane-cli.
std::string consoleApprovalTitle(const std::string& tool, const std::optional<std::string>& client) {
    // An absent client compares unequal to the name, so a request without one is put down to "An
    // agent".
    const std::string asker = client == MCPAgent::commandLineName ? std::string(MCPAgent::commandLineName) : "An agent";
    const auto& labels = ApprovalCenter::riskyActionLabels();
    // A tool with a label reads like "An agent asks to install an app"; one without falls through
    // to its raw name, "An agent asks to use some_tool".
    if (auto found = labels.find(tool); found != labels.end())
        return asker + " asks to " + consoleActionPhrase(found->second);
    return asker + " asks to use " + tool;
}

// The version with the build number in brackets. Either part that is empty becomes "?", so a build
// without both reads "? (?)" rather than leaving a gap.
std::string consoleVersion() {
    const auto info = BuildInfo::current();
    return (info.version.empty() ? std::string("?") : info.version) + " (" +
           (info.buildNumber.empty() ? std::string("?") : info.buildNumber) + ")";
}

// The summary of a failed call without its result part, then trimmed: the
// result part goes first, since trimming could take the blank before its
// arrow (a call without arguments) or after its error.
std::string consoleCallSummary(const MCPActivity& activity) {
    // A view into the activity's own text, cut without copying; the string is made only at the
    // return, while the activity is still alive.
    std::string_view summary = activity.summary;
    if (activity.isError) {
        const std::string arrow = " \u2192 ";
        // The exact error is tried first because an error may hold an arrow itself. With the error
        // "a → b" the summary "tap → a → b" becomes "tap", where cutting at the last arrow would
        // leave "tap → a". The last arrow is only the fallback, for an error that is absent or
        // doesn't match the end of the summary; with no arrow the summary stays whole.
        if (activity.error && summary.ends_with(arrow + *activity.error))
            summary.remove_suffix(arrow.size() + activity.error->size());
        else if (auto last = summary.rfind(arrow); last != std::string_view::npos)
            summary = summary.substr(0, last);
    }
    return std::string(text::trimmedSpacesAndTabs(summary));
}

// Whether the console's output (standard output) and standard error are
// one file: a terminal shows both, a pipe or file takes both.
bool outputIsStandardError() {
    // Device and inode together identify an open file, whatever path or descriptor led to it. If
    // either descriptor can't be examined, a closed one for example, the answer is false, and
    // start() then writes its note rather than risk leaving it unsaid.
    struct stat out{}, err{};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

// How an approval ended, in the console's words.
const char* answerWord(ApprovalCenter::Answer answer) {
    // There is no default, so a compiler that checks enum switches can point out an answer added
    // later. The unanswered case leaves the switch to share the final return, which also gives a
    // value outside the enum a word.
    switch (answer) {
        case ApprovalCenter::Answer::allowed: return "allowed";
        case ApprovalCenter::Answer::denied: return "denied";
        case ApprovalCenter::Answer::withdrawn: return "withdrawn";
        case ApprovalCenter::Answer::unanswered: break;
    }
    return "unanswered";
}

}  // namespace

// A run started by an agent's bridge or a script often has neither a
// terminal nor a notification service; the gate then refuses at once rather
// than hold the call two minutes for an answer nobody can give.
struct HeadlessConsole::Askers {
    // Guards both fields below: tool calls read them on their own threads while the console sets
    // them.
    std::mutex mutex;
    std::condition_variable answered;
    bool terminal = false;
    std::optional<bool> notifications;  // unknown until the service answers

    // Decides whether a tool call may wait for a person. A terminal settles it at once. Otherwise
    // the calling thread blocks until the notification service has answered or
    // notificationAnswerWaitSeconds have passed, and no answer by then counts as no. The wait
    // gives up the mutex meanwhile, which is what lets setNotifications() get in.
    bool canAsk() {
        std::unique_lock lock(mutex);
        if (terminal) return true;
        answered.wait_for(lock, std::chrono::seconds(notificationAnswerWaitSeconds),
                          [this] { return notifications.has_value(); });
        return notifications.value_or(false);
    }
    void setNotifications(bool show) {
        {
            // The lock ends with this inner block, before the notify, so a woken call doesn't run
            // straight into a mutex that is still held. Several calls may be waiting in canAsk(),
            // hence notify_all.
            std::lock_guard lock(mutex);
            notifications = show;
        }
        answered.notify_all();
    }
    // For wording a request: notifications first, terminal second. Unlike canAsk() it doesn't
    // wait, so a service that hasn't answered yet counts as not showing anything.
    std::pair<bool, bool> ways() {
        std::lock_guard lock(mutex);
        return {notifications.value_or(false), terminal};
    }
};

// Only stores what it is given. The hooks need weak_from_this(), which is empty until a shared_ptr
// owns the object, so the wiring waits for start().
HeadlessConsole::HeadlessConsole(std::shared_ptr<AppModel> model, HeadlessOptions options, Output output,
                                 Quit quit, std::shared_ptr<UserNotifications> notifications)
    : model_(std::move(model)),
      options_(std::move(options)),
      output_(std::move(output)),
      quit_(std::move(quit)),
      notifications_(std::move(notifications)),
      askers_(std::make_shared<Askers>()) {}

// stop() returns at once when it has run before, so an earlier explicit stop and this one don't
// clash.
HeadlessConsole::~HeadlessConsole() { stop(); }

// The single way out for the console's lines, as JSON or plain text by the option. It reads only
// members set in the constructor and is called from tool call threads too, so it must not come to
// depend on main-thread state.
void HeadlessConsole::emit(const HeadlessEvent& event) const { output_(event.line(options_.json)); }

// The flag goes up before the line is written. From then on showState() leaves out the device
// lines, so devices that disappear during the shutdown aren't reported one by one; the server's
// state is still shown.
void HeadlessConsole::quitting() {
    quitting_ = true;
    emit(HeadlessEvent::quitting());
}

// The order matters: the started line comes before anything else, the hooks are in place before
// the first showState(), and input is read last, so a typed command finds the console fully wired.
void HeadlessConsole::start(int terminal) {
    emit(HeadlessEvent::started(consoleVersion(), static_cast<std::int32_t>(::getpid())));
    if (options_.verbose) {
        // The log's lines go where the console's do, in one order, and wait
        // for no reader either.
        Log::setEcho([json = options_.json, output = output_](const std::string& line) {
            output(HeadlessEvent::log(line).line(json));
        });
    }
    if (!options_.allowedTools.empty()) {
        // Copied and sorted so that the note lists the tools in alphabetical order, whatever order
        // the options hold them in.
        std::vector<std::string> names(options_.allowedTools.begin(), options_.allowedTools.end());
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
        emit(HeadlessEvent::note("Allowed without asking for this run: " + joined + "."));
    }
    // Settings lost or not saved are said where the user looks, not only
    // on standard error before the console started; once where the two are
    // one (a terminal), as the store already said it there.
    if (const auto trouble = model_->defaults()->fileTrouble()) {
        // The note is left out only when three things hold: plain text output, the store has
        // already said it, and both streams are one file. With JSON it is always written, since a
        // program reading events needs it as one. The log gets the sentence in either case.
        if (options_.json || !model_->defaults()->fileTroubleWasTold() || !outputIsStandardError())
            emit(HeadlessEvent::note(*trouble));
        Log::error("defaults: " + *trouble);
    }
    // Weak, so that a callback stored in the settings doesn't keep the console alive. The callback
    // logs where it is called and posts the rest, because stopped_ is to be read on the main
    // queue; a note still queued when the console stops is dropped.
    std::weak_ptr<HeadlessConsole> unsaved = weak_from_this();
    model_->defaults()->setOnSaveFailure([unsaved](const std::string& sentence) {
        Log::error("defaults: " + sentence);
        MainQueue::post([unsaved, sentence] {
            if (auto console = unsaved.lock(); console && !console->stopped_) console->emit(HeadlessEvent::note(sentence));
        });
    });
    registerNotificationCategories();
    installHooks();
    // Holds the askers rather than the console: a call may be blocked in canAsk() while the
    // console goes away, and the mutex it sleeps on must outlive that.
    model_->toolCalls().canAskUser = [askers = askers_] { return askers->canAsk(); };
    watchState();
    // The watchers report changes only. A server or device already there by now would stay
    // unmentioned without this first round.
    showState();

    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    // The only caller of checkLocks(), so a phone being locked or unlocked shows up after about
    // five seconds at the latest, plus the time the engines take. showState() runs along to pick
    // up what has no signal of its own; it writes nothing when nothing differs.
    refresh_ = DispatchQueue::global().repeating(std::chrono::seconds(5), [weak] {
        MainQueue::post([weak] {
            if (auto console = weak.lock(); console && !console->stopped_) {
                console->showState();
                console->checkLocks();
            }
        });
    });
    startInput(terminal);
}

// Sets stopped_ first, so work already posted to the main queue drops itself when it gets its
// turn. The save-failure callback and the log echo are taken back here; the echo holds its own
// copy of the output and would go on writing without this.
void HeadlessConsole::stop() {
    if (stopped_) return;
    stopped_ = true;
    refresh_.cancel();
    input_.reset();
    model_->defaults()->setOnSaveFailure({});
    if (options_.verbose) Log::setEcho(nullptr);
}

void HeadlessConsole::registerNotificationCategories() {
    auto handoff = model_->handoff();
    const NotificationAction allow{consoleAllowAction, "Allow Once"};
    const NotificationAction always{consoleAlwaysAction, "Always Allow"};
    const NotificationAction deny{consoleDenyAction, "Deny"};
    handoff->activatesOnResponse = false;
    // Two categories because a request that must be asked every time may not offer Always Allow.
    // onAsk picks between them by the same test it uses for the console line.
    handoff->otherCategories = {{approvalCategory, {allow, always, deny}}, {approvalOnceCategory, {allow, deny}}};
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    handoff->otherResponse = [weak](const std::string& category, const std::string& action,
                                    const std::string& identifier) {
        if (auto console = weak.lock()) console->notificationAnswer(category, action, identifier);
    };
}

// Receives responses to notifications of other categories too and ignores them. The two flags
// given to answer() are allow and always, so Always Allow is true, true. An identifier without a
// readable id is ignored as well.
void HeadlessConsole::notificationAnswer(const std::string& category, const std::string& action,
                                         const std::string& identifier) {
    if (category != approvalCategory && category != approvalOnceCategory) return;
    const std::string prefix = consoleApprovalPrefix;
    // substr throws when its start lies beyond the end of the text, so a shorter identifier has to
    // leave first.
    if (identifier.size() < prefix.size()) return;
    const auto id = Uuid::parse(std::string_view(identifier).substr(prefix.size()));
    if (!id) return;
    if (action == consoleAllowAction) {
        model_->approvals()->answer(*id, true, false);
    } else if (action == consoleAlwaysAction) {
        model_->approvals()->answer(*id, true, true);
    } else if (action == consoleDenyAction) {
        model_->approvals()->answer(*id, false, false);
    } else {
        // Reached by a response that is none of the three buttons. It decides nothing and the
        // request goes on waiting.
        emit(HeadlessEvent::note("Answer the request with the notification's buttons (Allow Once, Deny), or here."));
    }
}

// Each hook captures the console weakly. The console owns the model and the model stores the
// hooks, so a strong capture would close a circle and neither would ever be freed.
void HeadlessConsole::installHooks() {
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    // A call's line is made and written on the call's own thread: the
    // output takes lines from any thread, as the log's echo does.
    model_->toolCalls().onRowMade = [weak](const MCPActivity& activity) {
        auto console = weak.lock();
        if (!console) return;
        HeadlessEvent::CallLine line;
        line.client = activity.client;
        line.tool = activity.tool;
        line.device = activity.deviceName;
        line.durationMs = activity.durationMs;
        // A set error is what marks the line as failed, so a failure that came without a text
        // still needs a word here.
        if (activity.isError) line.error = activity.error.value_or("failed");
        line.summary = consoleCallSummary(activity);
        console->emit(HeadlessEvent::call(std::move(line)));
    };
    model_->media().onLiveStreamListening = [weak](const std::string& link) {
        if (auto console = weak.lock())
            console->emit(HeadlessEvent::note("Live Stream: " + link + " \u2014 open it in a browser to watch the "
                                              "devices."));
    };
    model_->idleShutdown().onIdleShutdown = [weak](const DeviceRecord& device, int minutes) {
        if (auto console = weak.lock())
            console->emit(HeadlessEvent::note("Shut down " + text::escapedForDisplay(device.name) + " (udid " +
                                              text::escapedForDisplay(device.udid.text()) +
                                              "): Tolvane started it and nothing used it for " +
                                              IdleShutdown::englishTitle(minutes) +
                                              ". start_simulator starts it again."));
    };

    // A created emulator is announced on the desktop and in the console.
    model_->emulatorCreation().notifyEmulatorReady = [weak](const AndroidEmulatorCreator::Job& job) {
        auto console = weak.lock();
        if (!console) return;
        const std::string name = job.spec.name;
        const std::string version = job.spec.image.versionName();
        console->emit(HeadlessEvent::note(Localization::format("%@ is ready: %@ is installed.",
                                                               {text::escapedForDisplay(name), version})));
        // The console line above is written in any case; the desktop notification is an extra for
        // a run that was given a notification service.
        if (!console->notifications_) return;
        UserNotification notification;
        notification.identifier = "emulator-ready-" + job.id;
        notification.title = Localization::lookup(LocalizedString("%@ is ready", {name}));
        notification.body = Localization::lookup(LocalizedString("%@ is installed.", {version}));
        console->notifications_->add(std::move(notification));
    };

    auto approvals = model_->approvals();
    // Announces a request in two places, the console and the desktop, with the same title. The
    // line also tells which ways of answering exist right now, as given by ways().
    approvals->onAsk = [weak](const ApprovalCenter::Request& request) {
        auto console = weak.lock();
        if (!console) return;
        // Read once and used twice: it drops "always" from the console line and chooses the
        // category without that button, so the two can't disagree.
        const bool everyTime = ApprovalCenter::alwaysAsk().count(request.question.key) > 0;
        const std::string title = consoleApprovalTitle(request.question.key, request.client);
        const auto [inNotification, typed] = console->askers_->ways();
        // Measured with the approval center's own clock, since the request's deadline is only
        // comparable with times from that clock.
        const auto left = request.timeLeft(console->model_->approvals()->clock()->monotonic());
        console->emit(HeadlessEvent::approval(request.id.string(), request.question.key, title,
                                              request.question.summary, !everyTime, ApprovalCenter::timeText(left),
                                              inNotification, typed));
        if (console->notifications_) {
            UserNotification notification;
            notification.identifier = consoleApprovalPrefix + request.id.string();
            notification.title = title;
            notification.body = request.question.summary;
            notification.categoryIdentifier = everyTime ? approvalOnceCategory : approvalCategory;
            notification.timeSensitive = true;
            notification.armingInterval = ApprovalCenter::armingInterval;
            console->notifications_->add(std::move(notification));
        }
    };
    // Runs however the request ended, also when it was answered by typing or timed out. The
    // notification is taken away then, so its buttons don't linger for a request that is over. The
    // time given is the whole answer window, not what was left of it.
    approvals->onResolve = [weak](const ApprovalCenter::Request& request, ApprovalCenter::Answer answer) {
        auto console = weak.lock();
        if (!console) return;
        if (console->notifications_)
            console->notifications_->removeDelivered({consoleApprovalPrefix + request.id.string()});
        console->emit(HeadlessEvent::approvalAnswered(request.id.string(), request.question.key, answerWord(answer),
                                                      ApprovalCenter::timeText(request.answerWindow)));
    };
    installHandoffHooks();
}

// Requests for the user's own hands, and whether the desktop can show them.
void HeadlessConsole::installHandoffHooks() {
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    auto handoff = model_->handoff();
    handoff->onRequest = [weak](const HandoffRequest& request) {
        auto console = weak.lock();
        if (!console) return;
        const bool amongOthers = console->model_->handoff()->pending().size() > 1;
        const bool inNotification = console->askers_->ways().first;
        // handoffNumber() hands out the number here, at the announcement, and finishHandoff()
        // later looks up the same one, so what the user reads is what "done" understands.
        console->emit(HeadlessEvent::humanAction(request.id.string(), request.deviceName, request.reason,
                                                 console->handoffNumber(request.id), amongOthers, inNotification));
    };
    handoff->onFinish = [weak](const HandoffRequest& request, bool completed) {
        auto console = weak.lock();
        if (!console) return;
        // Only the entry goes; the counter isn't turned back, so a finished request's number is
        // not given to a later one.
        console->handoffNumbers_.erase(request.id);
        if (completed)
            console->emit(HeadlessEvent::humanActionDone(request.id.string(), request.deviceName));
        else
            console->emit(HeadlessEvent::humanActionExpired(request.id.string(), request.deviceName));
    };
    // This handler is stored in the handoff center itself. Capturing the center strongly would
    // make it own itself.
    std::weak_ptr<HandoffCenter> weakHandoff = handoff;
    handoff->onAuthorization = [weak, weakHandoff] {
        auto console = weak.lock();
        if (!console) return;
        // Comes before the early return below because it is what wakes calls blocked in canAsk().
        // A permission still unknown is passed on as no, so those calls are refused rather than
        // kept waiting.
        if (auto center = weakHandoff.lock())
            console->askers_->setNotifications(center->notificationsShow().value_or(false));
        if (!console->notifications_) return;
        // Asked only to learn of a refusal; a grant needs no line. The note is posted to the main
        // queue, as the answer may come on another thread.
        console->notifications_->requestAuthorization([weak](bool granted, const std::string&) {
            if (granted) return;
            MainQueue::post([weak] {
                if (auto console = weak.lock())
                    console->emit(HeadlessEvent::note(
                        "Tolvane's notifications don't show on " TOLVANE_THIS_COMPUTER
                        " (no desktop notification service answers on the session bus): approvals and "
                        "requests for you show only here. Type y, a, n or done to answer "
                        "them."));
            });
        });
    };
}

// Connects the signals that can change what is shown. None of them is used for its value: each
// just posts a showState(), which reads the model afresh once the change has gone through. Several
// signals in a row cause several rounds, of which the later ones usually find nothing new.
void HeadlessConsole::watchState() {
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    auto later = [weak] {
        MainQueue::post([weak] {
            if (auto console = weak.lock(); console && !console->stopped_) console->showState();
        });
    };
    connections_.push_back(model_->registry()->allDevicesChanged().connect(
        [later](const std::vector<DeviceRecord>&) { later(); }));
    connections_.push_back(model_->mcp().mcpServerProperty().changed().connect(
        [later](const std::shared_ptr<MCPServer>&) { later(); }));
    connections_.push_back(
        model_->mcp().mcpError().changed().connect([later](const std::optional<std::string>&) { later(); }));
    connections_.push_back(model_->mcp().mcpEndpointProblem().changed().connect(
        [later](const std::optional<std::string>&) { later(); }));
    // Watching changes nothing of the model.
    auto& stopped = const_cast<ModelProperty<std::set<std::string>>&>(model_->stoppedUDIDs());
    connections_.push_back(stopped.changed().connect([later](const std::set<std::string>&) { later(); }));
    connections_.push_back(model_->sessionsChanged.connect(later));
    connections_.push_back(model_->registry()->androidListChanged().connect([later](const AndroidList&) { later(); }));
}

// Real devices are listed in any state, simulators and emulators only while they run. One that
// shuts down thus drops out of this list, and showDeviceLines() takes that as the cue for its
// "shut down" line.
std::vector<DeviceRecord> HeadlessConsole::shownDevices() const {
    std::vector<DeviceRecord> shown;
    for (auto& device : model_->registry()->devices())
        if (!device.isVirtual() || device.isRunning()) shown.push_back(std::move(device));
    return shown;
}

// Picks the state in order of precedence. Mirroring stopped by request wins over everything. Then
// a session's phase replaces the listed state, but only where that is "ready" or "running";
// another token, for an issue say, stays even while a session exists. showState() and
// statusReport() both use this, so they describe a device in the same words.
HeadlessEvent::DeviceLine HeadlessConsole::deviceLine(const DeviceRecord& device, bool locked) const {
    auto state = TolvaneTools::listState(device, model_->issue(device), locked);
    if (model_->stoppedUDIDs().get().count(device.udid.text())) {
        state.token = "stopped";
        state.text = "mirroring stopped (start_mirroring starts it again)";
    } else if (auto found = model_->sessions().find(device.udid.text());
               found != model_->sessions().end() && (state.token == "ready" || state.token == "running")) {
        const auto& status = found->second->status().get();
        using Phase = EngineStatus::Phase;
        switch (status.phase) {
            case Phase::preparing:
            case Phase::connecting:
                state = {"connecting", "connecting\u2026"};
                break;
            case Phase::streaming:
                // Both texts share one token. The difference reaches the user because
                // showDeviceLines() compares the text, not the token.
                state = {"mirroring", status.inputReady ? "mirroring (agents can act on it)"
                                                        : "mirroring (input not ready yet)"};
                break;
            case Phase::needsAttention:
            case Phase::failed:
                state = {"trouble", found->second->statusText()};
                break;
            case Phase::idle:
            // Such a session adds nothing to tell, so the listed state stands.
            case Phase::stopped:
                break;
        }
    }
    HeadlessEvent::DeviceLine line;
    // A starting value: showDeviceLines() changes it for a device it has shown before.
    line.change = HeadlessEvent::DeviceLine::Change::added;
    line.name = device.name;
    line.udid = device.udid.text();
    line.detail = TolvaneTools::model(device) + " \u00B7 " + device.platformName() + " " +
                  device.osVersion.value_or("?") + " \u00B7 " + device.connectionLabel();
    line.state = state.token;
    line.stateText = state.text;
    return line;
}

// Belongs on the main thread, like the shown state it compares with. Sessions are watched before
// the device lines are made, so a status that changes in between triggers another round instead of
// being missed. quitting_ is tested after showServerState(), because that step can itself begin a
// quit.
void HeadlessConsole::showState() {
    showServerState();
    watchSessions();
    if (quitting_) return;
    showDeviceLines();
}

// The MCP server, the endpoint file agents find it by, and the adb server.
void HeadlessConsole::showServerState() {
    if (model_->mcp().mcpServer()) {
        // shownMCP_ is empty before anything was shown, then "ready" or the last error's text.
        // From empty to ready, the ready line and the setup hints are written; a server that comes
        // back after an error gets the ready line alone.
        if (shownMCP_ != "ready") {
            const bool first = !shownMCP_;
            shownMCP_ = "ready";
            // A refused exchange folder leaves the command line unanswered.
            const auto& commandLine = model_->commandLine();
            emit(HeadlessEvent::mcpReady(model_->mcp().mcpURL(), commandLine && commandLine->isStarted()));
            if (first) {
                showAgentSetup();
                showFirstDeviceHintOnceListed();
            }
        }
    } else if (const auto& error = model_->mcp().mcpError().get(); error && error != shownMCP_) {
        // A server that never served could not start on its port: most
        // often another program holds it.
        const bool neverServed = shownMCP_ != "ready";
        shownMCP_ = *error;
        emit(HeadlessEvent::mcpFailed(*error));
        if (neverServed) emit(HeadlessEvent::note("Name a free port with --port <port>, or quit what holds this one."));
        // The run has no purpose without its server, so a failure ends it with status 69 also when
        // the server had been serving before. The lines go out first so the reason precedes the
        // quitting line.
        quit_(69);
    }
    // The server may serve while nobody can find it.
    if (const auto& problem = model_->mcp().mcpEndpointProblem().get(); problem != shownEndpointProblem_) {
        if (problem)
            emit(HeadlessEvent::note("Agents and tolvane-cli can't find Tolvane until its endpoint file is written (" +
                                     text::escapedForDisplay(*problem) + "). Trying again every 2 seconds."));
        else if (shownEndpointProblem_)
            emit(HeadlessEvent::note("The endpoint file is written: agents and tolvane-cli can find Tolvane again."));
        shownEndpointProblem_ = problem;
    }

    // The adb server going away takes its devices with it: say why.
    const auto& adbStopped = model_->registry()->androidList().adbStopped;
    const auto adbText = adbStopped ? std::optional<std::string>(adbStopped->sentence()) : std::nullopt;
    // The sentences are compared, so adb stopping for another reason gives a new note, while an
    // unchanged one stays silent through the five-second refresh.
    if (adbText != shownADBStopped_) {
        if (adbText)
            emit(HeadlessEvent::note(text::escapedForDisplay(*adbText)));
        else if (shownADBStopped_)
            emit(HeadlessEvent::note("adb is running again."));
        shownADBStopped_ = adbText;
    }
}

// Each session's status changes what its device shows.
void HeadlessConsole::watchSessions() {
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    // Watches of ended sessions go first. A device that returns under the same UDID then has no
    // entry and its new session is watched below. erase() returns the next position, which keeps
    // the loop valid.
    for (auto it = sessionWatches_.begin(); it != sessionWatches_.end();)
        it = model_->sessions().count(it->first) ? std::next(it) : sessionWatches_.erase(it);
    for (const auto& [udid, session] : model_->sessions()) {
        // A second watch on the same session would post showState() twice for each change.
        if (sessionWatches_.count(udid)) continue;
        // Watching changes nothing of the session.
        auto& status = const_cast<ModelProperty<EngineStatus>&>(session->status());
        sessionWatches_[udid] = status.changed().connect([weak](const EngineStatus&) {
            MainQueue::post([weak] {
                if (auto console = weak.lock(); console && !console->stopped_) console->showState();
            });
        });
    }
}

// A line for each device that came, changed or went since the last lines.
void HeadlessConsole::showDeviceLines() {
    // Collects who is present in this round; whoever was shown before and isn't in it gets a
    // removal line in the second loop.
    std::set<std::string> seen;
    for (const auto& device : shownDevices()) {
        seen.insert(device.udid.text());
        auto line = deviceLine(device, lockedUDIDs_.count(device.udid.text()) > 0);
        auto shown = shownDevices_.find(device.udid.text());
        if (shown == shownDevices_.end()) {
            // A UDID not shown before: the line keeps the "added" that deviceLine() set.
            emit(HeadlessEvent::device(line));
        } else if (shown->second.state != line.stateText) {
            line.change = HeadlessEvent::DeviceLine::Change::changed;
            emit(HeadlessEvent::device(line));
        }
        // Stored even when nothing was written, so a later removal line carries the latest name.
        shownDevices_[device.udid.text()] = {device.name, line.stateText};
    }
    for (auto it = shownDevices_.begin(); it != shownDevices_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        // The registry may still know a device that is no longer shown. A virtual one it still has
        // was only shut down and can be started again; anything else counts as gone.
        const auto record = model_->registry()->device(it->first);
        const bool shutDown = record && record->isVirtual();
        HeadlessEvent::DeviceLine line;
        line.change = HeadlessEvent::DeviceLine::Change::removed;
        line.name = it->second.name;
        line.udid = it->first;
        line.state = shutDown ? "shut_down" : "gone";
        line.stateText = shutDown ? "shut down" : "gone";
        // Otherwise a device that comes back would be shown as locked until the next lock check
        // had run.
        lockedUDIDs_.erase(it->first);
        // The line already holds copies of the name and UDID, which are destroyed with the entry
        // here.
        it = shownDevices_.erase(it);
        emit(HeadlessEvent::device(line));
    }
}

// Written once, when the server is first ready. The command line tool is looked for in the
// bridge's own folder. The note about the bearer token names the file it is kept in and doesn't
// print the token.
void HeadlessConsole::showAgentSetup() {
    const auto bridge = AgentSetupTexts::bridgeProgram();
    const auto cli = AgentSetup::displayForm({(bridge.parent_path() / "tolvane-cli").string()});
    emit(HeadlessEvent::note("Add Tolvane to an agent: " + AgentSetupTexts::claudeCodeCommand(bridge)));
    emit(HeadlessEvent::note("tolvane-cli: " + cli +
                             " (its mcp setup codex adds Tolvane to Codex, and mcp config prints what other MCP "
                             "clients take). A client of the URL above sends the bearer token kept in " +
                             MCPEndpointFile::url().string() + "."));
}

namespace {

// The iPhone simulator the first-device hint starts: of those there are,
// the one used last (the first listed when none has been); how the command
// line names it (its name, or its UDID when another has that name) and its
// name.
std::optional<std::pair<std::string, std::string>> startableIPhone(const SimulatorList& list) {
    // Points into the caller's list, so the result is returned as copies.
    const SimulatorInfo* chosen = nullptr;
    for (const auto& simulator : list.simulators) {
        if (!simulator.isAvailable || !simulator.isPhoneOrPad() || simulator.isIPad()) continue;
        // A simulator never used counts as the oldest possible time. The comparison is strict, so
        // on a tie the one listed first stays, which is also what happens when none has been used.
        if (!chosen || simulator.lastUsedAt.value_or(Clock::WallTime{}) > chosen->lastUsedAt.value_or(Clock::WallTime{}))
            chosen = &simulator;
    }
    if (!chosen) return std::nullopt;
    // Counts over the whole list, including iPads and unavailable simulators, since the name would
    // be ambiguous on the command line there too. Two entries named "iPhone 17" make it 2, and the
    // UDID is given instead.
    const auto named = std::count_if(list.simulators.begin(), list.simulators.end(),
                                     [&](const SimulatorInfo& s) { return s.name == chosen->name; });
    return std::pair(named == 1 ? chosen->name : chosen->udid.text(), chosen->name);
}

}  // namespace

// Waiting for the first listing blocks, so it is done on a background queue and only the check and
// the note return to the main one. Without the wait, a device that is merely not listed yet would
// be reported as missing.
void HeadlessConsole::showFirstDeviceHintOnceListed() {
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    std::weak_ptr<DeviceRegistry> registry = model_->registry();
    DispatchQueue::global().async([weak, registry] {
        if (auto listing = registry.lock()) listing->waitUntilListed(firstListingWaitSeconds);
        MainQueue::post([weak] {
            auto console = weak.lock();
            // Looked at after the wait: a device that turned up meanwhile makes the hint
            // pointless. If the wait ran out, the hint goes by what is listed so far.
            if (!console || console->stopped_ || !console->shownDevices().empty()) return;
            const auto cli = AgentSetup::displayForm(
                {(AgentSetupTexts::bridgeProgram().parent_path() / "tolvane-cli").string()});
            // An iPhone simulator made before (by this hint's command in an
            // earlier run, say) is started again rather than made twice.
            if (const auto existing = startableIPhone(console->model_->registry()->simulatorList())) {
                console->emit(HeadlessEvent::note("No device is running yet: " + cli + " simulators start " +
                                                  AgentSetup::displayForm({existing->first}) + " starts the " +
                                                  existing->second +
                                                  " simulator there is (simulators list shows those there are to "
                                                  "start; agents call start_simulator)."));
                return;
            }
            console->emit(HeadlessEvent::note(
                "No device is running yet: " + cli +
                " simulators start --model \"iPhone 17\" makes an iPhone simulator and starts it (simulators "
                "list shows those there are to start; agents call start_simulator)."));
        });
    });
}

void HeadlessConsole::checkLocks() {
    // A round may take longer than the five seconds between refreshes. The flag keeps rounds from
    // overlapping; it is set and cleared on the main thread only, so it needs no lock.
    if (checkingLocks_) return;
    std::vector<std::string> candidates;
    // Only real devices that have a session are asked.
    for (const auto& device : model_->registry()->devices())
        if (!device.isVirtual() && model_->sessions().count(device.udid.text()))
            candidates.push_back(device.udid.text());
    // With no candidates but some devices still marked as locked, the round has to run all the
    // same: its empty result is what clears those marks.
    if (candidates.empty() && lockedUDIDs_.empty()) return;
    checkingLocks_ = true;
    // The engines answer from the device, which takes time: ask off the
    // main thread, one device after another, reading each session afresh.
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    DispatchQueue::global().async([weak, candidates] {
        std::set<std::string> locked;
        for (const auto& udid : candidates) {
            std::shared_ptr<DeviceEngine> engine;
            // Sessions may only be read on the main thread, hence this short visit for each
            // device. It must be made from another queue, as here; waiting for the main queue on
            // the main thread would never end.
            MainQueue::sync([&] {
                auto console = weak.lock();
                if (!console) return;
                auto found = console->model_->sessions().find(udid);
                if (found == console->model_->sessions().end()) return;
                const auto& status = found->second->status().get();
                // The shared pointer keeps the engine alive for the question below even if its
                // session ends meanwhile. A device not streaming, or whose input isn't ready,
                // isn't asked and counts as unlocked.
                if (status.phase == EngineStatus::Phase::streaming && status.inputReady) engine = found->second->engine;
            });
            // Runs off the main thread because the device may be slow to reply. An engine that
            // can't tell counts as unlocked.
            if (engine && engine->isLocked().value_or(false)) locked.insert(udid);
        }
        MainQueue::post([weak, locked] {
            auto console = weak.lock();
            if (!console) return;
            console->checkingLocks_ = false;
            // The new set replaces the old one whole, which also removes devices that have since
            // been unlocked.
            if (locked != console->lockedUDIDs_) {
                console->lockedUDIDs_ = locked;
                console->showState();
            }
        });
    });
}

// Said twice because whoever opened the app may be at the desktop and not at the terminal it runs
// in; the process id helps to find that terminal's run.
void HeadlessConsole::showOpenedNotice() {
    emit(HeadlessEvent::note("Tolvane was opened while it runs headless in a terminal (pid " +
                             std::to_string(::getpid()) +
                             "): it has no window. Quit it there (Ctrl-C) to use the window."));
    if (notifications_) {
        UserNotification notification;
        notification.identifier = "headless-reopen";
        notification.title = "Tolvane is running headless";
        notification.body = "It was started from a terminal, without its window. Quit it there to use the window.";
        notifications_->add(std::move(notification));
    }
}

void HeadlessConsole::startInput(int terminal) {
    // Without a terminal the flag below stays false, and canAsk() then depends on notifications
    // alone.
    if (terminal < 0) return;
    {
        // Set before the reader exists, so that a request announced from here on mentions typing.
        // The lock is needed because tool calls read the flag on their own threads.
        std::lock_guard lock(askers_->mutex);
        askers_->terminal = true;
    }
    std::weak_ptr<HeadlessConsole> weak = weak_from_this();
    input_ = std::make_unique<HeadlessTerminalInput>(terminal, [weak](const std::string& command) {
        // The reader's callback only forwards the command: handling it touches state that belongs
        // to the main thread.
        MainQueue::post([weak, command] {
            if (auto console = weak.lock(); console && !console->stopped_) console->handleCommand(command);
        });
    });
}

std::size_t HeadlessConsole::handoffNumber(const Uuid& id) {
    // Gives an id the same number each time it is asked for. With the counter at 3, a new id gets
    // 3 and the counter moves to 4; asking for that id again finds its entry, returns 3 and leaves
    // the counter alone.
    const auto [entry, added] = handoffNumbers_.try_emplace(id, nextHandoffNumber_);
    if (added) ++nextHandoffNumber_;
    return entry->second;
}

void HeadlessConsole::finishHandoff(const std::string& named) {
    auto handoff = model_->handoff();
    const auto& pending = handoff->pending();
    if (pending.empty()) return emit(HeadlessEvent::note("No device is waiting for you."));
    // Built in the order of pending, so a position in one is the same request in the other. That
    // is what lets chosen() answer with positions.
    std::vector<ConsoleCommandReader::Waiting> waiting;
    for (const auto& request : pending)
        waiting.push_back({handoffNumber(request.id), request.deviceName, request.deviceUDID, request.reason});
    const auto chosen = ConsoleCommandReader::chosen(waiting, named);
    // Only a single match is acted on. None or several lead to the question which one is meant,
    // and nothing is resolved, since a wrong guess would tell an agent that a step was done when
    // it wasn't.
    if (chosen.size() == 1) {
        // The id is copied because resolve() may change the list that pending refers to. The note
        // goes out first, so it stands before the line that onFinish writes.
        const auto id = pending[chosen.front()].id;
        emit(HeadlessEvent::note(ConsoleCommandReader::finishedNote(waiting[chosen.front()])));
        return handoff->resolve(id);
    }
    emit(HeadlessEvent::note(ConsoleCommandReader::whichNote(waiting, chosen, named)));
}

void HeadlessConsole::handleCommand(const std::string& typed) {
    using Kind = ConsoleCommandReader::Kind;
    const auto command = ConsoleCommandReader::read(typed);
    // Typed answers name no request; they go to the one that has waited longest. A false result
    // means none was waiting.
    auto answerOldest = [&](bool allow, bool always) {
        if (!model_->approvals()->answerOldest(allow, always))
            emit(HeadlessEvent::note("Nothing is waiting for an answer."));
    };
    switch (command.kind) {
        case Kind::nothing: return;
        case Kind::allow: return answerOldest(true, false);
        case Kind::alwaysAllow: return answerOldest(true, true);
        case Kind::deny: return answerOldest(false, false);
        case Kind::done: return finishHandoff(command.argument);
        case Kind::status: return emit(HeadlessEvent::note(statusReport()));
        case Kind::addBack: return addBack(command.argument);
        // A quit that was asked for ends with status 0, unlike the failed server in
        // showServerState().
        case Kind::quit: return quit_(0);
        case Kind::help: return emit(HeadlessEvent::note(ConsoleCommandReader::helpNote()));
        case Kind::unknown: return emit(HeadlessEvent::note(ConsoleCommandReader::unknownNote(typed)));
    }
}

void HeadlessConsole::addBack(const std::string& device) {
    // Without a name: which devices there are to add back.
    if (device.empty()) {
        emit(HeadlessEvent::note(text::escapedForDisplay(
            model_->removal().offTheListSentence("Type add-back and a name or UDID to put one back."))));
        return;
    }
    // A name that fits no device, or another refusal by the service, arrives as a TolvaneError and
    // becomes a note, so a typing mistake doesn't end the run. Other exceptions pass through.
    try {
        const auto added = model_->removal().addBack(device);
        emit(HeadlessEvent::note(text::escapedForDisplay(DeviceRemovalService::addedBackSentence(added.name))));
    } catch (const TolvaneError& error) {
        emit(HeadlessEvent::note(text::escapedForDisplay(error.message())));
    }
}

// Builds one text of several lines, sent as a single note. It reads the same sources as
// showState() but leaves the record of what was shown alone, so asking for the status doesn't
// swallow a later change line.
std::string HeadlessConsole::statusReport() const {
    std::vector<std::string> lines;
    if (model_->mcp().mcpServer())
        lines.push_back("MCP server: " + model_->mcp().mcpURL());
    else
        lines.push_back("MCP server: " +
                        text::escapedForDisplay(model_->mcp().mcpError().get().value_or("starting")));
    const auto devices = shownDevices();
    if (devices.empty()) {
        lines.emplace_back("No device connected.");
    } else {
        lines.emplace_back("Devices:");
        for (const auto& device : devices) {
            const auto line = deviceLine(device, lockedUDIDs_.count(device.udid.text()) > 0);
            lines.push_back(text::escapedForDisplay("  " + line.name + " \u00B7 " + line.detail + " \u2014 " +
                                                    line.stateText));
        }
    }
    if (const auto removed = model_->removal().offTheList(); !removed.empty()) {
        std::string names;
        for (const auto& entry : removed) names += (names.empty() ? "" : ", ") + entry.name;
        lines.push_back(text::escapedForDisplay("Off the list (add-back <device>): " + names));
    }
    // Here and below a count of zero makes the condition false, so the line is left out rather
    // than saying 0.
    if (const auto waiting = model_->approvals()->pending().get().size())
        lines.push_back("Waiting for your answer: " + std::to_string(waiting) + " (y, a or n)");
    if (const auto waiting = model_->handoff()->pending().size())
        lines.push_back("Waiting for you on a device: " + std::to_string(waiting) + " (done)");
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    return joined;
}

}  // namespace tolvane
