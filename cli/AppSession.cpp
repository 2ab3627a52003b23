#include "cli/AppSession.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "headless/DetachedProcess.h"
#include "headless/HeadlessOptions.h"
#include "toolfacts/ToolFacts.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

// Where the signal handler notes an interruption: the write end of a pipe.
std::atomic<int> sessionInterruptPipe{-1};

extern "C" void noteSessionInterrupt(int signal) {
    const int pipe = sessionInterruptPipe.load();
    if (pipe < 0) return;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(pipe, &byte, 1);
}

// Runs a wait for the app in a task of its own that Control-C (SIGINT),
// SIGTERM or SIGHUP cancel, so the exchange deletes its request and
// response files (a request left behind could still be run by an app
// that starts later); then the process ends by that signal, as it would
// have without the wait.
CLIResponse interruptibly(const std::function<CLIResponse()>& wait) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return wait();
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    // One wait at a time holds the signals; another one meanwhile simply waits.
    int none = -1;
    if (!sessionInterruptPipe.compare_exchange_strong(none, ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return wait();
    }
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous[3] {};
    struct sigaction action {};
    action.sa_handler = noteSessionInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(signals[i], &action, &previous[i]);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (previous[i].sa_handler == SIG_IGN) ::sigaction(signals[i], &previous[i], nullptr);
    }

    auto call = Task<CLIResponse>::spawn(wait, "tolvane.cli-wait");
    std::atomic<int> caught{0};
    OwnThread watcher([&] {
        unsigned char byte = 0;
        while (true) {
            const auto count = ::read(ends[0], &byte, 1);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0 || byte == 0) return;  // the call is over
            if (caught == 0) caught = byte;
            call.cancel();
        }
    });
    call.wait();
    const unsigned char done = 0;
    while (::write(ends[1], &done, 1) < 0 && errno == EINTR) {
    }
    watcher.join();

    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &previous[i], nullptr);
    sessionInterruptPipe = -1;
    ::close(ends[0]);
    ::close(ends[1]);
    if (const int signal = caught.load()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    return call.value();
}

}  // namespace

const std::set<std::string, std::less<>>& AppSession::approvalTools() {
    static const auto tools = [] {
        const auto asking = ToolFacts::askingTools();
        return std::set<std::string, std::less<>>(asking.begin(), asking.end());
    }();
    return tools;
}

AppSession AppSession::connect(const std::string& purpose, std::optional<bool> launch, bool headless) {
    const TargetApp target = TargetApp::resolve();
    CLIExchange exchange(target.bundleID, CLIChannel::directory());
    if (const auto running = target.runningApp()) {
        // A copy that watches another folder would never claim the request.
        if (auto elsewhere = TargetApp::exchangeMismatch(running->pid))
            throw CLIFailure(*elsewhere, CLIExit::unavailable, "no_answer");
        return AppSession{exchange, (running->bundle ? *running->bundle : target.url).string(), false, running->pid};
    }

    const auto copies = target.runningCopies();
    if (!copies.empty()) {
        const auto& copy = copies.front();
        const std::string where = copy.bundle ? copy.bundle->string() : "pid " + std::to_string(copy.pid);
        throw CLIFailure("Another copy of Tolvane is running (" + where +
                             "). Quit it (tolvane-cli app quit), or use the tolvane-cli inside it.",
                         CLIExit::unavailable, "not_running");
    }

    if (!launch) {
        if (!CLIConsole::inputIsTerminal())
            throw CLIFailure("Tolvane isn't running. Open it first, or add --launch to open it.", CLIExit::unavailable,
                             "not_running");
        const auto answer = ask("Tolvane isn't running. Open it to " + purpose + "? [Y/n] ");
        const auto word = answer ? text::lowercased(*answer) : std::string("no");
        if (!(word.empty() || word == "y" || word == "yes"))
            throw CLIFailure("Tolvane wasn't opened.", CLIExit::unavailable, "not_running");
    } else if (!*launch) {
        throw CLIFailure("Tolvane isn't running. Open it, then try again.", CLIExit::unavailable, "not_running");
    }

    // Without a display the app's window could not open: it runs headless.
    const bool opensHeadless = headless || !HeadlessLaunch::windowsCanOpen();
    printNote(opensHeadless ? "Opening Tolvane headless (no window)…" : "Opening Tolvane…");
    const std::int32_t pid = target.open(opensHeadless);
    // Nothing is asked yet: the first request gets the longer claim time-out.
    return AppSession{exchange, target.url.string(), true, pid};
}

CLIResponse AppSession::send(CLIRequest request, const std::optional<std::string>& note, double timeout) const {
    request.app = appPath;
    std::function<bool()> alive;
    // The copy this session opened is our child: its end is known once reaped.
    if (pid) alive = [pid = *pid, launched = justLaunched] { return !(launched && detachedEnd(pid)) && isAlive(pid); };
    std::function<void()> waiting;
    if (note) waiting = [text = *note] { printNote(text); };
    try {
        return interruptibly([&] {
            return exchange.send(request, justLaunched ? launchedClaimTimeout : claimTimeout, timeout, alive,
                                 waitingAfter, waiting);
        });
    } catch (const CLIExchangeError& error) {
        switch (error.kind()) {
            case CLIExchangeError::Kind::notAnswering:
                if (justLaunched)
                    throw CLIFailure("Tolvane didn't start in time. Check that it opened, then try again.",
                                     CLIExit::unavailable, "no_answer");
                throw CLIFailure(
                    "Tolvane is running but didn't answer. If it was just updated, quit it and open it again: older "
                    "versions have no command line.",
                    CLIExit::unavailable, "no_answer");
            case CLIExchangeError::Kind::timedOut:
                throw CLIFailure("Tolvane didn't answer in time.", CLIExit::failed, "timed_out");
            case CLIExchangeError::Kind::appQuit:
                throw CLIFailure("Tolvane quit before it answered.", CLIExit::unavailable, "not_running");
            case CLIExchangeError::Kind::appGone:
                if (justLaunched) {
                    // Its reaper may still be writing down how it ended.
                    const auto end = pid ? detachedEnd(*pid, std::chrono::seconds(2)) : std::nullopt;
                    throw CLIFailure("Tolvane quit as it opened" + (end ? endedHow(*end) : std::string()) +
                                         ". Run tolvane-cli headless to see what it says.",
                                     CLIExit::unavailable, "not_running");
                }
                throw CLIFailure("Tolvane isn't running. Open it, then try again.", CLIExit::unavailable, "not_running");
        }
        throw;
    }
}

CLIToolResult AppSession::callTool(const std::string& tool, const nlohmann::json& arguments, double timeout,
                                   const std::vector<std::string>& secrets) const {
    std::string serialised;
    try {
        if (!arguments.is_object()) throw std::invalid_argument("not an object");
        JsonStyle compact;
        compact.escapeSlashes = false;
        compact.wholeDoublesWithFraction = false;
        serialised = writeJson(arguments, compact);
    } catch (const std::exception&) {
        throw CLIFailure("Those arguments can't be sent to Tolvane.", CLIExit::usage, "invalid_arguments");
    }
    CLIRequest request(CLIRequest::Command::tool, std::nullopt, tool, serialised, std::nullopt, Uuid::random().string());
    if (!secrets.empty()) request.secrets = secrets;

    std::optional<std::string> note;
    double answerTime = timeout;
    if (approvalTools().contains(tool)) {
        note = approvalNote;
        answerTime += approvalExtraTime;
    }
    return answeredResult(send(std::move(request), note, answerTime));
}

CLIToolResult AppSession::addBack(const std::string& device, double timeout) const {
    CLIRequest request(CLIRequest::Command::addBack, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       Uuid::random().string());
    request.device = device;
    return answeredResult(send(std::move(request), std::nullopt, timeout));
}

CLIToolResult AppSession::answeredResult(const CLIResponse& response) {
    if (!response.result) {
        const std::string message = response.error.value_or("Tolvane couldn't run it. Update Tolvane.");
        throw CLIFailure(message, CLIExit::failed);
    }
    const CLIToolResult& result = *response.result;
    if (result.isError) {
        std::string message = result.text;
        if (message.starts_with("Error: ")) message.erase(0, 7);
        CLIFailure failure(message, CLIExit::failed);
        failure.toolCode = result.errorCode;
        failure.inputSent = result.inputSent;
        throw failure;
    }
    return result;
}

bool AppSession::isAlive(std::int32_t pid) {
    // 0 and below would ask about whole process groups.
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace tolvane
