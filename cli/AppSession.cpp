#include "cli/AppSession.h"

#include <signal.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"

namespace tolvane {

const std::set<std::string>& AppSession::approvalTools() {
    static const std::set<std::string> tools{"install_app",     "uninstall_app",          "build_and_run",
                                             "open_url",        "download_app_container", "get_clipboard",
                                             "set_clipboard",   "save_screenshot",        "unpair_device"};
    return tools;
}

AppSession AppSession::connect(const std::string& purpose, std::optional<bool> launch, bool headless) {
    const TargetApp target = TargetApp::resolve();
    CLIExchange exchange(target.bundleID, CLIChannel::directory());
    if (const auto running = target.runningApp())
        return AppSession{exchange, (running->bundle ? *running->bundle : target.url).string(), false, running->pid};

    const auto copies = target.runningCopies();
    if (!copies.empty()) {
        const auto& copy = copies.front();
        const std::string where = copy.bundle ? copy.bundle->string() : "pid " + std::to_string(copy.pid);
        throw CLIFailure("Another copy of Tolvane is running (" + where + "). Quit it, or use the tolvane-cli inside it.",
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

    printNote(headless ? "Opening Tolvane headless (no window)…" : "Opening Tolvane…");
    const std::int32_t pid = target.open(headless);
    // Nothing is asked yet: the first request gets the longer claim time-out.
    return AppSession{exchange, target.url.string(), true, pid};
}

CLIResponse AppSession::send(CLIRequest request, const std::optional<std::string>& note, double timeout) const {
    request.app = appPath;
    std::function<bool()> alive;
    if (pid) alive = [pid = *pid] { return isAlive(pid); };
    std::function<void()> waiting;
    if (note) waiting = [text = *note] { printNote(text); };
    try {
        return exchange.send(request, justLaunched ? launchedClaimTimeout : claimTimeout, timeout, alive, waitingAfter,
                             waiting);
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
        }
        throw;
    }
}

CLIToolResult AppSession::callTool(const std::string& tool, const nlohmann::json& arguments, double timeout) const {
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

    std::optional<std::string> note;
    double answerTime = timeout;
    if (approvalTools().contains(tool)) {
        note = approvalNote;
        answerTime += approvalExtraTime;
    }
    const CLIResponse response = send(std::move(request), note, answerTime);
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
