/*
 * Runs the app without a window from launch to exit. Launch opens the log, builds the model and
 * the console, then starts the server, the updater and the model. Signals, the end of the parent
 * process and console commands all lead to the same quit, which posts the termination to the main
 * queue; that shuts the model down and finally ends the process with the stored status. If an
 * update is being installed, a relaunch record is saved on the way out. The object must be owned
 * by a shared_ptr, because its callbacks hold it weakly.
 */
#include "headless/HeadlessAppDelegate.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "appmodel/SharedMembers.h"
#include "headless/ConsoleWriter.h"
#include "diagnostics/Diagnostics.h"
#include "headless/CrashReports.h"
#include "analytics/Analytics.h"
#include "headless/HeadlessConsole.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "foundation/MainQueue.h"
#include "platform/Shell.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessRelaunch.h"
#include "headless/HeadlessSpawn.h"
#include "headless/HeadlessTerminal.h"
#include "logging/LaunchReport.h"
#include "logging/Log.h"
#include "logging/MacEventsLog.h"
#include "platform/BuildInfo.h"
#include "platform/ProcessList.h"
#include "platform/UserNotifications.h"
#include "registry/DeviceRegistry.h"
#include "updates/UpdateTiming.h"
#include "updates/Updater.h"
#include "headless/UpdaterHooks.h"
#include "foundation/ThreadStart.h"

extern char** environ;

namespace tolvane {

namespace {

// A process id in the environment.
std::optional<std::int32_t> delegatePid(const std::map<std::string, std::string>& environment, std::string_view key) {
    auto found = environment.find(std::string(key));
    if (found == environment.end()) return std::nullopt;
    return HeadlessSpawn::processID(found->second);
}

// Splits at the first "=", so "A=b=c" gives A the value "b=c". Entries without one are skipped,
// and of a repeated name the first value stays.
std::map<std::string, std::string> delegateEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

constexpr const char* delegateBundleID = "com.vantorel.tolvane";

// The note in place of console lines nobody read in time.
std::string consoleGapText(std::int64_t dropped) {
    return "\u2026 " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
           " of this run's output left out here: nothing read the output in time.";
}

}  // namespace

// Fills in whichever services the caller left out; those given are used as they are. The default
// writer is shared by the output and exit functions, so the exit can still drain lines that output
// queued. With an output from the caller there is no writer, and the default exit just flushes the
// log.
HeadlessAppDelegate::HeadlessAppDelegate(HeadlessOptions options, std::vector<std::string> arguments,
                                         Services services)
    : options_(std::move(options)), arguments_(std::move(arguments)), services_(std::move(services)) {
    if (!services_.defaults) services_.defaults = UserDefaults::standard();
    if (!services_.clock) services_.clock = Clock::shared();
    if (!services_.analytics) services_.analytics = Analytics::shared();
    std::shared_ptr<ConsoleWriter> writer;
    if (!services_.output) {
        // Nobody reading standard output (a script that stopped after the
        // ready line, a terminal held with Ctrl+S) holds up no call and no
        // quit: the lines queue, and what finds no room is counted and told.
        const bool json = options_.json;
        writer = std::make_shared<ConsoleWriter>(1, [json](std::int64_t dropped) {
            return HeadlessEvent::note(consoleGapText(dropped)).line(json) + "\n";
        });
        services_.output = [writer](const std::string& line) { writer->write(line + "\n"); };
    }
    if (!services_.exit)
        services_.exit = [writer](int status) {
            // The last lines get out to a reader that reads; one that doesn't
            // keeps the run only a moment, and the log tells what it missed.
            if (writer) writer->finish(std::chrono::milliseconds(250), std::chrono::seconds(1));
            Log::flush();
            ::_exit(status);
        };
    if (services_.environment.empty()) services_.environment = delegateEnvironment();
}

HeadlessAppDelegate::~HeadlessAppDelegate() {
    // The byte wakes the parent watch out of its endless poll. The thread is joined before the
    // pipe is closed, since otherwise it could be polling a descriptor that is already closed or
    // reused.
    if (parentStop_[1] >= 0) writeText("x", parentStop_[1]);
    if (parentWatch_.joinable()) parentWatch_.join();
    for (int end : parentStop_)
        if (end >= 0) ::close(end);
    if (console_) console_->stop();
}

// The order matters: the log file opens before the steps that write to it, and the crash hooks and
// the tools allowed for this run are set before the server starts, so the first call already finds
// them in place.
void HeadlessAppDelegate::didFinishLaunching(int terminal) {
    // The log file of this launch, marked as a run without a window.
    auto header = LaunchReport::header(BuildInfo::current(), services_.clock->now());
    header.emplace_back("Mode: headless");
    Log::startFile(Log::defaultDirectory(), header);
    // The computer's sleep, wake, network and temperature, told in this log.
    MacEventsLog::shared()->start();
    applyCrashReportChoice(*services_.defaults);
    // Only a build that names the web service sends usage events.
    if (auto configuration = Analytics::Configuration::bundled()) services_.analytics->start(*configuration, true);

    AppModel::Services services;
    services.defaults = services_.defaults;
    services.clock = services_.clock;
    services.registry = DeviceRegistry::create(DeviceRegistry::Sources::all(services_.defaults));
    services.handoff = std::make_shared<HandoffCenter>(services_.notifications);
    model_ = std::make_shared<AppModel>(true, std::move(services));
    model_->reportUsage(services_.analytics);

    connectCrashReports(model_->sharesCrashReports, model_->setSharesCrashReports, services_.defaults);
    model_->writeDiagnostics = Diagnostics::writer(model_);

    model_->approvals()->setAllowedThisRun(HeadlessOptions::allowedKeys(options_.allowedTools));

    // The console belongs to this object, so a strong reference in its quit callback would be a
    // cycle that keeps both alive.
    std::weak_ptr<HeadlessAppDelegate> weak = weak_from_this();
    console_ = std::make_shared<HeadlessConsole>(
        model_, options_, services_.output,
        [weak](std::int32_t status) {
            if (auto delegate = weak.lock()) delegate->quit(status);
        },
        services_.notifications);
    console_->start(terminal);

    model_->startCLIServer();
    wireUpdater();
    model_->start();
    // The first state right away rather than at the next refresh.
    console_->showState();

    std::string started = "headless: started";
    if (options_.port) started += " on port " + std::to_string(*options_.port);
    if (!options_.allowedTools.empty())
        started += ", " + std::to_string(options_.allowedTools.size()) + " risky tools allowed for this run";
    Log::info(started);
}

void HeadlessAppDelegate::wireUpdater() {
    // The update controller of this run: found and installing updates are
    // told at the console; the model says when the app is busy.
    updater_ = Updater::create(services_.analytics, Updater::Services{nullptr, services_.defaults, services_.clock, {}});
    connectUpdater(updater_, shareService(model_, &AppModel::updates),
                   shareHook(std::weak_ptr<AppModel>(model_), &AppModel::openURL));
    // Weak for the same reason: the updater is held here and holds these callbacks.
    std::weak_ptr<HeadlessAppDelegate> weak = weak_from_this();
    updater_->onUpdateFound = [weak](const std::string& version, HeadlessEvent::UpdateState state) {
        if (auto delegate = weak.lock()) delegate->updateFound(version, state);
    };
    updater_->willInstall = [weak](const std::string& version) {
        if (auto delegate = weak.lock()) delegate->willInstall(version);
    };
}

// sigwait needs the three signals to be blocked already, in every thread; otherwise one could be
// delivered the ordinary way and end the process without a shutdown.
void HeadlessAppDelegate::watchSignals() {
    std::weak_ptr<HeadlessAppDelegate> weak = weak_from_this();
    // The thread lives as long as the process: the run ends through exit.
    startDetachedThreadSoon([weak] {
        sigset_t watched;
        sigemptyset(&watched);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal);
        while (true) {
            int received = 0;
            if (sigwait(&watched, &received) != 0) continue;
            // The strong reference lasts for one turn of the loop, so waiting for a signal doesn't
            // keep the object alive.
            auto delegate = weak.lock();
            if (!delegate) return;
            // quit sets this flag too, so after a typed quit even the first Ctrl-C lands in the
            // branch below and ends the run at once with 130, that is 128 plus SIGINT's 2. A
            // repeated SIGTERM or SIGHUP changes nothing.
            if (!delegate->quitAsked_.exchange(true)) {
                MainQueue::post([weak] {
                    if (auto d = weak.lock()) d->quit(0);
                });
            } else if (received == SIGINT) {
                // A second Ctrl-C does not wait for the shutdown.
                delegate->services_.exit(130);
            }
        }
    });
}

void HeadlessAppDelegate::watchParent() {
    const auto parent = delegatePid(services_.environment, HeadlessSpawn::parentKey);
    if (!parent || *parent <= 0) return;
    std::weak_ptr<HeadlessAppDelegate> weak = weak_from_this();
    auto quitSoon = [weak] {
        MainQueue::post([weak] {
            if (auto delegate = weak.lock()) delegate->quit(0);
        });
    };
    // A pidfd stays tied to this one process even if its number is used again later, and it
    // becomes readable when the process ends.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*parent), 0));
    if (pidfd < 0) {
        // ESRCH means the parent ended before the watch could begin, so the run quits now. With
        // other errors, such as a kernel without pidfds, the run goes on unwatched.
        if (errno == ESRCH) quit(0);
        return;
    }
    if (::pipe2(parentStop_, O_CLOEXEC) != 0) {
        ::close(pidfd);
        return;
    }
    const int stop = parentStop_[0];
    // The thread gets the descriptors by value and reaches the object just through the weak
    // pointer in quitSoon, so it never touches a member.
    parentWatch_ = OwnThread([pidfd, stop, quitSoon] {
        pollfd watched[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
        // A signal can interrupt poll; that is no event, so the wait begins again.
        while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
        }
        // A byte in the stop pipe means the object is being destroyed, and then no quit is posted
        // even if the parent ended at the same moment. If poll failed, both fields are still 0 and
        // nothing is posted either.
        const bool parentEnded = watched[0].revents != 0 && watched[1].revents == 0;
        ::close(pidfd);
        if (parentEnded) quitSoon();
    });
}

// May be called again while a quit is under way. In an ordinary quit a 0 never replaces an earlier
// failure: quit(2) followed by quit(0) ends with 2. During a quit to install, the new status is
// taken even when it is 0, so that the update's exit code doesn't remain.
void HeadlessAppDelegate::quit(std::int32_t status) {
    if (quittingForUpdate_) {
        // A quit asked for during a quit to install cancels the restart.
        quittingForUpdate_ = false;
        stayQuitRecord().save(*services_.defaults);
        exitStatus_ = status;
    } else if (status != 0) {
        exitStatus_ = status;
    }
    // Stands below the update branch on purpose: terminating_ is already set during a quit to
    // install, and returning earlier would leave the restart in place.
    if (terminating_) return;
    quitAsked_ = true;
    if (console_) console_->quitting();
    std::weak_ptr<HeadlessAppDelegate> weak = weak_from_this();
    // Posted rather than called, so the caller, which may be a console callback, returns before
    // the shutdown begins.
    MainQueue::post([weak] {
        if (auto delegate = weak.lock()) delegate->terminate();
    });
}

void HeadlessAppDelegate::terminate() {
    // A quit before launch has built the model has nothing to shut down.
    if (!model_) {
        willTerminate();
        return;
    }
    if (terminating_) return;
    terminating_ = true;
    // An announced install counts for under 60 seconds: a quit after 59 still belongs to it, one
    // after 60 is an ordinary quit and saves no record. Within that time a record is saved either
    // way, to start again or to stay quit.
    if (pendingUpdate_ && services_.clock->now() - pendingUpdate_->second < std::chrono::seconds(60)) {
        if (isUpdateInstallerQuit()) {
            quitToInstall(pendingUpdate_->first);
        } else {
            stayQuitRecord().save(*services_.defaults);
            Log::info("headless: quit while " + pendingUpdate_->first + " installs; the new version stays quit");
        }
    }
    std::weak_ptr<HeadlessAppDelegate> weak = weak_from_this();
    model_->shutDown([weak] {
        if (auto delegate = weak.lock()) delegate->willTerminate();
    });
}

// The last step, reached when the model has shut down. The quit event has to go out before the
// console stops, and the exit comes last because the default one ends the process on the spot.
void HeadlessAppDelegate::willTerminate() {
    services_.analytics->saveForNextLaunch();
    if (model_)
        for (const auto& [udid, session] : model_->sessions()) session->stop();
    if (console_) {
        console_->emit(HeadlessEvent::quit());
        console_->stop();
    }
    // A build or tool still running would go on without anyone to see it.
    Shell::stopEveryChild();
    // The status is read only now, so a quit that arrived during the shutdown still counts.
    services_.exit(exitStatus_);
}

// No arguments, no waiting process and no start by itself: a record that asks for no restart,
// stamped with the present time.
HeadlessRelaunch HeadlessAppDelegate::stayQuitRecord() const {
    return HeadlessRelaunch({}, std::nullopt, std::nullopt, false, services_.clock->now());
}

void HeadlessAppDelegate::updateFound(const std::string& version, HeadlessEvent::UpdateState state) {
    // Just the latest pair of version and state is remembered. The same pair twice in a row is
    // told once, while a new state of the same version is told again.
    const std::string key = version + " " + std::string(rawValue(state));
    if (key == lastUpdateKey_) return;
    lastUpdateKey_ = key;
    if (console_) console_->emit(HeadlessEvent::updateAvailable(version, state));
}

void HeadlessAppDelegate::willInstall(const std::string& version) {
    // This time starts the 60 seconds that terminate allows.
    pendingUpdate_ = std::make_pair(version, services_.clock->now());
    const bool restarts = delegatePid(services_.environment, HeadlessSpawn::parentKey).has_value() ||
                          HeadlessRelaunch::launchedByLaunchServices(services_.environment, delegateBundleID);
    if (console_) console_->emit(HeadlessEvent::updating(version, restarts));
}

// Saves how the new version is to start again. With a parent process, that one is recorded along
// with its start, as a process number alone can be reused. Without one, the record says whether
// the app starts by itself. The arguments go along so that the next run can have the same ones.
void HeadlessAppDelegate::quitToInstall(const std::string& version) {
    quittingForUpdate_ = true;
    const auto waiter = delegatePid(services_.environment, HeadlessSpawn::parentKey);
    std::optional<ProcessStart> waiterStart;
    bool runsItself = false;
    if (waiter)
        waiterStart = ProcessList::machine().start(*waiter);
    else
        runsItself = HeadlessRelaunch::launchedByLaunchServices(services_.environment, delegateBundleID);
    HeadlessRelaunch(arguments_, waiter, waiterStart, runsItself, services_.clock->now()).save(*services_.defaults);
    // The special status speaks to whatever started this run; when the app starts by itself, the
    // status stays as it was.
    if (!runsItself) exitStatus_ = HeadlessSpawn::updateExit;
    Log::info("headless: quitting to install " + version + "; " +
              (waiter       ? "the process in the terminal starts it again"
               : runsItself ? "it starts headless again by itself"
                            : "whatever started Tolvane starts it again (exit 75)"));
}

void HeadlessAppDelegate::reopened() {
    // Before launch has created the console there is nowhere to show the notice, and the call does
    // nothing.
    if (console_) console_->showOpenedNotice();
}

}  // namespace tolvane
