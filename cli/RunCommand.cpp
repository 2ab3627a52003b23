#include "cli/RunCommand.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/CLIPaths.h"
#include "flows/FlowParser.h"
#include "flows/FlowPreparer.h"
#include "flows/FlowRecorder.h"
#include "flows/FlowReport.h"
#include "flows/FlowSchema.h"
#include "flows/FlowTiming.h"
#include "foundation/Clock.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Regex.h"
#include "foundation/Uuid.h"
#include "platform/Shell.h"

namespace tolvane {
namespace {

using nlohmann::json;

const RegisterCommand runCommandRegistration{[] {
    return CommandType{Run::configuration(), [] { return std::make_unique<Run>(); }, {}, std::nullopt};
}};

CLIRequest toolsRequest() {
    return CLIRequest(CLIRequest::Command::tools, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      Uuid::random().string());
}

// "1 problem", "2 problems".
std::string problemCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " problem" : " problems");
}

std::string indent(int depth) {
    std::string text;
    for (int i = 0; i <= depth; ++i) text += "  ";
    return text;
}

bool isBlock(const PreparedStep& step) {
    return !std::holds_alternative<PreparedStep::Tool>(step.action) &&
           !std::holds_alternative<PreparedStep::Check>(step.action);
}

void reportProblems(const std::vector<FlowProblem>& problems, bool asJSON) {
    if (asJSON) {
        json list = json::array();
        for (const auto& problem : problems)
            list.push_back({{"place", problem.place}, {"step", problem.step.value_or("")}, {"message", problem.message}});
        const std::string message =
            (problems.size() == 1 ? std::string("A problem") : problemCount(problems.size())) + " in the flows.";
        CLIConsole::out() << jsonText(json{{"error", {{"code", "invalid_flow"}, {"message", message}, {"problems", list}}}})
                          << '\n';
        CLIConsole::out().flush();
    } else {
        std::vector<std::string> lines;
        for (const auto& problem : problems) lines.push_back(problem.description());
        printNote(fmt::format("{}", fmt::join(lines, "\n")));
        printError(problemCount(problems.size()) + ": nothing ran.");
    }
    throw ExitCode(CLIExit::usage);
}

void reportCheck(const std::vector<PreparedFlow>& prepared, bool asJSON) {
    if (asJSON) {
        json flows = json::array();
        for (const auto& flow : prepared)
            flows.push_back({{"name", flow.name}, {"path", flow.path.value_or("")}, {"steps", run_command::countSteps(flow.steps)}});
        CLIConsole::out() << jsonText(json{{"valid", true}, {"flows", flows}}) << '\n';
        CLIConsole::out().flush();
        return;
    }
    for (const auto& flow : prepared)
        run_command::printLine("\u2713 " + flow.name + " (" + FlowReport::displayPath(flow.path.value_or("")) +
                               "): " + FlowReport::stepCount(run_command::countSteps(flow.steps)));
}

}  // namespace

CommandConfiguration Run::configuration() {
    const std::string abstract =
        "Run flow files (YAML or JSON): Tolvane's tools in order, with checks, retries and loops. No agent.";
    const std::string discussion =
        std::string("A flow names its steps as the MCP tools (`tolvane-cli tools`), plus assert_visible, "
                    "assert_not_visible, repeat, retry and run_flow. Every flow is checked (tools, arguments, "
                    "variables, the flows it runs) before the first step runs. docs: ") +
        FlowRecorder::documentationURL +
        "\n"
        "  tolvane-cli run flows/sign-in.yaml --device \"iPhone 17 Pro\"\n"
        "  tolvane-cli run flows/ --var EMAIL=qa@example.com --junit results.xml --artifacts results/\n"
        "  tolvane-cli run flows/ --check          # check them without running (never opens Tolvane)\n"
        "Exit codes: 0 every flow passed, 1 one failed, 64 a flow isn't valid, 69 Tolvane isn't running.";
    return CommandConfiguration{"run", abstract, discussion, std::nullopt, {}};
}

void Run::declare(CommandArguments& arguments) {
    arguments.arguments("flows", "Flow files, or folders of them (.yaml, .yml, .json).", flows);
    arguments.options("-e,--var", "NAME=value", "A variable for ${NAME}: NAME=value (repeat it for more).", variables);
    arguments.option("--junit", "path", "Write a JUnit XML report to this file (CI's test results).", junit);
    arguments.option("--artifacts", "folder",
                     "Keep the screenshots (take_screenshot steps, and the screen when a flow fails) in this folder.",
                     artifacts);
    arguments.flag("--check", "Check the flows (tools, arguments, variables) without running them.", check);
    arguments.flag("--fail-fast", "Stop at the first flow that fails (default: run every flow).", failFast);
    arguments.flag("--no-failure-screenshot", "No screenshot when a flow fails.", noFailureScreenshot);
    deviceOptions.declare(arguments);
    output.declare(arguments);
    launchOptions.declare(arguments);
}

void Run::validate() {
    run_command::parseVariables(variables);
    if (check && (junit || artifacts)) throw ValidationError("--check runs nothing: no --junit or --artifacts with it.");
    // A run of nothing would pass, and a CI job whose file list came out
    // empty would go green without testing anything.
    if (flows.empty()) throw ValidationError("No flows to run: name flow files or folders of them (.yaml, .yml, .json).");
}

void Run::run() {
    runReporting(output.json, [&] { body(); });
}

void Run::body() {
    const auto files = run_command::flowFiles(flows);
    const auto overrides = run_command::parseVariables(variables);

    std::vector<CLIToolInfo> tools;
    std::optional<AppSession> session;
    if (check) {
        auto answer = askRunningApp ? askRunningApp(toolsRequest(), 15) : tolvane::askRunningApp(toolsRequest(), 15);
        if (answer && answer->tools)
            tools = *answer->tools;
        else
            tools = savedToolList();
    } else {
        const bool headless = launchOptions.headlessRequested();
        session = connect ? connect("run the flows", launchOptions.launch, headless)
                          : AppSession::connect("run the flows", launchOptions.launch, headless);
        auto answer = session->send(toolsRequest(), std::nullopt, 30);
        if (!answer.tools) {
            const std::string message = answer.error.value_or("Tolvane didn't list its tools. Update Tolvane.");
            throw CLIFailure(message, CLIExit::failed, CLIFailure::codeFor(message));
        }
        tools = *answer.tools;
    }

    std::vector<std::pair<std::string, json>> schemas;
    for (const auto& tool : tools) schemas.push_back(run_command::schemaTool(tool));

    FlowPreparer preparer;
    preparer.schema = FlowSchema(schemas);
    preparer.overrides = overrides;
    preparer.environment = Shell::processEnvironment();
    if (deviceOptions.device && !deviceOptions.device->empty()) preparer.device = deviceOptions.device;

    std::vector<PreparedFlow> prepared;
    std::vector<FlowProblem> problems;
    for (const auto& file : files) {
        try {
            prepared.push_back(preparer.prepare(file));
        } catch (const FlowProblems& found) {
            problems.insert(problems.end(), found.problems.begin(), found.problems.end());
        }
    }
    if (!problems.empty()) reportProblems(problems, output.json);
    if (check) {
        reportCheck(prepared, output.json);
        return;
    }
    runFlows(*session, prepared);
}

void Run::runFlows(const AppSession& session, const std::vector<PreparedFlow>& prepared) {
    // The runner's own secrets travel with each call, for the app's traces.
    FlowRunner runner(run_command::flowCall(session, [&runner] { return runner.secrets(); }));

    std::map<std::string, std::string> names;
    const bool namesDevice =
        std::any_of(prepared.begin(), prepared.end(), [](const PreparedFlow& flow) { return flow.device.has_value(); });
    if (namesDevice) {
        try {
            const auto devices = session.callTool("list_devices", json{{"include_all_simulators", true}}, 120);
            for (const auto& device : resultList(devices, "devices")) {
                auto udid = device.find("udid");
                auto name = device.find("name");
                if (udid != device.end() && udid->is_string() && name != device.end() && name->is_string())
                    names[udid->get<std::string>()] = name->get<std::string>();
            }
        } catch (const CLIFailure&) {
            // Headers then show the device as the flow names it.
        }
    }

    runner.screenshotOnFailure = !noFailureScreenshot;
    if (artifacts) runner.artifacts = std::filesystem::path(absolutePath(*artifacts));
    const bool asJSON = output.json;
    runner.onEvent = [&names, asJSON](const FlowEvent& event) {
        run_command::printFlowEvent(event, names, asJSON ? printNote : run_command::printLine);
    };
    const auto start = Clock::shared()->monotonic();

    std::vector<FlowResult> results;
    for (const auto& flow : prepared) {
        results.push_back(runner.run(flow));
        const auto& result = results.back();
        if (result.stopped || (failFast && !result.passed)) break;
    }

    std::optional<std::string> stopMessage;
    if (!results.empty() && results.back().stopped)
        stopMessage = results.back().failure ? results.back().failure->message : "Tolvane stopped answering.";
    const std::int64_t durationMs = millisecondsSince(start);
    const auto failed = std::count_if(results.begin(), results.end(), [](const FlowResult& r) { return !r.passed; });
    const auto ran = static_cast<long>(results.size());
    const auto notRun = static_cast<long>(prepared.size()) - ran;
    // The flows left out stay in the reports, skipped, so that a build server
    // counts them rather than losing them.
    const std::string reason =
        stopMessage ? "Not run: Tolvane stopped answering." : "Not run: an earlier flow failed (--fail-fast).";
    for (auto flow = prepared.begin() + ran; flow != prepared.end(); ++flow) results.push_back(runner.notRun(*flow, reason));

    std::optional<std::string> junitPath;
    if (junit) {
        junitPath = absolutePath(*junit);
        const std::filesystem::path file(*junitPath);
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        writeFileReplacing(file, FlowReport::junit(results, durationMs));
    }

    if (asJSON) {
        json report = FlowReport::json(results, durationMs);
        if (junitPath) report["junit"] = *junitPath;
        if (stopMessage) report["error"] = {{"code", "not_running"}, {"message", *stopMessage}};
        CLIConsole::out() << jsonText(report) << '\n';
        CLIConsole::out().flush();
    } else {
        if (ran > 1 || notRun > 0) {
            std::string summary = std::to_string(ran) + " flows in " + FlowReport::durationText(durationMs) + ": " +
                                  std::to_string(ran - failed) + " passed, " + std::to_string(failed) + " failed";
            if (notRun > 0)
                summary += ", " + std::to_string(notRun) + " not run (" +
                           (stopMessage ? "Tolvane stopped" : "--fail-fast") + ")";
            run_command::printLine(summary);
        }
        if (junitPath) run_command::printLine("JUnit report: " + FlowReport::displayPath(*junitPath));
        if (stopMessage) printError(*stopMessage);
    }

    if (stopMessage) throw ExitCode(CLIExit::unavailable);
    if (failed > 0) throw ExitCode(CLIExit::failed);
}

namespace run_command {

std::map<std::string, std::string> parseVariables(const std::vector<std::string>& texts) {
    static const text::Regex namePattern("^[A-Za-z_][A-Za-z0-9_]*$");
    std::map<std::string, std::string> variables;
    for (const auto& text : texts) {
        const auto equals = text.find('=');
        const std::string name = equals == std::string::npos ? std::string() : text.substr(0, equals);
        if (name.empty() || !namePattern.matches(name))
            throw ValidationError("--var takes NAME=value (letters, digits and _), not " + text + ".");
        variables[name] = text.substr(equals + 1);
    }
    return variables;
}

std::vector<std::filesystem::path> flowFiles(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> found;
    for (const auto& typed : paths) {
        const std::filesystem::path path(absolutePath(typed));
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (!std::filesystem::exists(status))
            throw CLIFailure("No such file or folder: " + typed, CLIExit::usage, "invalid_arguments");
        if (!std::filesystem::is_directory(status)) {
            found.push_back(path);
            continue;
        }
        const auto listed = FlowParser::files(path);
        if (!listed.skipped.empty()) {
            std::vector<std::string> names;
            for (const auto& skipped : listed.skipped) names.push_back(skipped.filename().string());
            printNote("Not run from " + typed + ": " + fmt::format("{}", fmt::join(names, ", ")) +
                      " (_name: run by other flows; JSON with no steps: not a flow).");
        }
        if (listed.flows.empty())
            throw CLIFailure("No flows (.yaml, .yml, .json) in " + typed, CLIExit::usage, "invalid_arguments");
        found.insert(found.end(), listed.flows.begin(), listed.flows.end());
    }
    return found;
}

std::pair<std::string, json> schemaTool(const CLIToolInfo& tool) {
    json schema = json::parse(tool.inputSchema, nullptr, false);
    if (!schema.is_object()) schema = json::object();
    return {tool.name, std::move(schema)};
}

int countSteps(const std::vector<PreparedStep>& steps) {
    int count = 0;
    for (const auto& step : steps) {
        if (const auto* repeat = std::get_if<PreparedStep::RepeatSteps>(&step.action))
            count += countSteps(repeat->steps);
        else if (const auto* retry = std::get_if<PreparedStep::Retry>(&step.action))
            count += countSteps(retry->steps);
        else if (const auto* flow = std::get_if<PreparedStep::Flow>(&step.action))
            count += countSteps(flow->flow.steps);
        else
            count += 1;
    }
    return count;
}

FlowRunner::Call flowCall(const AppSession& session, std::function<std::vector<std::string>()> secrets) {
    return [&session, secrets = std::move(secrets)](const std::string& tool, const json& arguments, double timeout) {
        try {
            const CLIToolResult result =
                session.callTool(tool, arguments, timeout, secrets ? secrets() : std::vector<std::string>{});
            FlowCallResult answer;
            answer.text = result.text;
            if (result.device) answer.device = FlowDevice{result.device->name, result.device->udid};
            answer.data = resultObject(result);
            answer.images = result.images.value_or(std::vector<std::string>{});
            return answer;
        } catch (const CLIFailure& failure) {
            throw FlowCallFailure(failure.message, failure.exitCode == CLIExit::unavailable, failure.toolCode,
                                  failure.inputSent);
        }
    };
}

void printFlowEvent(const FlowEvent& event, const std::map<std::string, std::string>& names,
                    const std::function<void(const std::string&)>& write) {
    if (const auto* started = std::get_if<FlowEvent::FlowStarted>(&event.value)) {
        if (started->flow.device) {
            if (auto name = names.find(*started->flow.device); name != names.end()) {
                PreparedFlow shown = started->flow;
                shown.device = name->second;
                write(FlowReport::header(shown));
                return;
            }
        }
        write(FlowReport::header(started->flow));
    } else if (const auto* step = std::get_if<FlowEvent::StepStarted>(&event.value)) {
        if (isBlock(step->step)) write(indent(step->depth) + "\u25b8 " + step->step.number + "  " + step->step.title);
    } else if (const auto* finished = std::get_if<FlowEvent::StepFinished>(&event.value)) {
        if (!finished->result.steps.empty() && finished->result.status == FlowStepResult::Status::passed) return;
        write(FlowReport::line(finished->result, finished->depth));
    } else if (const auto* flow = std::get_if<FlowEvent::FlowFinished>(&event.value)) {
        write(FlowReport::footer(flow->result) + "\n");
    }
}

void printLine(const std::string& text) {
    CLIConsole::out() << text << '\n';
    CLIConsole::out().flush();
}

}  // namespace run_command
}  // namespace tolvane
