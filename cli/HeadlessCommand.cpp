/*
 * Turns the headless command's options into the app's command line and hands this terminal over to
 * the app. The declared options fill the fields that validate checks and appArguments reads. run
 * finds the target's program, builds the argument list and the environment, and starts the app as
 * a child. A nonzero status from the app becomes this command's own exit code. When no child can
 * be started, the process replaces itself with the app, using the same argument list.
 */
#include "cli/HeadlessCommand.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "headless/HeadlessSpawn.h"
#include "platform/Shell.h"

namespace tolvane {

const char* const Headless::discussion =
    "For a computer nobody looks at (CI, over SSH) or an agent that works without Tolvane's window. Agents use it "
    "through tolvane as usual, and tolvane-cli's commands work. It writes what happens here: devices, agents' "
    "calls, approvals and requests for you. Type y (allow), a (always allow) or n (deny) to answer an approval, "
    "done once you've finished on the device, status, or quit. They also come as notifications.\n"
    "\n"
    "In the background (a script, an agent): tolvane-cli headless --json > tolvane.log &\n"
    "\n"
    "Without this terminal: tolvane-cli app open --headless. Stop it: tolvane-cli app quit.";

void Headless::declare(CommandArguments& arguments) {
    arguments.option("--port", "port", "The MCP server's port for this run (default: the saved mcpPort, else 47823).", port);
    arguments.option("--allow", "allow",
                     "Risky tools that run without asking during this run, comma-separated, or all (install_app, "
                     "build_and_run, open_url…). Unpairing a device asks all the same.",
                     allow);
    arguments.flag("--json", "One JSON object per line, for scripts and agents.", json);
    arguments.flag("-v,--verbose", "Also print Tolvane's log.", verbose);
}

void Headless::validate() {
    // A run without --port passes, and so do both ends of the range, 1024 and 65535.
    if (port && (*port < 1024 || *port > 65535)) throw ValidationError(portRange);
}

std::vector<std::string> Headless::appArguments() const {
    // Each value is an argument of its own, so nothing needs quoting: port 5000 with json set
    // gives --headless --port 5000 --json.
    std::vector<std::string> arguments{"--headless"};
    if (port) {
        arguments.emplace_back("--port");
        arguments.push_back(std::to_string(*port));
    }
    if (allow) {
        arguments.emplace_back("--allow");
        arguments.push_back(*allow);
    }
    if (json) arguments.emplace_back("--json");
    if (verbose) arguments.emplace_back("--verbose");
    return arguments;
}

std::map<std::string, std::string> Headless::appEnvironment(std::map<std::string, std::string> environment,
                                                            std::int32_t pid) {
    // Replaces an inherited value, so a run started inside another one names its direct parent.
    environment[std::string(HeadlessSpawn::parentKey)] = std::to_string(pid);
    return environment;
}

std::optional<std::filesystem::path> Headless::executable(const TargetApp& target) {
    struct stat status {};
    // stat follows links, so a link to a regular file passes. The type test is needed because X_OK
    // also succeeds on a directory that can be searched.
    if (target.executable.empty() || ::stat(target.executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        ::access(target.executable.c_str(), X_OK) != 0)
        return std::nullopt;
    return target.executable;
}

void Headless::run() {
    // The app's --json is its own: these failures are always plain text.
    TargetApp target;
    try {
        target = TargetApp::resolve();
    } catch (const CLIFailure& failure) {
        printError(failure.message);
        throw ExitCode(failure.exitCode);
    }
    const auto program = executable(target);
    if (!program) {
        printError(target.url.string() + " has no executable.");
        throw ExitCode(CLIExit::unavailable);
    }

    std::vector<std::string> argv{program->string()};
    const auto arguments = appArguments();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Text still buffered here would otherwise come out after the app's own, or be lost if execv
    // replaces this process.
    CLIConsole::out().flush();
    CLIConsole::err().flush();
    const auto status =
        HeadlessSpawn::run(program->string(), argv, appEnvironment(Shell::processEnvironment(), ::getpid()));
    if (status) {
        if (*status != 0) throw ExitCode(*status);
        return;
    }

    // No child could be started: this process becomes the app, with its own
    // environment, since no separate parent remains.
    std::vector<char*> pointers;
    // The pointers lead into argv's strings, so argv must stay unchanged until execv has been
    // called.
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ::execv(program->c_str(), pointers.data());
    // execv returns only when it fails, and errno then holds the reason.
    printError("couldn't start " + program->string() + ": " + std::strerror(errno));
    throw ExitCode(CLIExit::unavailable);
}

namespace {
const RegisterCommand headlessCommand{[] {
    return CommandType{{"headless", Headless::abstract, Headless::discussion, std::nullopt, {}},
                       [] { return std::make_unique<Headless>(); }, {}, std::nullopt};
}};
}  // namespace

}  // namespace tolvane
