#include "cli/SaveFlowCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/CLIPaths.h"
#include "flows/FlowRecorder.h"
#include "flows/FlowReport.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "platform/Shell.h"

namespace tolvane {
namespace {

const RegisterCommand saveFlowCommandRegistration{[] {
    return CommandType{SaveFlow::configuration(), [] { return std::make_unique<SaveFlow>(); }, {}, std::nullopt};
}};

// A failure of the app's answer or of the agent choice, with the code its
// message gives.
[[noreturn]] void failWith(const std::string& message) {
    throw CLIFailure(message, CLIExit::failed, CLIFailure::codeFor(message));
}

}  // namespace

CommandConfiguration SaveFlow::configuration() {
    const std::string abstract =
        "Save what an agent did on its devices (the Agent pane's tool calls) as a flow file that `run` plays again.";
    const std::string discussion =
        "Reads are left out (list_elements, screenshots), and so are calls that failed; a tap on a ref becomes a tap "
        "on its text, wait_for a check. Typed text isn't kept (Tolvane never keeps it): it becomes a variable to fill "
        "in. The Agent pane keeps an agent's latest 300 calls. The Agent pane's Save as Flow\u2026 does the same.\n"
        "  tolvane-cli save-flow flows/sign-in.yaml --agent \"Claude Code\" --since 10m";
    return CommandConfiguration{"save-flow", abstract, discussion, std::nullopt, {}};
}

void SaveFlow::declare(CommandArguments& arguments) {
    arguments.argument("file", "The flow file to write (.yaml); - prints it.", file);
    arguments.option("--agent", "agent",
                     "Whose calls: the agent's name in the Agent pane (Claude Code, Codex\u2026). Needed when several "
                     "agents worked.",
                     agent);
    arguments.option("--since", "since", "Only the calls of the last 30s, 10m, 2h.", since);
    arguments.option("--name", "name", "The flow's name (default: Recorded <date>).", name);
    arguments.flag("--force", "Replace the file if there is one.", force);
    output.declare(arguments);
    launchOptions.declare(arguments);
}

void SaveFlow::validate() {
    if (since && !save_flow_command::sinceSeconds(*since))
        throw ValidationError("--since takes 30s, 10m or 2h, not " + *since + ".");
}

void SaveFlow::run() {
    runReporting(output.json, [&] { body(); });
}

void SaveFlow::body() {
    const bool prints = file == "-";
    std::string path;
    if (!prints) {
        path = absolutePath(file);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !force)
            throw CLIFailure(file + " is there already: add --force to replace it.", CLIExit::usage, "invalid_arguments");
    }

    const bool headless = launchOptions.headlessRequested();
    const AppSession session = connect ? connect("read the agents' calls", launchOptions.launch, headless)
                                       : AppSession::connect("read the agents' calls", launchOptions.launch, headless);
    const auto answer = session.send(CLIRequest(CLIRequest::Command::activity, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, Uuid::random().string()),
                                     std::nullopt, 30);
    if (!answer.calls) failWith(answer.error.value_or("This Tolvane can't save flows. Update Tolvane."));

    const auto now = Clock::shared()->now();
    std::vector<FlowRecordedCall> calls;
    if (since) {
        const auto earliest = now - std::chrono::duration_cast<Clock::WallTime::duration>(
                                        std::chrono::duration<double>(*save_flow_command::sinceSeconds(*since)));
        for (const auto& call : *answer.calls)
            if (call.date >= earliest) calls.push_back(call);
    } else {
        calls = *answer.calls;
    }

    const auto agents = FlowRecorder::agents(calls);
    const std::string none = "No tool calls to save" + (since ? " in the last " + *since : std::string());
    std::string chosen;
    if (agent) {
        auto found = std::find_if(agents.begin(), agents.end(),
                                  [&](const std::string& listed) { return text::equalsCaseInsensitive(listed, *agent); });
        if (found != agents.end())
            chosen = *found;
        else if (agents.empty())
            failWith(none + ".");
        else
            failWith("No calls from " + *agent + ": there are " + text::joined(agents, ", ") + ".");
    } else if (agents.size() == 1) {
        chosen = agents.front();
    } else if (agents.empty()) {
        failWith(none + ": the Agent pane lists none that act on a device.");
    } else {
        throw CLIFailure(
            "Several agents worked here (" + text::joined(agents, ", ") + "): pick one with --agent.",
            CLIExit::usage, "invalid_arguments");
    }

    const auto saved = FlowRecorder::save(calls, chosen, name, now, Shell::processEnvironment());

    if (prints) {
        CLIConsole::out() << saved.yaml;
        CLIConsole::out().flush();
        return;
    }

    const std::filesystem::path target(path);
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path(), ignored);
    writeFileReplacing(target, saved.yaml);

    std::vector<std::string> variables = saved.missing;
    variables.insert(variables.end(), saved.secrets.begin(), saved.secrets.end());
    if (output.json) {
        const nlohmann::json object{{"path", path},
                                    {"agent", chosen},
                                    {"steps", saved.kept},
                                    {"skipped", saved.skipped},
                                    {"variables", variables}};
        CLIConsole::out() << jsonText(object) << '\n';
        CLIConsole::out().flush();
        return;
    }
    const std::string shown = FlowReport::displayPath(path);
    auto& out = CLIConsole::out();
    out << "Saved " << saved.kept << (saved.kept == 1 ? " step of " : " steps of ") << chosen << "'s calls to " << shown << " (" << saved.skipped
        << " left out: reads and failed calls).\n";
    if (!saved.missing.empty()) {
        std::vector<std::string> references;
        for (const auto& variable : saved.missing) references.push_back("${" + variable + "}");
        out << "Typed text isn't kept: give " << text::joined(references, ", ")
            << " a value before it runs (--var " << saved.missing.front()
            << "=\u2026, or under variables).\n";
    }
    if (!saved.secrets.empty()) {
        std::vector<std::string> references;
        for (const auto& variable : saved.secrets) references.push_back("${" + variable + "}");
        out << "Secret values aren't kept: give " << text::joined(references, ", ")
            << " a value before it runs (--var " << saved.secrets.front() << "=\u2026); the run hides it.\n";
    }
    out << "Run it: tolvane-cli run " << shown << "\n";
    out.flush();
}

namespace save_flow_command {

std::optional<double> sinceSeconds(std::string_view text) {
    auto positive = [](std::optional<double> value) -> std::optional<double> {
        if (value && *value > 0 && std::isfinite(*value)) return value;
        return std::nullopt;
    };
    if (!text.empty()) {
        const char unit = text.back();
        const double scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
        if (scale > 0) {
            if (auto number = positive(readDecimal(std::string(text.substr(0, text.size() - 1)))))
                return *number * scale;
        }
    }
    return positive(readDecimal(std::string(text)));
}

}  // namespace save_flow_command
}  // namespace tolvane
