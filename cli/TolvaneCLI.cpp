/*
 * Builds the command tree and turns one command line into output and an exit status. A fixed table
 * of headings and command names is passed through a lookup, and what the lookup knows becomes the
 * tree. The parser then yields either a text to print or a command to run. Whatever the command
 * throws is turned into a status at the end of run(), the one place where exceptions become exit
 * codes.
 */
#include "cli/TolvaneCLI.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"

namespace tolvane {

namespace {

// Both fields are views, so the text behind them must outlive the table. The string literals below
// do; root() copies the headings into strings of their own.
struct CommandGroup {
    std::string_view heading;
    std::vector<std::string_view> commands;
};

// The command tree's groups, in order, and the commands each holds.
const std::vector<CommandGroup>& commandGroups() {
    // Built on the first call and shared afterwards. root() walks this table rather than the
    // registry, so a command that isn't named here doesn't get into the tree, and a name that the
    // lookup doesn't know is passed over without an error.
    static const std::vector<CommandGroup> groups{
        {"Devices", {"devices", "simulators"}},
        {"The screen", {"screenshot", "record", "elements"}},
        {"Touch and keys",
         {"tap", "type", "scroll", "swipe", "press", "key", "gesture", "hide-keyboard", "rotate", "wait-for", "alert"}},
        {"Apps", {"apps", "open-url", "build-and-run", "crashes", "webviews"}},
        {"The device", {"battery", "processes", "device-log", "files"}},
        {"Device settings", {"location", "appearance", "language", "clipboard", "volume", "wifi", "bluetooth"}},
        {"Flows (no agent)", {"run", "save-flow"}},
        {"Any MCP tool", {"call", "tools"}},
        {"Tolvane", {"status", "app", "headless", "mcp", "logs"}},
    };
    return groups;
}

constexpr std::string_view rootDiscussion =
    "Every command takes --json (errors too: {\"error\": {\"code\", \"message\"}}). Device commands take --device (a "
    "name or UDID; default: the one `devices select` picked, else the one selected in Tolvane).\n"
    "\n"
    "A command that needs Tolvane running asks before it opens it: --launch opens it without asking, --no-launch "
    "never does. Without a terminal to ask in (a script, an agent), only --launch opens it. Without a terminal, risky "
    "actions (install, uninstall, URLs, the clipboard) ask the user in Tolvane, as an agent's do.\n"
    "\n"
    "`run` plays flow files (YAML or JSON steps of these tools, with checks and retries) with no agent: CI's tests.\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 64 wrong arguments, 69 Tolvane isn't running or didn't answer.";

// With JSON the error goes to standard output, where a script reads the result, and the usage text
// is left out. Otherwise both go to standard error.
void printUsageError(const UsageError& error, bool json) {
    if (json) {
        const nlohmann::json object{{"error", {{"code", "invalid_arguments"}, {"message", error.message}}}};
        CLIConsole::out() << jsonText(object) << '\n';
        CLIConsole::out().flush();
        return;
    }
    CLIConsole::err() << "Error: " << error.message << '\n' << error.usage << '\n';
    CLIConsole::err().flush();
}

}  // namespace

RootCommand TolvaneCLI::root() { return root(CommandRegistry::find); }

RootCommand TolvaneCLI::root(const std::function<std::optional<CommandType>(const std::string&)>& find) {
    RootCommand root;
    root.configuration.name = "tolvane-cli";
    root.configuration.abstract = "Tolvane from the command line: devices, screenshots, taps, apps.";
    root.configuration.discussion = std::string(rootDiscussion);
    root.version = installedAppVersion();
    for (const auto& group : commandGroups()) {
        std::vector<CommandType> commands;
        for (const auto name : group.commands)
            if (auto type = find(std::string(name))) commands.push_back(std::move(*type));
        if (!commands.empty()) root.groups.emplace_back(std::string(group.heading), std::move(commands));
    }
    return root;
}

int TolvaneCLI::main(const std::vector<std::string>& arguments) { return run(root(), arguments); }

// The words are searched for --json before parsing, because a failed parse leaves no command whose
// options could be asked. If the parser rejects `tap --bogus --json`, the error is still printed
// as a JSON object.
int TolvaneCLI::run(const RootCommand& root, const std::vector<std::string>& arguments) {
    // Only the exact word counts, wherever it stands (even as another
    // option's value): a script that asks for JSON gets JSON.
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    // Declared outside the try block because the handlers further down still need its path.
    ParsedCommandLine parsed;
    try {
        parsed = parseCommandLine(root, arguments);
    } catch (const UsageError& error) {
        printUsageError(error, json);
        return CLIExit::usage;
    }
    // Only the run kind goes on to use the command. The others carry a text, which gets a line
    // break only when it doesn't end with one.
    if (parsed.kind != ParsedCommandLine::Kind::run) {
        CLIConsole::out() << parsed.text;
        if (!parsed.text.ends_with('\n')) CLIConsole::out() << '\n';
        CLIConsole::out().flush();
        return CLIExit::done;
    }
    try {
        parsed.command->run();
        return CLIExit::done;
    } catch (const ExitCode& exit) {
        // Prints nothing: runToolCall() has reported its failure by the time it ends with
        // ExitCode, so a message here would be a second one.
        return exit.status;
    } catch (const ValidationError& error) {
        // A validation rule that a command checks in its body is a usage
        // error all the same.
        const std::vector<std::string> path(parsed.path.begin() + 1, parsed.path.end());
        // The path is passed on without its first element: {a, b, c} becomes {b, c}. It must
        // therefore hold at least one element.
        printUsageError(UsageError(error.message, usageText(root, path)), json);
        return CLIExit::usage;
    } catch (const CLIFailure& failure) {
        return failure.report(false);
    } catch (...) {
        // Takes no argument and works on the exception being handled, so it has to be called
        // inside this handler.
        return failureForCurrentException().report(false);
    }
}

}  // namespace tolvane
