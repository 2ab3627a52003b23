#include "cli/AppCommand.h"

#include <signal.h>

#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/AppSession.h"
#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/LaunchOptions.h"
#include "cli/TargetApp.h"
#include "platform/ApplicationActivation.h"

namespace tolvane {

namespace {

// The app's first answer may take a while after it was just opened.
constexpr double openAnswerTimeout = 30;

const RegisterCommand appCommandRegistration{[] {
    CommandType group{{"app", "Open or quit Tolvane.", "", std::nullopt, {}}, nullptr, {}, std::nullopt};
    group.subcommands = {
        CommandType{{"open", "Open Tolvane (in the background) and wait until it answers.", "", std::nullopt, {}},
                    [] { return std::make_unique<AppCommand::Open>(); }, {}, std::nullopt},
        CommandType{{"quit", "Quit Tolvane the way Ctrl+Q does (recordings are saved, mirrors stop).", "", std::nullopt, {}},
                    [] { return std::make_unique<AppCommand::Quit>(); }, {}, std::nullopt},
    };
    return group;
}};

}  // namespace

void AppCommand::Open::declare(CommandArguments& arguments) {
    arguments.flag("--foreground", "Bring its window to the front.", foreground);
    arguments.flag("--headless",
                   "Open it headless: no window (also TOLVANE_HEADLESS=1). To see its "
                   "output, run tolvane-cli headless instead.",
                   headless);
    output.declare(arguments);
}

void AppCommand::Open::validate() {
    if (foreground && headless)
        throw ValidationError("--foreground and --headless don't go together: headless has no window.");
}

void AppCommand::Open::run() {
    runReporting(output.json, [&] {
        const bool headlessWanted = LaunchOptions{std::nullopt, headless}.headlessRequested();
        const auto session = AppSession::connect("", true, headlessWanted);
        const auto answer = session.send(pingRequest(), std::nullopt, openAnswerTimeout);
        const std::int32_t pid = answer.app ? answer.app->pid : session.pid.value_or(0);
        // A copy without windows has nothing to bring forward.
        if (foreground) activateApplication(pid);
        const bool headlessShown = answer.app && answer.app->headless == true;
        if (headlessWanted && !session.justLaunched && !headlessShown)
            printNote("Tolvane was already running with its window: quit it (tolvane-cli app quit) to open it headless.");
        if (output.json)
            CLIConsole::out() << jsonText({{"running", true},
                                           {"pid", pid},
                                           {"version", answer.app ? answer.app->version : "?"},
                                           {"headless", headlessShown}})
                              << '\n';
        else
            CLIConsole::out() << appOpenText(answer.app ? answer.app->version : "", headlessShown, pid) << '\n';
    });
}

void AppCommand::Quit::declare(CommandArguments& arguments) { output.declare(arguments); }

void AppCommand::Quit::run() {
    runReporting(output.json, [&] {
        const auto target = TargetApp::resolve();
        // A copy of another install that holds this folder's lock keeps this
        // one from starting: it is the one to quit (the app's own refusal
        // sends the user here).
        const auto copy = target.copyOnThisFolder();
        const auto running = copy ? std::optional(copy->first) : std::nullopt;
        const bool another = copy && copy->second;
        if (running) {
            // The polite request: the app winds down as its own Quit does.
            ::kill(running->pid, SIGTERM);
            if (!waitUntilGone(running->pid))
                throw CLIFailure("Tolvane didn't quit within 15 seconds.", CLIExit::failed, "timed_out");
        }
        if (output.json)
            CLIConsole::out() << jsonText({{"running", false}}) << '\n';
        else
            CLIConsole::out() << (!running ? std::string("Tolvane isn't running.")
                                  : another
                                      ? "Tolvane quit (the copy in " +
                                            (running->bundle ? running->bundle->string() : std::string("?")) +
                                            ", pid " + std::to_string(running->pid) + ")."
                                      : std::string("Tolvane quit."))
                              << '\n';
    });
}

std::string appOpenText(const std::string& version, bool headless, std::int32_t pid) {
    return "Tolvane " + version + " is running" + (headless ? " headless (no window)" : "") + " (pid " +
           std::to_string(pid) + ").";
}

bool processExists(std::int32_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool waitUntilGone(std::int32_t pid, int checks, std::chrono::milliseconds interval) {
    for (int check = 0; check < checks && processExists(pid); ++check) std::this_thread::sleep_for(interval);
    return !processExists(pid);
}

}  // namespace tolvane
