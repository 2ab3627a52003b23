#pragma once
// `tolvane-cli run`: plays flow files against devices with no agent. Every
// flow named on the command line is found, read and checked against the
// app's tools before the first step of any of them runs, so one bad flow
// stops the command before anything happens on a device. Then the flows
// run one after another in the flow engine, their tool calls going to the
// app like the `call` command's, with a line of progress per step, an
// optional JUnit file and a summary or a JSON report.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/AppSession.h"
#include "cli/CLIResponse.h"
#include "cli/CommandLine.h"
#include "cli/DeviceOptions.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"
#include "flows/FlowEvent.h"
#include "flows/FlowRunner.h"
#include "flows/PreparedFlow.h"

namespace tolvane {

struct Run : Command {
    std::vector<std::string> flows;
    std::vector<std::string> variables;
    std::optional<std::string> junit;
    std::optional<std::string> artifacts;
    bool check = false;
    bool failFast = false;
    bool noFailureScreenshot = false;
    DeviceOptions deviceOptions;
    OutputOptions output;
    LaunchOptions launchOptions;

    // How the command reaches the app; tests put an answerer of their own
    // in place. Empty: the running copy (for --check) and AppSession::connect.
    std::function<std::optional<CLIResponse>(const CLIRequest&, double timeout)> askRunningApp;
    std::function<AppSession(const std::string& purpose, std::optional<bool> launch, bool headless)> connect;

    static CommandConfiguration configuration();
    void declare(CommandArguments& arguments) override;
    void validate() override;
    void run() override;

private:
    void body();
    void runFlows(const AppSession& session, const std::vector<PreparedFlow>& prepared);
};

namespace run_command {

// "NAME=value" texts → name → value, a later value replacing an earlier
// one. Throws ValidationError for a text without "=" or with a name that is
// not letters, digits and "_" (not starting with a digit).
std::map<std::string, std::string> parseVariables(const std::vector<std::string>& texts);

// The flow files that the paths name, in order: a file as it is, a folder's
// own flow files (a note on standard error names the ones left out).
// Throws CLIFailure for a path that isn't there or a folder without flows.
std::vector<std::filesystem::path> flowFiles(const std::vector<std::string>& paths);

// One tool as the flow schema takes it: its name and its input schema as a
// JSON object (an empty object when the text isn't one).
std::pair<std::string, nlohmann::json> schemaTool(const CLIToolInfo& tool);

// The steps shown for a flow: tool and check steps count one, blocks count
// their own steps once.
int countSteps(const std::vector<PreparedStep>& steps);

// The runner's tool calls through the session: a CLIFailure becomes a
// FlowCallFailure, fatal when the app is gone (exit code 69). Each call
// carries the values `secrets` gives at that moment, for the app to hide.
FlowRunner::Call flowCall(const AppSession& session, std::function<std::vector<std::string>()> secrets = {});

// The progress line of one event, if it has one, given to `write`.
void printFlowEvent(const FlowEvent& event, const std::map<std::string, std::string>& names,
                    const std::function<void(const std::string&)>& write);

// The text and a line feed on standard output, flushed at once so that a
// pipe gets the progress line by line.
void printLine(const std::string& text);

}  // namespace run_command
}  // namespace tolvane
