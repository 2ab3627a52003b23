/*
 * Reports and switches the app's MCP server, and sets agents' tools up to use it. On and Off share
 * setServer, which asks a running app to switch, or stores the setting when none runs. Setup
 * builds the agent tool's own command line and runs it with its output captured, while Config only
 * prints JSON. The commands' work happens inside runReporting, and failures are thrown through it.
 */
#include "cli/MCPCommand.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/AppPreferences.h"
#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/TargetApp.h"
#include "foundation/HostWords.h"
#include "foundation/SpawnSetup.h"
#include "foundation/Text.h"
#include "platform/ProcessEnd.h"
#include "platform/Shell.h"

extern char** environ;

namespace tolvane {

namespace {

// Looks the agent's tool up on our PATH, as a shell would, without a shell.
constexpr const char* agentLauncher = "/usr/bin/env";

// Owns one file descriptor, with -1 for none, and closes it when the scope ends or earlier through
// close(). Don't copy one: both copies would close the same number.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another open file.
        fd = -1;
    }
};

// The group itself has no factory and names status as its default, so "tolvane-cli mcp" alone
// reports the state.
const RegisterCommand mcpCommandRegistration{[] {
    CommandType group{{"mcp", "Tolvane's MCP server: its state, the switch, and adding it to Claude Code or Codex.", "",
                       std::nullopt, {}},
                      nullptr, {}, "status"};
    group.subcommands = {
        CommandType{{"status", "On or off, listening or not, its URL, and the bridge agents run. Never opens Tolvane.", "", std::nullopt, {}},
                    [] { return std::make_unique<MCP::Status>(); }, {}, std::nullopt},
        CommandType{{"on", "Turn the MCP server on (the window's " TOLVANE_MCP_SETTINGS_PATH "; headless, it always serves). "
                      "Tolvane not running: from its next launch.", "", std::nullopt, {}},
                    [] { return std::make_unique<MCP::On>(); }, {}, std::nullopt},
        CommandType{{"off", "Turn the MCP server off: agents' calls then say it's off. Tolvane not running: from its "
                            "next launch.", "", std::nullopt, {}},
                    [] { return std::make_unique<MCP::Off>(); }, {}, std::nullopt},
        CommandType{{"setup", "Add Tolvane to Claude Code (user scope) or Codex with their own command.",
                     "--print shows the command instead of running it. Restart the agent's session afterwards.", std::nullopt, {}},
                    [] { return std::make_unique<MCP::Setup>(); }, {}, std::nullopt},
        CommandType{{"config", "The JSON other MCP clients (Cursor, VS Code, Windsurf…) take to run Tolvane's bridge.", "", std::nullopt, {}},
                    [] { return std::make_unique<MCP::Config>(); }, {}, std::nullopt},
    };
    return group;
}};

const char* const runningHeadlessServes =
    "Tolvane is running headless, and headless it always serves MCP: its server stops when Tolvane quits "
    "(tolvane-cli app quit).";
const char* const onlyHeadlessServes =
    "This Tolvane runs only headless, and headless it always serves MCP: its server runs whenever Tolvane "
    "does.";

// The state as the app reports it, or as its settings and files tell.
nlohmann::json currentMCPState(const TargetApp& target) {
    // An answer that carries no MCP state is treated like no answer: both pass none.
    const auto answer = askRunningApp(pingRequest(), 15);
    return mcpStatusObject(target, answer ? answer->mcp : std::nullopt);
}

}  // namespace

void MCP::Status::declare(CommandArguments& arguments) { output.declare(arguments); }

void MCP::Status::run() {
    runReporting(output.json, [&] {
        const auto target = TargetApp::resolve();
        const auto state = currentMCPState(target);
        // The JSON is the state alone. The text also needs to know whether the app runs, because
        // "off" is worded differently when it doesn't.
        CLIConsole::out() << (output.json ? jsonText(state) : mcpStatusText(state, target.runningApp().has_value()))
                          << '\n';
    });
}

void MCP::On::declare(CommandArguments& arguments) { output.declare(arguments); }
void MCP::On::run() { setServer(true, output); }
void MCP::Off::declare(CommandArguments& arguments) { output.declare(arguments); }
void MCP::Off::run() { setServer(false, output); }

// A running app has to make the switch itself and confirm it; the stored setting is written only
// when none runs. The headless refusals come before any change, and the state is read back at the
// end for the report.
void MCP::setServer(bool enabled, const OutputOptions& output) {
    runReporting(output.json, [&] {
        const auto target = TargetApp::resolve();
        if (const auto running = target.runningApp()) {
            // The mismatch text is itself the failure message, thrown before any request goes out,
            // so nothing has been switched.
            if (auto elsewhere = TargetApp::exchangeMismatch(running->pid))
                throw CLIFailure(*elsewhere, CLIExit::unavailable, "no_answer");
            // Headless, the app serves whatever its switch says: saying
            // "off" would be untrue, so nothing is switched.
            if (!enabled) {
                const auto state = askRunningApp(pingRequest(), 15);
                // Only a clear yes refuses. An app that stays silent here is not taken for
                // headless: the switch request below reports the silence.
                if (state && state->app && state->app->headless == true)
                    throw CLIFailure(runningHeadlessServes, CLIExit::failed, "unsupported");
            }
            const auto answer = askRunningApp(mcpSwitchRequest(enabled), 15);
            // No answer and an answer that isn't ok end alike, so the success text below is
            // reached only after a confirmed switch.
            if (!answer || !answer->ok)
                throw CLIFailure("Tolvane is running but didn't answer. If it was just updated, quit it and open it "
                                 "again.",
                                 CLIExit::unavailable, "no_answer");
        } else {
            // Only "off" is refused; "on" agrees with what such an app does and is stored as
            // usual.
            if (!enabled && target.runsOnlyHeadless())
                throw CLIFailure(onlyHeadlessServes, CLIExit::failed, "unsupported");
            // The app takes the stored switch at its next launch.
            AppPreferences(target.bundleID).setBoolean("mcpEnabled", enabled);
        }
        // Read after the switch, so the report shows the outcome and not the request. The running
        // app is looked up again too, as it may have started or quit meanwhile.
        const auto state = currentMCPState(target);
        const bool copyRuns = target.runningApp().has_value();
        // The text has a case beyond running and not running: this target has no running copy, yet
        // the state says a server runs. JSON needs no such case, as it prints the state itself.
        if (output.json)
            CLIConsole::out() << jsonText(state) << '\n';
        else if (!copyRuns && holdsTrue(state, "running"))
            // The copy of another install on this data folder, which serves.
            CLIConsole::out() << (enabled ? "MCP server on: Tolvane serves at " + textFor("url", state) + "."
                                          : "MCP server off from Tolvane's next launch: the copy that runs now serves "
                                            "at " + textFor("url", state) + " until it quits (tolvane-cli app quit).")
                              << '\n';
        else
            CLIConsole::out() << mcpSwitchText(enabled, copyRuns) << '\n';
    });
}

void MCP::Setup::declare(CommandArguments& arguments) {
    arguments.argument("client", "claude or codex.", client, {"claude", "codex"});
    arguments.flag("--print", "Print the command instead of running it.", print);
    arguments.flag("--replace", "Remove the entry Tolvane has there first, to set it up anew.", replace);
    output.declare(arguments);
}

namespace {

// env ends with 127 when it finds no such program on the PATH, and that is the one status turned
// into a failure here; the others go back to the caller. The message quotes the set-up command
// even when the removal was the one that ran, because that is what the user is after.
AgentCommandResult runFoundAgentCommand(const std::vector<std::string>& command, const std::string& shown) {
    auto result = runAgentCommand(command);
    if (result.status == 127)
        throw CLIFailure(command.front() + " isn't on your PATH. Install it, or run: " + shown);
    return result;
}

// The agent's tool keeps the entry an earlier set-up made, which may lack
// what this one passes (a variable set since): the steps that replace it.
std::string alreadyAddedText(const std::string& client, const std::vector<std::string>& remove,
                             const std::string& shown, const std::string& said) {
    return client + " said: " + said + ". Tolvane's entry there is from an earlier set-up, which may not pass what " +
           "this one does. To replace it, run: tolvane-cli mcp setup " + client +
           " --replace (or: " + displayForm(remove) + ", then: " + shown + ")";
}

}  // namespace

void MCP::Setup::run() {
    runReporting(output.json, [&] {
        const auto target = TargetApp::resolve();
        // declare offers just the two known words, so the fallback only serves to unwrap the
        // optional.
        const auto agent = fromRawValue<AgentClient>(client).value_or(AgentClient::claude);
        const auto command = agentCommandLine(agent, bridgePath(target.url));
        const auto remove = AgentSetup::removeCommand(agent);
        // Made from the same list that is run, so the command people are shown can't differ from
        // the one used.
        const auto shown = displayForm(command);
        // Returns before anything is run. With --replace the removal is printed too, and as text
        // it comes first, in the order a real run takes.
        if (print) {
            if (output.json) {
                nlohmann::json printed{{"client", client}, {"command", shown}};
                if (replace) printed["remove"] = displayForm(remove);
                CLIConsole::out() << jsonText(printed) << '\n';
            } else {
                CLIConsole::out() << (replace ? displayForm(remove) + "\n" : std::string()) << shown << '\n';
            }
            return;
        }
        // Nothing there to remove is no failure: the set-up goes on.
        if (replace) runFoundAgentCommand(remove, shown);
        // Has to follow the removal, since the tool may refuse to add an entry that is already
        // there.
        const auto result = runFoundAgentCommand(command, shown);
        if (result.status != 0) {
            const auto said = text::trimmed(result.output);
            // The tool's wording is the only sign of an existing entry. If it says something else,
            // the general failure below still quotes it in full.
            if (said.find("already exists") != std::string::npos)
                throw CLIFailure(alreadyAddedText(client, remove, shown, said));
            throw CLIFailure(command.front() + " said: " + said);
        }
        // JSON carries the tool's output even when empty. As text, a silent tool gets a line of
        // ours, so that success can be seen.
        if (output.json)
            CLIConsole::out() << jsonText({{"client", client}, {"command", shown}, {"output", result.output}}) << '\n';
        else if (!result.output.empty())
            CLIConsole::out() << result.output << '\n';
        else
            CLIConsole::out() << "Added Tolvane to " << agentName(agent) << ".\n";
    });
}

void MCP::Config::run() {
    // This command has no --json option, so false stands where the others pass theirs.
    runReporting(false, [&] {
        CLIConsole::out() << jsonText(mcpClientConfig(bridgePath(TargetApp::resolve().url))) << '\n';
    });
}

std::string agentName(AgentClient client) { return client == AgentClient::claude ? "Claude Code" : "Codex"; }

std::vector<std::string> agentCommandLine(AgentClient client, const std::filesystem::path& bridge) {
    // Built from the environment of the moment, so the same client can get a different command
    // after a variable has been set. That is why an entry from an earlier set-up may need
    // --replace.
    return AgentSetup::setupCommand(client, bridge, Shell::processEnvironment());
}

// Runs the tool to its end and returns its exit code with everything it wrote. The order is fixed:
// start it, close our write end, read to the end of the pipe, then wait. Waiting first could hang,
// because a tool that has filled the pipe stops until somebody reads.
AgentCommandResult runAgentCommand(const std::vector<std::string>& arguments) {
    int ends[2];
    // Close-on-exec keeps both ends out of the child. The copies made by dup2 don't carry the
    // flag, so its two outputs stay open.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor readEnd{ends[0]}, writeEnd{ends[1]};

    spawn::SpawnSetup setup;
    // Standard input stays ours; both outputs share the one pipe, so the
    // text keeps the order the tool wrote it in. Nothing else of ours goes
    // along.
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.fd, STDERR_FILENO);
    setup.childDefaults();

    std::vector<char*> argv;
    // env is argv[0] and takes the next argument as the program to look up, so the command's own
    // first word must be the tool's name.
    argv.push_back(const_cast<char*>(agentLauncher));
    // posix_spawn doesn't write to these strings; the cast only meets its signature. They belong
    // to the caller's vector, which outlives the call.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, agentLauncher, &setup.actions, &setup.attributes, argv.data(), environ);
    // This covers env failing to start. A missing tool shows up later, as status 127.
    if (rc != 0) throw std::system_error(rc, std::system_category(), agentLauncher);
    // While our copy of the write end is open, read never reports the end of the pipe, and the
    // loop below would not finish.
    writeEnd.close();

    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        // An interrupted read is tried again. Zero means every writer has closed the pipe; another
        // error also ends the loop and keeps what has arrived.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    AgentCommandResult result;
    // runFoundAgentCommand depends on this being the code a shell would give, with 127 for a
    // program not found.
    result.status = ProcessEnd::ofWaitStatus(status).shellCode();
    // Converted only once all bytes are in, because a character may be split between two reads.
    result.output = text::fromBytesLossy(std::string_view(bytes));
    return result;
}

nlohmann::json mcpClientConfig(const std::filesystem::path& bridge) {
    return AgentSetup::setupConfiguration(bridge, Shell::processEnvironment());
}

std::string mcpStatusText(const nlohmann::json& state, bool copyRuns) {
    std::string server = "MCP server: ";
    // Being switched on and listening are separate facts, so "on" has two wordings. copyRuns
    // matters only for "off".
    if (holdsTrue(state, "enabled"))
        server += holdsTrue(state, "running") ? "on, listening at " + textFor("url", state)
                                    : "on, not listening (Tolvane isn't running: it starts with it)";
    else
        server += copyRuns ? std::string("off") : std::string(offUntilLaunched);
    return server + "\nBridge: " + textFor("bridge", state);
}

std::string mcpSwitchText(bool enabled, bool copyRuns) {
    // With enabled true and no copy running this gives "MCP server on (from Tolvane's next
    // launch)."
    return std::string(enabled ? "MCP server on" : "MCP server off") + (copyRuns ? "" : " (from Tolvane's next launch)") +
           ".";
}

}  // namespace tolvane
