/*
 * Turns the text of a flow file into a Flow and collects the problems it finds on the way.
 * document() makes a tree through the JSON or YAML reader; a Reader then walks it from flow()
 * through steps() and step() to a method for the form of the step, and returns to steps() for the
 * lists inside repeat and retry. A path such as "/steps/0/label" goes down with the values so that
 * a problem can be given its line. The walk goes on after a bad step; read() hands back flow and
 * problems together, while load() and parse() throw if there are any problems.
 */
#include "flows/FlowParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "flows/FlowSchema.h"
#include "flows/FlowVariables.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/StoredFile.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

using nlohmann::json;

// Shared by namedStep(), toolStep() and shorthandStep(), so that each way of writing a tool call
// refuses this tool in the same words.
constexpr const char* batchCommandsProblem =
    "batch_commands can't run in a flow: give its commands as the flow's own steps.";

// A lower-case letter, then lower-case letters, digits and underscores.
bool isToolName(std::string_view name) {
    // "tap_text" passes, "Tap" and "_tap" don't. The empty test has to come first, since front()
    // needs a character.
    if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// What every step may give beside its action.
bool isStepKey(const std::string& key) {
    // actionKey() takes any key not listed here for an action. A new common option must be added
    // here as well as in readStepFields(), or a step using it would seem to do two things.
    static constexpr std::string_view stepKeys[] = {"label", "timeout", "retries", "optional"};
    return std::find(std::begin(stepKeys), std::end(stepKeys), key) != std::end(stepKeys);
}

bool endsInJSON(std::string_view name) {
    const std::string lower = text::lowercased(name);
    // The length test keeps the subtraction from wrapping around for names shorter than five
    // characters.
    return lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".json") == 0;
}

// The name without its extension; a name that is only a dot and a word
// (".flow") has none.
std::string withoutExtension(const std::string& name) { return std::filesystem::path(name).stem().string(); }

// nlohmann's reader keeps positive whole numbers above the signed range as
// unsigned; a flow's whole numbers are signed, so those become floating
// numbers, as any number too large for a whole number does.
json signedNumbers(json value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // 9223372036854775807 is the largest number that stays whole; 9223372036854775808 becomes
        // a floating number.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return json(static_cast<double>(n));
        return json(static_cast<std::int64_t>(n));
    }
    // Maps and lists are converted in place at any depth, so later code meets no unsigned numbers
    // in a JSON flow.
    if (value.is_structured())
        for (auto& item : value) item = signedNumbers(std::move(item));
    return value;
}

// A flow is text someone wrote: a few MiB is more than any holds.
constexpr std::size_t flowFileLimit = StoredFile::settingsLimit;

// Why a flow file can't be read, as a flow problem says it after "Can't
// read it: ".
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole file's bytes; throws Unreadable with the system's reason, or
// with what stands there instead of a file and what to do.
std::string readFileBytes(const std::filesystem::path& path) {
    // The outcomes are told apart in order: bytes read, no file there, a system error with its
    // number, and last a refusal by StoredFile itself, which brings its own wording and remedy.
    auto stored = StoredFile::read(path, flowFileLimit);
    if (stored.state == StoredFile::State::read) return std::move(stored.bytes);
    if (stored.state == StoredFile::State::missing) throw Unreadable(std::strerror(ENOENT));
    if (stored.error != 0) throw Unreadable(std::strerror(stored.error));
    throw Unreadable("it " + stored.refusal + "; " + stored.remedy);
}

// What follows "is true or false" for a value that is neither.
std::string booleanReason(const json& value) {
    // The text "yes" gives ", not yes (only true and false are)", which completes "optional is
    // true or false". A value that isn't a text adds nothing.
    if (!value.is_string()) return "";
    const auto& t = value.get_ref<const std::string&>();
    static constexpr std::string_view lookAlikes[] = {"yes", "no", "on", "off", "y", "n"};
    const std::string lower = text::lowercased(t);
    const bool lookAlike = std::find(std::begin(lookAlikes), std::end(lookAlikes), lower) != std::end(lookAlikes);
    return ", not " + t + (lookAlike ? " (only true and false are)" : "");
}

bool isPresent(const json* value) { return value && !value->is_null(); }

const auto member = jsonmember::find;

// The upper bound is included and zero is not. NaN fails the comparisons and infinity fails the
// upper bound, so neither gets through.
bool validTimeout(const json& value) {
    const auto seconds = FlowParser::numericValue(value);
    return seconds && *seconds > 0 && *seconds <= 3600;
}

}  // namespace

FlowParser::Reader::Reader(FlowDocument document_) : document(std::move(document_)) {}

// With a line on record the place reads "login.yaml:7". JSON documents carry no lines, so their
// problems name just the file.
std::string FlowParser::Reader::place(const std::string& path) const {
    const auto line = document.lines.find(path);
    if (line == document.lines.end()) return document.name;
    return document.name + ":" + std::to_string(line->second);
}

// `step` is the wording from StepFrame, such as "step 2.1", or none for a problem of the flow as a
// whole. `path` serves only to look up the line and isn't shown.
void FlowParser::Reader::problem(std::string message, std::optional<std::string> step, const std::string& path) {
    problems.push_back(FlowProblem{place(path), std::move(step), std::move(message)});
}

// An empty result means either that nothing was given or that the value was refused; only the
// refusal records a problem. Callers can keep their default in both cases.
std::optional<std::string> FlowParser::Reader::text(const json* value, std::string_view key, const std::string& path) {
    if (!isPresent(value)) return std::nullopt;
    if (auto scalar = FlowSchema::scalarText(*value)) return scalar;
    problem(std::string(key) + " is a text.", std::nullopt, path);
    return std::nullopt;
}

// Returns no flow when the root has the wrong shape or a map has no usable step list. Otherwise a
// flow comes back even if problems were recorded, so callers must look at both.
std::optional<Flow> FlowParser::Reader::flow(const std::optional<std::filesystem::path>& url) {
    const json& root = document.root;
    // "login.yaml" gives the name "login" until a name in the file replaces it.
    const std::string defaultName = url ? url->stem().string() : withoutExtension(document.name);

    // A bare list has no room for a name, device or variables. Its steps hang directly under the
    // root, so their paths start "/0", "/1" and so on.
    if (root.is_array()) {
        Flow flow;
        flow.name = defaultName;
        flow.url = url;
        flow.steps = steps(root, "", "");
        return flow;
    }
    if (!root.is_object()) {
        problems.push_back(FlowProblem{document.name, std::nullopt, "A flow is a map with steps (or a list of steps)."});
        return std::nullopt;
    }

    static constexpr std::string_view allowed[] = {"name", "device", "variables", "env", "secrets", "steps", "commands", "stop_on_error"};
    // Unknown keys don't end the reading: the rest is still walked, so that one pass reports as
    // many problems as it can.
    for (const auto& [key, value] : root.items())  // nlohmann keeps keys in ascending order
        if (std::find(std::begin(allowed), std::end(allowed), key) == std::end(allowed))
            problem("Unknown key " + key + ". A flow has: name, device, variables, steps.", std::nullopt, "/" + key);

    const json* stepsValue = member(root, "steps");
    const json* commandsValue = member(root, "commands");
    // Reading goes on with steps after this, so problems inside that list are reported as well.
    if (stepsValue && commandsValue)
        problems.push_back(FlowProblem{document.name, std::nullopt, "Give steps or commands, not both."});

    Flow flow;
    flow.name = defaultName;
    flow.url = url;
    if (auto name = text(member(root, "name"), "name", "/name")) flow.name = *name;
    flow.device = text(member(root, "device"), "device", "/device");

    // Both keys fill the same map, and env comes second: a name given in both ends up with the
    // value from env.
    for (const char* key : {"variables", "env"}) {
        const json* variables = member(root, key);
        if (!variables || variables->is_null()) continue;
        const std::string path = std::string("/") + key;
        if (!variables->is_object()) {
            problem(std::string(key) + " is a map of NAME: value.", std::nullopt, path);
            continue;
        }
        for (const auto& [name, value] : variables->items()) {
            const std::string entryPath = path + "/" + name;
            // A bad entry is reported and left out, and the entries after it are still read.
            if (!FlowVariables::isName(name)) {
                problem(name + " isn't a variable name: letters, digits and _, not starting with a digit.", std::nullopt, entryPath);
                continue;
            }
            const auto scalar = FlowSchema::scalarText(value);
            if (!scalar) {
                problem("Variable " + name + " is a text, a number or true/false.", std::nullopt, entryPath);
                continue;
            }
            flow.variables[name] = *scalar;
        }
    }

    if (const json* secrets = member(root, "secrets"); secrets && !secrets->is_null()) {
        if (!secrets->is_array()) {
            problem("secrets is a list of variable names.", std::nullopt, "/secrets");
        } else {
            for (std::size_t i = 0; i < secrets->size(); ++i) {
                const json& entry = (*secrets)[i];
                const std::string entryPath = "/secrets/" + std::to_string(i);
                if (!entry.is_string() || !FlowVariables::isName(entry.get<std::string>())) {
                    problem((entry.is_string() ? entry.get<std::string>() : entry.dump()) +
                                " isn't a variable name: letters, digits and _, not starting with a digit.",
                            std::nullopt, entryPath);
                    continue;
                }
                // A name listed twice is kept once, at its first position, without a problem.
                if (std::find(flow.secrets.begin(), flow.secrets.end(), entry.get<std::string>()) == flow.secrets.end())
                    flow.secrets.push_back(entry.get<std::string>());
            }
        }
    }

    // The Boolean true is accepted because it asks for what a run does anyway. Any other value
    // present here is a problem, though the steps are still read.
    if (const json* stop = member(root, "stop_on_error"); stop && !(stop->is_boolean() && stop->get<bool>()))
        problem("A flow always stops at the first step that fails: mark a step optional: true to go on after it.", std::nullopt,
                "/stop_on_error");

    // With neither key in the file this falls to "commands", a path that has no line, so the
    // problem below names the file alone.
    const std::string stepsKey = stepsValue ? "steps" : "commands";
    const json* list = stepsValue ? stepsValue : commandsValue;
    if (!list || !list->is_array() || list->empty()) {
        problem("steps is a list of at least one step.", std::nullopt, "/" + stepsKey);
        return std::nullopt;
    }
    flow.steps = steps(*list, "/" + stepsKey, "");
    return flow;
}

// Numbers for people count from 1 and paths from 0: with the prefix "2." the first inner step is
// "2.1" while its path ends in "/0". Both come from the position in the list, so a step that is
// dropped doesn't renumber the ones after it.
std::vector<FlowStep> FlowParser::Reader::steps(const json& list, const std::string& path, const std::string& prefix) {
    std::vector<FlowStep> out;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto read = step(list[i], path + "/" + std::to_string(i), prefix + std::to_string(i + 1)))
            out.push_back(std::move(*read));
    return out;
}

// Finds the form of a step in a fixed order: a bare name, a map with the key "tool", then a map
// whose one action key is either a built-in word or a tool's name. Returns nothing for a step that
// can't be built, with the reason among the problems.
std::optional<FlowStep> FlowParser::Reader::step(const json& value, const std::string& path, const std::string& number) {
    StepFrame frame;
    frame.path = path;
    frame.number = number;
    frame.text = "step " + number;
    if (auto found = document.lines.find(path); found != document.lines.end()) frame.line = found->second;

    // A bare name can't carry a label, time-out or other option, so the frame's defaults go into
    // the step.
    if (value.is_string()) return namedStep(value.get_ref<const std::string&>(), frame);
    if (!value.is_object()) {
        problem("A step is a map, e.g. tap_text: Sign In.", frame.text, path);
        return std::nullopt;
    }
    // This must run before any build(), which copies the options out of the frame.
    if (!readStepFields(value, frame)) return std::nullopt;
    if (value.contains("tool")) return toolStep(value, frame);

    const auto action = actionKey(value, frame);
    if (!action) return std::nullopt;
    const std::string& key = *action;
    const json* given = member(value, key);
    // A key with nothing after it reads as null. Dropping the pointer makes that the same as no
    // value: a tool is then called without arguments, while checks, loops and run_flow report what
    // they need.
    if (given && given->is_null()) given = nullptr;
    const std::string base = path + "/" + key;
    if (key == "assert_visible" || key == "assert_not_visible") return checkStep(key, given, base, frame);
    if (key == "repeat" || key == "retry") return loopStep(key, given, base, frame);
    if (key == "run_flow") return runFlowStep(given, base, frame);
    return shorthandStep(key, given, base, frame);
}

// Each form of step is built here, so the options and the line reach all of them in the same way.
FlowStep FlowParser::Reader::StepFrame::build(FlowStep::Action action) const {
    return FlowStep(std::move(action), label, timeout, retries, optional, line);
}

// False means the step can't be used and must be dropped. A bad label is the exception: it is
// recorded, and the step goes on without one.
bool FlowParser::Reader::readStepFields(const json& value, StepFrame& frame) {
    const std::string& path = frame.path;
    frame.label = text(member(value, "label"), "label", path + "/label");
    if (const json* given = member(value, "timeout")) {
        if (!validTimeout(*given)) {
            problem("timeout is seconds, more than 0 and at most 3600.", frame.text, path + "/timeout");
            return false;
        }
        frame.timeout = numericValue(*given);
    }
    if (const json* given = member(value, "retries")) {
        // integerValue() lets 3.0 pass as 3 but not 2.5. Zero is allowed, since this counts
        // attempts beyond the first.
        const auto count = integerValue(*given);
        if (!count || *count < 0 || *count > 20) {
            problem("retries is a number from 0 to 20.", frame.text, path + "/retries");
            return false;
        }
        frame.retries = *count;
    }
    if (const json* given = member(value, "optional")) {
        if (!given->is_boolean()) {
            problem("optional is true or false" + booleanReason(*given) + ".", frame.text, path + "/optional");
            return false;
        }
        frame.optional = given->get<bool>();
    }
    return true;
}

// The names of built-in actions get no special treatment here: a bare "repeat" becomes a call of a
// tool with that name.
std::optional<FlowStep> FlowParser::Reader::namedStep(const std::string& name, const StepFrame& frame) {
    if (!isToolName(name)) {
        problem("A step is a tool's name or a map: " + name, frame.text, frame.path);
        return std::nullopt;
    }
    if (name == "batch_commands") {
        problem(batchCommandsProblem, frame.text, frame.path);
        return std::nullopt;
    }
    return frame.build(FlowStep::Tool{name, json::object(), std::nullopt});
}

// The long form, with the name and arguments under keys of their own. It leaves `shorthand` empty,
// so there is no bare value for the tool schemas to place.
std::optional<FlowStep> FlowParser::Reader::toolStep(const json& value, const StepFrame& frame) {
    const std::string& path = frame.path;
    // A stray key is recorded without ending the step, so a wrong tool name or wrong arguments are
    // reported along with it.
    for (const auto& [key, item] : value.items())
        if (key != "tool" && key != "arguments" && !isStepKey(key))
            problem("Unknown key " + key + " next to tool.", frame.text, path + "/" + key);
    const json& tool = value.at("tool");
    if (!tool.is_string() || !isToolName(tool.get_ref<const std::string&>())) {
        problem("tool is a tool's name.", frame.text, path + "/tool");
        return std::nullopt;
    }
    json arguments = json::object();
    // A missing or null value leaves the empty map; any other value that isn't a map ends the
    // step.
    if (const json* given = member(value, "arguments"); isPresent(given)) {
        if (!given->is_object()) {
            problem("arguments is a map.", frame.text, path + "/arguments");
            return std::nullopt;
        }
        arguments = *given;
    }
    if (tool == "batch_commands") {
        problem(batchCommandsProblem, frame.text, path);
        return std::nullopt;
    }
    return frame.build(FlowStep::Tool{tool.get<std::string>(), std::move(arguments), std::nullopt});
}

// Exactly one key must remain once the step's options are set aside. The keys arrive in ascending
// order, so a step with wait and tap is reported as "tap, wait" whichever was written first.
std::optional<std::string> FlowParser::Reader::actionKey(const json& value, const StepFrame& frame) {
    std::vector<std::string> actionKeys;
    for (const auto& [key, item] : value.items())
        if (!isStepKey(key)) actionKeys.push_back(key);
    if (actionKeys.empty()) {
        problem("The step says nothing to do: give a tool, e.g. tap_text: Sign In.", frame.text, frame.path);
        return std::nullopt;
    }
    if (actionKeys.size() > 1) {
        std::string joined;
        for (const auto& key : actionKeys) joined += (joined.empty() ? "" : ", ") + key;
        problem("One thing per step: " + joined + ". Put each in a step of its own (- " + actionKeys.front() + ": \u2026).",
                frame.text, frame.path);
        return std::nullopt;
    }
    return actionKeys.front();
}

std::optional<FlowStep> FlowParser::Reader::checkStep(const std::string& key, const json* given, const std::string& base,
                                                      StepFrame& frame) {
    // The frame's time-out goes in by reference: one inside the check replaces the step's own.
    // With 10 on the step and 2 in the check, the step gets 2. This has to happen before build()
    // copies it.
    auto check = this->check(given, frame.text, base, frame.timeout);
    if (!check) return std::nullopt;
    return frame.build(FlowStep::Check{std::move(*check), key == "assert_not_visible"});
}

std::optional<FlowStep> FlowParser::Reader::loopStep(const std::string& key, const json* given, const std::string& base,
                                                     const StepFrame& frame) {
    const std::string& stepText = frame.text;
    const bool repeat = key == "repeat";
    const char* countKey = repeat ? "times" : "attempts";
    // `given` may be null or of any type here, so the map test must come before the lookup.
    const json* inner = given && given->is_object() ? member(*given, "steps") : nullptr;
    if (!inner || !inner->is_array() || inner->empty()) {
        problem(repeat ? "repeat is a map: times: 3, steps: [ \u2026 ]." : "retry is a map: attempts: 3, steps: [ \u2026 ].",
                stepText, base);
        return std::nullopt;
    }
    for (const auto& [innerKey, item] : given->items())
        if (innerKey != countKey && innerKey != "steps")
            problem("Unknown key " + innerKey + (repeat ? " in repeat (it has times and steps)." : " in retry (it has attempts and steps)."),
                    stepText, base + "/" + innerKey);
    // A retry without attempts tries 3 times, whereas repeat has no default and must say how
    // often.
    int count = 3;
    const json* countValue = member(*given, countKey);
    const int most = repeat ? 1000 : 20;
    // A retry without a count skips the range test and keeps the default. A repeat without one
    // goes in with an empty result and is refused.
    if (countValue || repeat) {
        const auto read = countValue ? integerValue(*countValue) : std::nullopt;
        if (!read || *read < 1 || *read > most) {
            problem(repeat ? "repeat's times is a number from 1 to 1000." : "retry's attempts is a number from 1 to 20.", stepText,
                    base + "/" + countKey);
            return std::nullopt;
        }
        count = *read;
    }
    // Inner numbers grow from the outer one: step 2 hands down "2.", and a loop at 2.1 hands down
    // "2.1.". Inner steps that can't be read are missing from the list, but their problems are on
    // record.
    auto innerSteps = steps(*inner, base + "/steps", frame.number + ".");
    if (repeat) return frame.build(FlowStep::RepeatSteps{count, std::move(innerSteps)});
    return frame.build(FlowStep::Retry{count, std::move(innerSteps)});
}

// Accepts a bare path or a map with path and variables. The other file isn't opened here, so a
// path that leads nowhere is no problem at this stage.
std::optional<FlowStep> FlowParser::Reader::runFlowStep(const json* given, const std::string& base, const StepFrame& frame) {
    const std::string& stepText = frame.text;
    if (given && given->is_string() && !given->get_ref<const std::string&>().empty())
        return frame.build(FlowStep::RunFlow{given->get<std::string>(), {}});
    const json* runPath = given && given->is_object() ? member(*given, "path") : nullptr;
    if (!runPath || !runPath->is_string() || runPath->get_ref<const std::string&>().empty()) {
        problem("run_flow is a file's path, or a map: path, variables.", stepText, base);
        return std::nullopt;
    }
    for (const auto& [innerKey, item] : given->items())
        if (innerKey != "path" && innerKey != "variables")
            problem("Unknown key " + innerKey + " in run_flow (it has path and variables).", stepText, base + "/" + innerKey);
    // The path is kept as written, neither resolved nor normalised.
    FlowStep::RunFlow run{runPath->get<std::string>(), {}};
    if (const json* variables = member(*given, "variables")) {
        if (!variables->is_object()) {
            problem("run_flow's variables is a map of NAME: value.", stepText, base + "/variables");
            return std::nullopt;
        }
        // Only pairs with a proper name and a scalar value are kept; the others are reported one
        // by one while the step itself stays.
        for (const auto& [name, item] : variables->items()) {
            const auto scalar = FlowSchema::scalarText(item);
            if (FlowVariables::isName(name) && scalar) {
                run.variables[name] = *scalar;
                continue;
            }
            problem("run_flow's variable " + name + " needs a name of letters, digits and _, and a text or number.", stepText,
                    base + "/variables/" + name);
        }
    }
    return frame.build(std::move(run));
}

// Reads the short form, where the key is the tool's name and its value gives the arguments: a map
// is taken as it is, a single bare value is kept as the shorthand, and no value means no
// arguments. A list is refused.
std::optional<FlowStep> FlowParser::Reader::shorthandStep(const std::string& key, const json* given, const std::string& base,
                                                          const StepFrame& frame) {
    if (!isToolName(key)) {
        problem(key + " isn't a tool's name.", frame.text, base);
        return std::nullopt;
    }
    FlowStep::Tool tool{key, json::object(), std::nullopt};
    if (given && given->is_object()) {
        tool.arguments = *given;
    } else if (given && given->is_array()) {
        problem(key + "'s arguments are a map, e.g. " + key + ": { name: value }.", frame.text, base);
        return std::nullopt;
    } else if (given) {
        tool.shorthand = *given;
    }
    if (key == "batch_commands") {
        problem(batchCommandsProblem, frame.text, frame.path);
        return std::nullopt;
    }
    return frame.build(std::move(tool));
}

// Reads either form of a check, a bare text or a map of fields. `timeout` is written only when the
// map holds a valid one; otherwise the caller's value stays.
std::optional<FlowCheck> FlowParser::Reader::check(const json* value, const std::string& step, const std::string& path,
                                                   std::optional<double>& timeout) {
    // Booleans are kept out because scalarText() would turn them into text, and "assert_visible:
    // true" would then look for the word "true". They fall through to the problem below instead.
    if (isPresent(value) && !value->is_boolean()) {
        if (auto scalar = FlowSchema::scalarText(*value)) {
            FlowCheck check;
            check.text = *scalar;
            return check;
        }
    }
    if (!isPresent(value) || !value->is_object()) {
        problem("A check is a text (assert_visible: Welcome) or an element's fields (type, label, value, identifier, selected, disabled, "
                "focused, on).",
                step, path);
        return std::nullopt;
    }
    static constexpr std::string_view keys[] = {"text",     "type",     "label",   "value", "identifier",
                                                "selected", "disabled", "focused", "on",    "timeout"};
    for (const auto& [key, item] : value->items())
        if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys))
            problem("Unknown key " + key +
                        " in a check (it has text, type, label, value, identifier, selected, disabled, focused, on, timeout).",
                    step, path + "/" + key);

    FlowCheck check;
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"text", &check.text}, {"type", &check.type}, {"label", &check.label}, {"value", &check.value}, {"identifier", &check.identifier}};
    for (const auto& [key, field] : texts)
        if (const json* given = member(*value, key)) *field = FlowSchema::scalarText(*given);
    const std::pair<const char*, std::optional<bool>*> flags[] = {
        {"selected", &check.selected}, {"disabled", &check.disabled}, {"focused", &check.focused}, {"on", &check.on}};
    // A flag that isn't a Boolean is recorded as a problem and stays unset, so the flags after it
    // are still looked at.
    for (const auto& [key, field] : flags) {
        const json* given = member(*value, key);
        if (!given) continue;
        if (given->is_boolean())
            *field = given->get<bool>();
        else
            problem(std::string(key) + " is true or false" + booleanReason(*given) + ".", step, path + "/" + key);
    }
    if (const json* given = member(*value, "timeout")) {
        if (!validTimeout(*given)) {
            problem("timeout is seconds, more than 0 and at most 3600.", step, path + "/timeout");
            return std::nullopt;
        }
        timeout = numericValue(*given);
    }
    // matches() is true for any element when no field is set, so such a check would say nothing
    // about the screen. A map holding only a timeout ends up here too.
    if (check == FlowCheck{}) {
        problem("The check needs text, or an element's type, label, value or identifier.", step, path);
        return std::nullopt;
    }
    return check;
}

// The NUL case throws the same kind of exception as a syntax error, so document() handles both in
// one place. The position it reports counts from 1.
json FlowParser::readJSON(std::string_view text) {
    // The JSON reader takes a NUL for the end of the text and would drop
    // whatever follows it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        throw json::parse_error::create(101, nul + 1, "syntax error: a NUL character in the text", nullptr);
    return signedNumbers(readJson(text, true));
}

// Throws FlowProblems for an empty text or for bad JSON in a file named .json. Other exceptions
// from the readers pass through to the caller.
FlowDocument FlowParser::document(std::string_view text, const std::string& name) {
    const std::string trimmed = text::trimmed(text);
    if (trimmed.empty()) throw FlowProblems({FlowProblem{name, std::nullopt, "The file is empty."}});
    const bool namedJSON = endsInJSON(name);
    // A name ending in .json demands JSON. For other names an opening brace or bracket is just a
    // hint, because YAML has maps and lists that start the same way.
    if (namedJSON || trimmed.front() == '{' || trimmed.front() == '[') {
        try {
            FlowDocument document;
            document.root = readJSON(trimmed);
            document.name = name;
            return document;
        } catch (const json::exception& error) {
            // Without the .json name the JSON error is dropped, and the text gets its second
            // chance as YAML below.
            if (namedJSON) throw FlowProblems({FlowProblem{name, std::nullopt, std::string("Not valid JSON: ") + error.what()}});
        }
    }
    // YAML gets the text untrimmed, so blank lines at the top still count towards the line
    // numbers.
    return readYAML(text, name);
}

// Failures to read the file or make sense of its text come back as problems in the result. A
// result without a flow has at least one problem to explain it.
FlowParser::ReadResult FlowParser::read(const std::filesystem::path& url) {
    std::string bytes;
    try {
        bytes = readFileBytes(url);
    } catch (const Unreadable& error) {
        // This problem shows the whole path, while the ones after it use the file's name alone.
        return {std::nullopt, {FlowProblem{url.string(), std::nullopt, std::string("Can't read it: ") + error.what() + "."}}};
    }
    const std::string name = url.filename().string();
    FlowDocument document;
    try {
        // Bytes that aren't valid text are converted with loss rather than ending the reading
        // here.
        document = FlowParser::document(text::fromBytesLossy(bytes), name);
    } catch (const FlowProblems& problems) {
        return {std::nullopt, problems.problems};
    } catch (const std::exception& error) {
        return {std::nullopt, {FlowProblem{name, std::nullopt, error.what()}}};
    }
    Reader reader(std::move(document));
    auto flow = reader.flow(url);
    // Flow and problems may both be filled: the flow then lacks whatever couldn't be read, and it
    // must not be taken as complete.
    return {std::move(flow), std::move(reader.problems)};
}

Flow FlowParser::load(const std::filesystem::path& url) {
    auto result = read(url);
    // A flow read in part counts as a failure too; the caller gets either a flow without problems
    // or the exception with the full list.
    if (!result.problems.empty() || !result.flow) throw FlowProblems(std::move(result.problems));
    return std::move(*result.flow);
}

// `url` supplies the default name and is stored in the flow, but no file is opened. Without it the
// default name comes from `name`.
Flow FlowParser::parse(std::string_view text, const std::string& name, const std::optional<std::filesystem::path>& url) {
    Reader reader(document(text, name));
    auto flow = reader.flow(url);
    if (!reader.problems.empty() || !flow) throw FlowProblems(std::move(reader.problems));
    return std::move(*flow);
}

// Looks at the folder's direct entries only, not at folders inside it. A folder that can't be
// listed makes the iterator throw, and that reaches the caller.
FlowParser::Files FlowParser::files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string extension = text::lowercased(entry.path().extension().string());
        if (extension == ".yaml" || extension == ".yml" || extension == ".json") entries.push_back(entry.path());
    }
    // Directory order is unspecified; sorting by the bytes of the name makes the result
    // repeatable, with "B.yaml" before "a.yaml" and "10.yaml" before "2.yaml".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    Files files;
    for (auto& path : entries) {
        const std::string name = path.filename().string();
        // A leading "_" or "." puts a file among the skipped ones without opening it.
        bool skip = name.front() == '_' || name.front() == '.';
        if (!skip && text::lowercased(path.extension().string()) == ".json") {
            try {
                const json root = readJson(readFileBytes(path), true);
                // A JSON map without steps or commands is taken for some other kind of data. A
                // JSON list stays among the flows, as the root of a flow may be a bare list.
                skip = root.is_object() && !root.contains("steps") && !root.contains("commands");
            } catch (const std::exception&) {
                // Running it reports why it cannot be read.
            }
        }
        (skip ? files.skipped : files.flows).push_back(std::move(path));
    }
    return files;
}

// Texts are tried as well, through readDecimal(), so a quoted number can serve where a number is
// expected. Booleans, null, maps and lists give nothing.
std::optional<double> FlowParser::numericValue(const json& value) {
    if (value.is_number_integer() || value.is_number_float()) return value.get<double>();
    if (value.is_string()) return readDecimal(value.get<std::string>());
    return std::nullopt;
}

std::optional<int> FlowParser::integerValue(const json& value) {
    const auto number = numericValue(value);
    // The bound of 1e9 keeps the cast within the range of int; callers apply their own narrower
    // limits afterwards.
    if (!number || !std::isfinite(*number) || *number != std::trunc(*number) || std::fabs(*number) >= 1e9) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace tolvane
