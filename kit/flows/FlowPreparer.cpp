/*
 * Turns a flow into a PreparedFlow: variables replaced by their values, the device settled,
 * relative paths resolved and run_flow files read in place. FlowPreparer::prepare starts a
 * FlowPreparation, which builds one Scope per flow and walks its steps; repeat and retry bodies
 * share that Scope, while a run_flow file gets a new one. A step that can't be prepared is dropped
 * and adds to one problem list shared by the whole run, so the walk goes on past it. The result is
 * returned only when that list is empty; otherwise the list is thrown as FlowProblems.
 */
#include "flows/FlowPreparer.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowParser.h"
#include "flows/FlowRunner.h"
#include "flows/FlowVariables.h"
#include "toolfacts/ToolFacts.h"

namespace tolvane {

namespace {

using nlohmann::json;

// An absolute path with no "." or ".." components; links are not followed.
std::filesystem::path standardizedPath(const std::filesystem::path& path) {
    std::error_code ignored;
    // With an error_code this overload returns an empty path instead of throwing, and the path is
    // then used as it was given.
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty()) absolute = path;
    // Loops are found by comparing these paths, so a path must come through here before it goes
    // into a chain or is looked up in one.
    absolute = absolute.lexically_normal();
    // "/a/b/" normalises to "/a/b/"; the folder and the file are one path.
    if (absolute.has_parent_path() && absolute.filename().empty()) absolute = absolute.parent_path();
    return absolute;
}

// One flow's preparation: the settled variables and device, and what the
// steps add to the run's shared problem list.
class FlowPreparation {
public:
    FlowPreparation(const FlowPreparer& preparer, std::vector<FlowProblem>& problems) : preparer_(preparer), problems_(problems) {}

    // The order of the settings matters: overrides, defaults, environment and FLOW_DIR come before
    // the device, whose text may use them, and DEVICE is set before the steps, which may use it.
    // `chain` holds the flow files being run, outermost first, and `prefix` is the number of the
    // run_flow step, or empty at the top.
    PreparedFlow prepare(const Flow& flow, const std::map<std::string, std::string>& runVariables,
                         const std::optional<std::string>& inheritedDevice, const std::vector<std::filesystem::path>& chain,
                         const std::string& prefix) {
        Scope scope;
        // Only a pointer is kept, so the caller's chain must live until this call returns.
        scope.chain = &chain;
        if (flow.url) {
            const auto file = standardizedPath(*flow.url);
            scope.fileName = flow.url->filename().string();
            scope.folder = file.parent_path();
        } else {
            // A flow with no file still needs a name to place its problems, and its relative paths
            // start from the working directory.
            scope.fileName = flow.name + ".yaml";
            std::error_code ignored;
            scope.folder = std::filesystem::current_path(ignored);
        }

        FlowVariables& variables = scope.variables;
        variables.overrides = preparer_.overrides;
        // emplace leaves a name that is already there alone: with user=ann in the preparer's
        // overrides, a run_flow giving user=bob still runs with ann.
        for (const auto& [name, value] : runVariables) variables.overrides.emplace(name, value);  // --var beats run_flow
        variables.defaults = flow.variables;
        scope.declaredSecrets = flow.secrets;
        variables.environment = preparer_.environment;
        variables.builtIn["FLOW_DIR"] = scope.folder.string();

        // The preparer's device wins, then the one of the calling flow, then the flow's own. The
        // flow's own text is expanded only when it is the one chosen, so a bad variable in it is
        // no problem when another device applies.
        if (preparer_.device) {
            scope.device = preparer_.device;
        } else if (inheritedDevice) {
            scope.device = inheritedDevice;
        } else if (flow.device) {
            try {
                scope.device = variables.expand(*flow.device);
            } catch (const std::exception& error) {
                problems_.push_back(FlowProblem{scope.fileName, std::nullopt, std::string("device: ") + error.what()});
            }
        }
        if (scope.device) variables.builtIn["DEVICE"] = *scope.device;

        PreparedFlow prepared;
        prepared.name = flow.name;
        if (flow.url) prepared.path = flow.url->string();
        prepared.device = scope.device;
        prepared.steps = steps(flow.steps, prefix, scope);
        // Must follow the steps, since usedNames is filled while they are prepared.
        prepared.secrets = scope.secretValues(scope.usedNames);
        return prepared;
    }

private:
    struct Scope {
        std::string fileName;
        std::filesystem::path folder;
        FlowVariables variables;
        std::optional<std::string> device;
        const std::vector<std::filesystem::path>* chain = nullptr;
        std::set<std::string> usedNames;
        std::vector<std::string> declaredSecrets;  // the flow's own secrets list

        // The values to hide for these names: those of the environment
        // that they reach, and the value of every variable the flow
        // declares secret (a --var one too), sorted.
        std::vector<std::string> secretValues(const std::set<std::string>& names) const {
            auto secrets = variables.secretValues(names);
            for (const auto& name : declaredSecrets) {
                const auto value = [&]() -> std::optional<std::string> {
                    try {
                        return variables.value(name);
                    } catch (const std::exception&) {
                        // Its own problem is reported where a step uses it.
                        return std::nullopt;
                    }
                }();
                // Empty values are left out because there is nothing in them to hide, and a value
                // shared by two names is listed once.
                if (value && !value->empty() && std::find(secrets.begin(), secrets.end(), *value) == secrets.end())
                    secrets.push_back(*value);
            }
            std::sort(secrets.begin(), secrets.end());
            return secrets;
        }
    };

    std::vector<PreparedStep> steps(const std::vector<FlowStep>& steps, const std::string& prefix, Scope& scope) {
        std::vector<PreparedStep> out;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Numbers come from the position in the source list, so a dropped step leaves a gap
            // and the others keep their numbers. The second step is "2" at the top and "3.2"
            // inside step 3.
            const std::string number = prefix.empty() ? std::to_string(i + 1) : prefix + "." + std::to_string(i + 1);
            if (auto prepared = step(steps[i], number, scope)) out.push_back(std::move(*prepared));
        }
        return out;
    }

    void useNames(const json& value, Scope& scope) {
        auto names = FlowVariables::names(value);
        scope.usedNames.insert(names.begin(), names.end());
    }

    std::optional<PreparedStep> step(const FlowStep& step, const std::string& number, Scope& scope) {
        const std::string place = step.line ? scope.fileName + ":" + std::to_string(*step.line) : scope.fileName;
        auto problem = [&](std::string message) { problems_.push_back(FlowProblem{place, "step " + number, std::move(message)}); };

        // Stays empty when the step's handler has reported a problem, and the step is then left
        // out.
        std::optional<PreparedStep::Action> action;
        if (const auto* tool = std::get_if<FlowStep::Tool>(&step.action)) {
            action = toolAction(*tool, scope, problem);
        } else if (const auto* check = std::get_if<FlowStep::Check>(&step.action)) {
            action = checkAction(*check, scope, problem);
        } else if (const auto* repeat = std::get_if<FlowStep::RepeatSteps>(&step.action)) {
            // The body is prepared once, whatever the count, so its variables have the same values
            // on each pass. The step's number becomes the prefix of its body's numbers.
            action = PreparedStep::RepeatSteps{repeat->times, steps(repeat->steps, number, scope)};
        } else if (const auto* retry = std::get_if<FlowStep::Retry>(&step.action)) {
            action = PreparedStep::Retry{retry->attempts, steps(retry->steps, number, scope)};
        } else if (const auto* run = std::get_if<FlowStep::RunFlow>(&step.action)) {
            action = runFlowAction(*run, number, scope, problem);
        }
        if (!action) return std::nullopt;
        return PreparedStep{number, step.title(), step.kind(), std::move(*action), step.timeout, step.retries, step.optional, place};
    }

    template <class Problem>
    std::optional<PreparedStep::Action> toolAction(const FlowStep::Tool& tool, Scope& scope, const Problem& problem) {
        json arguments;
        std::optional<json> shorthand;
        // The names of this step alone, kept apart from scope.usedNames, to find the secrets its
        // own problem sentences could quote.
        std::set<std::string> stepNames = FlowVariables::names(tool.arguments);
        try {
            useNames(tool.arguments, scope);
            arguments = scope.variables.expandAny(tool.arguments);
            if (tool.shorthand) {
                useNames(*tool.shorthand, scope);
                stepNames.merge(FlowVariables::names(*tool.shorthand));
                shorthand = scope.variables.expandAny(*tool.shorthand);
            }
        } catch (const std::exception& error) {
            problem(error.what());
            return std::nullopt;
        }
        auto shaped = preparer_.schema.shape(tool.name, arguments, shorthand);
        if (!shaped.problems.empty()) {
            // The sentences quote the expanded values; a secret among them
            // must not reach the terminal or a CI log.
            auto secrets = scope.secretValues(stepNames);
            // Order matters when one secret contains another: hiding "abc" before "abcdef" would
            // leave "def" readable.
            longestFirst(secrets);
            for (auto& sentence : shaped.problems) problem(hiddenSecrets(std::move(sentence), secrets));
            return std::nullopt;
        }
        // Files a tool reads are taken relative to the flow's folder, not the working directory:
        // in /work/flows, "../data/a.png" becomes /work/data/a.png. Absolute paths, paths starting
        // with "~" and empty ones stay as written.
        if (const auto* facts = ToolFacts::of(tool.name); facts && shaped.arguments.is_object()) {
            for (const auto& argument : facts->readPaths) {
                auto value = shaped.arguments.find(argument);
                if (value == shaped.arguments.end() || !value->is_string()) continue;
                const auto& path = value->get_ref<const std::string&>();
                // `path` refers to the string inside `value`; the assignment builds the new text
                // first, and `path` must not be used after it.
                if (path.empty() || path.front() == '/' || path.front() == '~') continue;
                *value = (scope.folder / path).lexically_normal().string();
            }
        }
        const auto schemaTool = preparer_.schema.tools.find(tool.name);
        const bool acceptsDevice = schemaTool != preparer_.schema.tools.end() && schemaTool->second.acceptsDevice();
        return PreparedStep::Tool{tool.name, std::move(shaped.arguments), acceptsDevice};
    }

    template <class Problem>
    std::optional<PreparedStep::Action> checkAction(const FlowStep::Check& check, Scope& scope, const Problem& problem) {
        // The fields that are set are gathered into one array so that a single call records all
        // their names.
        json texts = json::array();
        for (const auto* field : {&check.check.text, &check.check.type, &check.check.label, &check.check.value, &check.check.identifier})
            if (*field) texts.push_back(**field);
        useNames(texts, scope);
        FlowCheck expanded;
        try {
            expanded = check.check.expanded(scope.variables);
        } catch (const std::exception& error) {
            problem(error.what());
            return std::nullopt;
        }
        // A text check runs on wait_for and any other check on list_elements, so a schema without
        // that tool makes the step a problem now rather than during the run.
        const std::string needed = check.check.isText() ? "wait_for" : "list_elements";
        if (!preparer_.schema.tools.count(needed)) {
            problem("This Tolvane has no " + needed + ", which the check needs: update Tolvane.");
            return std::nullopt;
        }
        return PreparedStep::Check{std::move(expanded), check.absent};
    }

    // The loop and depth checks come before the file is read; without them, flows that run each
    // other would recurse without end.
    template <class Problem>
    std::optional<PreparedStep::Action> runFlowAction(const FlowStep::RunFlow& run, const std::string& number, Scope& scope,
                                                      const Problem& problem) {
        std::string path;
        try {
            useNames(run.path, scope);
            path = scope.variables.expand(run.path);
        } catch (const std::exception& error) {
            problem(error.what());
            return std::nullopt;
        }
        const std::filesystem::path resolved = standardizedPath(path.starts_with("/") ? std::filesystem::path(path) : scope.folder / path);
        const auto& chain = *scope.chain;
        // The chain holds only the flows above this step, so a flow may run the same file twice in
        // a row, but a running b running a is refused.
        if (std::find(chain.begin(), chain.end(), resolved) != chain.end()) {
            problem("run_flow " + path + " runs a flow that's already running (a loop).");
            return std::nullopt;
        }
        // The chain already counts the current flow's file: with a limit of 3, a chain of two
        // files may add a third and a chain of three may not.
        if (chain.size() > static_cast<std::size_t>(Flow::maxDepth - 1)) {
            problem("run_flow goes more than " + std::to_string(Flow::maxDepth) + " flows deep.");
            return std::nullopt;
        }
        std::map<std::string, std::string> variables;
        try {
            for (const auto& [name, value] : run.variables) {
                // Values are expanded with the calling flow's variables, so the nested flow
                // receives finished texts, and the names count as used by the caller.
                useNames(value, scope);
                variables[name] = scope.variables.expand(value);
            }
        } catch (const std::exception& error) {
            problem(error.what());
            return std::nullopt;
        }
        auto read = FlowParser::read(resolved);
        // Added even when a flow was built, since a readable flow can still have problems.
        problems_.insert(problems_.end(), read.problems.begin(), read.problems.end());
        if (!read.flow) return std::nullopt;
        // Extends a copy, so later steps of this flow don't see the nested file as running.
        auto nestedChain = chain;
        nestedChain.push_back(resolved);
        return PreparedStep::Flow{prepare(*read.flow, variables, scope.device, nestedChain, number)};
    }

    const FlowPreparer& preparer_;
    std::vector<FlowProblem>& problems_;
};

}  // namespace

PreparedFlow FlowPreparer::prepare(const std::filesystem::path& url) const {
    auto read = FlowParser::read(url);
    // Without a flow there is nothing to prepare. With one, preparation goes on despite reading
    // problems, so both kinds are thrown together.
    if (!read.flow) throw FlowProblems(std::move(read.problems));
    std::vector<FlowProblem> problems = std::move(read.problems);
    auto prepared = FlowPreparation(*this, problems).prepare(*read.flow, {}, std::nullopt, {standardizedPath(url)}, "");
    // Reading problems were put in the list ahead of those from preparation, so the list is
    // ordered before it is thrown.
    if (!problems.empty()) throw FlowProblems(orderedProblems(std::move(problems)));
    return prepared;
}

PreparedFlow FlowPreparer::prepare(const Flow& flow) const {
    std::vector<FlowProblem> problems;
    std::vector<std::filesystem::path> chain;
    // The flow's own file starts the chain, so a step that runs that same file is caught as a
    // loop.
    if (flow.url) chain.push_back(standardizedPath(*flow.url));
    auto prepared = FlowPreparation(*this, problems).prepare(flow, {}, std::nullopt, chain, "");
    if (!problems.empty()) throw FlowProblems(std::move(problems));
    return prepared;
}

}  // namespace tolvane
