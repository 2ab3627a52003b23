#include "flows/FlowRecorder.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "toolfacts/ToolFacts.h"

namespace tolvane {
namespace {

using nlohmann::json;

// The argument that a step of the tool may give as its one bare value, as
// its row says; empty for none.
const std::string& recorderShortForm(const std::string& tool) {
    static const std::string none;
    const auto* facts = ToolFacts::of(tool);
    return facts ? facts->shortForm : none;
}

// Tools that still do the same when given the element's point instead of
// its ref.
bool replaysAtPoint(const std::string& tool) {
    const auto* facts = ToolFacts::of(tool);
    return facts && facts->replaysAtPoint;
}

// Names that the environment a flow runs in usually has already: a
// variable of that name would be filled by it instead of by the user.
bool hasReservedPrefix(const std::string& name) {
    static const char* const prefixes[] = {"LC_", "GITHUB_", "RUNNER_", "CI_"};
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

bool reservedName(const std::string& name, const std::map<std::string, std::string>& environment) {
    static const std::set<std::string> names = {
        "DEVICE", "FLOW_DIR", "USER", "USERNAME", "LOGNAME", "HOME",     "PATH",    "PWD",     "OLDPWD", "SHELL",
        "SHLVL",  "TERM",     "LANG", "LANGUAGE", "TMPDIR",  "TMP",      "TEMP",    "EDITOR",  "VISUAL", "PAGER",
        "HOST",   "HOSTNAME", "MAIL", "DISPLAY",  "TZ",      "CI",       "COLUMNS", "LINES",
    };
    return names.count(name) > 0 || environment.count(name) > 0 || hasReservedPrefix(name);
}

bool isASCIILetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The variable name a hint such as a field's label suggests: its first
// three runs of letters and digits in upper case, when that starts with a
// letter.
std::optional<std::string> nameFromHint(const std::string& hint) {
    const std::string upper = text::uppercased(hint);
    std::vector<std::string> runs;
    std::string run;
    for (char c : upper) {
        if (isASCIILetterOrDigit(c)) {
            run += c;
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    if (runs.size() > 3) runs.resize(3);
    std::string name = fmt::format("{}", fmt::join(runs, "_"));
    if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return std::nullopt;
    return name;
}

const auto textAt = jsonmember::text;

// A number of seconds, given as a number or as a text holding one.
std::optional<double> secondsValue(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    return readDecimal(value.get<std::string>());
}

// The half point nearest to a coordinate, halves away from zero.
double nearestHalf(double value) { return std::round(value * 2) / 2; }

bool isItemCount(const std::string& value) {
    static const text::Regex pattern("^<[0-9]+ items?>$");
    return pattern.matches(value);
}

std::string agentOf(const FlowRecordedCall& call) { return call.agent.value_or("Agent"); }

bool isReplayable(const FlowRecordedCall& call) {
    return !call.failed && !call.isBatch && !FlowRecorder::skipsTool(call.tool);
}

// Device names that name more than one device: one the app says another
// device has too, or one the calls used for devices of different UDIDs.
std::set<std::string> sharedDeviceNames(const std::vector<const FlowRecordedCall*>& calls) {
    std::set<std::string> shared;
    std::map<std::string, std::string> udidOf;
    for (const auto* call : calls) {
        if (!call->deviceName) continue;
        if (call->deviceNameShared.value_or(false)) shared.insert(*call->deviceName);
        if (!call->deviceUDID) continue;
        const auto [known, added] = udidOf.emplace(*call->deviceName, *call->deviceUDID);
        if (!added && known->second != *call->deviceUDID) shared.insert(*call->deviceName);
    }
    return shared;
}

// How a flow names the call's device: its name, or its UDID when the name
// is shared.
std::optional<std::string> deviceNaming(const FlowRecordedCall& call, const std::set<std::string>& sharedNames) {
    if (call.deviceName && call.deviceUDID && sharedNames.count(*call.deviceName)) return call.deviceUDID;
    return call.deviceName;
}

// Whether every value the caller hid in the call's arguments sits in a
// text, where a variable can stand for it.
bool hiddenValuesAreWritable(const FlowRecordedCall& call) {
    if (call.hidden.empty()) return true;
    const json arguments = json::parse(call.arguments, nullptr, false);
    if (!arguments.is_object()) return false;
    return std::all_of(call.hidden.begin(), call.hidden.end(), [&](const std::string& key) {
        if (std::find(call.secrets.begin(), call.secrets.end(), key) != call.secrets.end()) return true;
        const auto* value = jsonmember::find(arguments, key);
        return !value ||
               (value->is_string() && value->get_ref<const std::string&>().find("***") != std::string::npos);
    });
}

// The state that the calls of one saved flow share while they are turned
// into steps.
struct Conversion {
    const std::optional<std::string>& device;
    const std::map<std::string, std::string>& environment;
    const std::set<std::string>& sharedNames;
    std::vector<std::string> missing;
    std::vector<std::string> secrets;  // variables standing for hidden values
    std::vector<std::pair<std::string, std::string>> placeholders;

    // The first of base, base_2, … that no variable of the flow or the
    // environment has.
    std::string unusedName(const std::string& base) const {
        auto taken = [&](const std::string& name) {
            return std::find(missing.begin(), missing.end(), name) != missing.end() ||
                   std::find(secrets.begin(), secrets.end(), name) != secrets.end() || reservedName(name, environment);
        };
        std::string name = base;
        for (int suffix = 2; taken(name); ++suffix) name = base + "_" + std::to_string(suffix);
        return name;
    }

    std::string makeVariable(const std::string& key, const json& arguments, const FlowRecordedCall& call) {
        std::optional<std::string> hint = textAt(arguments, "field");
        if (!hint && call.element) hint = call.element->label ? call.element->label : call.element->identifier;
        std::optional<std::string> base = hint ? nameFromHint(*hint) : std::nullopt;
        if (!base) base = key == "text" ? std::string("TEXT") : text::uppercased(key);
        if (reservedName(*base, environment)) *base += "_TEXT";
        // A name under a reserved prefix stays reserved whatever follows it,
        // so numbering it would never end.
        if (hasReservedPrefix(*base)) *base = reservedName("TEXT", environment) ? "TEXT_TEXT" : "TEXT";
        return unusedName(*base);
    }

    // Every "***" that hid a value in the text becomes a secret variable of
    // its own: the value was never kept, so the user gives it at run time.
    std::string referencingSecrets(const std::string& value, const std::string& tool, const std::string& key) {
        static constexpr std::string_view mark = "***";
        std::string written;
        std::size_t from = 0;
        for (std::size_t at = value.find(mark); at != std::string::npos; at = value.find(mark, from)) {
            const std::string name = unusedName(reservedName("SECRET", environment) ? "SECRET_VALUE" : "SECRET");
            secrets.push_back(name);
            placeholders.emplace_back(name, tool + "'s " + key + ": a secret value, which Tolvane doesn't keep");
            written.append(value, from, at - from);
            written += "${" + name + "}";
            from = at + mark.size();
        }
        written.append(value, from, std::string::npos);
        return written;
    }

    FlowStep step(const FlowRecordedCall& call, std::vector<std::string>& comments) {
        json arguments = json::parse(call.arguments, nullptr, false);
        if (!arguments.is_object()) arguments = json::object();
        std::string tool = call.tool;
        arguments.erase("then");
        arguments.erase("target");
        nameDevice(call, arguments);
        keepSecrets(call, tool, arguments, comments);
        if (auto ref = textAt(arguments, "ref")) replaceRef(call, *ref, tool, arguments, comments);
        if (arguments.contains("within") && tool == "tap_text") {
            arguments.erase("within");
            comments.push_back("within a ref not kept");
        }
        return written(tool, std::move(arguments));
    }

    // The device as the flow names it: nothing when it is the flow's own.
    void nameDevice(const FlowRecordedCall& call, json& arguments) const {
        const auto named = deviceNaming(call, sharedNames);
        if (auto d = textAt(arguments, "device")) {
            // The agent's own word for the device, unless it is the call's
            // device by a name that several devices share.
            const std::string meant = named && (d == call.deviceName || d == call.deviceUDID) ? *named : *d;
            if (device && *device == meant)
                arguments.erase("device");
            else
                arguments["device"] = meant;
        } else if (named && named != device) {
            arguments["device"] = *named;
        }
    }

    // Typed text becomes a variable the user gives (or is left out), and
    // every hidden value a secret variable.
    void keepSecrets(const FlowRecordedCall& call, const std::string& tool, json& arguments,
                     std::vector<std::string>& comments) {
        const std::set<std::string> secrets_(call.secrets.begin(), call.secrets.end());
        for (const auto& key : secrets_) {
            if (!arguments.contains(key)) continue;
            auto value = textAt(arguments, key);
            if (value && *value != "<redacted>" && !isItemCount(*value)) {
                const std::string name = makeVariable(key, arguments, call);
                arguments[key] = "${" + name + "}";
                missing.push_back(name);
                placeholders.emplace_back(name, tool + "'s " + key + " (" + *value + "): Tolvane doesn't keep typed text");
            } else {
                arguments.erase(key);
                comments.push_back(key + " not kept (it may hold secrets)");
            }
        }

        for (const auto& key : call.hidden) {
            if (secrets_.count(key)) continue;
            if (auto value = textAt(arguments, key)) arguments[key] = referencingSecrets(*value, tool, key);
        }
    }

    // An element's ref holds only for the run that listed it: a tap or a
    // fill goes by the element's name, another tool by its point, where
    // either is known.
    static void replaceRef(const FlowRecordedCall& call, const std::string& ref, std::string& tool, json& arguments,
                           std::vector<std::string>& comments) {
        const auto& element = call.element;
        std::optional<std::string> name;
        if (element) name = element->identifier ? element->identifier : element->label;
        const bool hasPoint = element && element->x && element->y;
        std::string description = ref;
        if (element) {
            description += ": " + element->type;
            if (element->label) description += " \"" + *element->label + "\"";
        }
        const bool otherLabel = element && element->label && element->label != name;
        if (tool == "tap" && !arguments.contains("count") && !arguments.contains("hold") && name) {
            arguments.erase("ref");
            arguments["text"] = *name;
            arguments["type"] = element->type;
            arguments["match"] = "exact";
            tool = "tap_text";
            if (otherLabel) comments.push_back("\"" + *element->label + "\"");
        } else if (tool == "fill" && name) {
            arguments.erase("ref");
            arguments["field"] = *name;
            if (otherLabel) comments.push_back("\"" + *element->label + "\"");
        } else if (hasPoint && replaysAtPoint(tool)) {
            arguments.erase("ref");
            arguments["x"] = nearestHalf(*element->x);
            arguments["y"] = nearestHalf(*element->y);
            comments.push_back("was " + description);
        } else {
            comments.push_back(description + ": refs come from list_elements, check this one");
        }
    }

    // The step as the flow writes it: a wait is a check, a call with only
    // its tool's main text takes the short form.
    static FlowStep written(const std::string& tool, json arguments) {
        if (auto text = textAt(arguments, "text"); tool == "wait_for" && text) {
            FlowCheck check;
            check.text = *text;
            const bool absent = jsonmember::flag(arguments, "gone") == true;
            std::optional<double> timeout;
            if (const auto* given = jsonmember::find(arguments, "timeout_seconds")) {
                if (auto seconds = secondsValue(*given); seconds && *seconds > 0) timeout = seconds;
            }
            return FlowStep{FlowStep::Check{check, absent}, std::nullopt, timeout};
        }
        if (arguments.size() == 1 && arguments.begin()->is_string()) {
            const auto& main = recorderShortForm(tool);
            if (!main.empty() && arguments.begin().key() == main)
                return FlowStep{FlowStep::Tool{tool, json::object(), *arguments.begin()}};
        }
        return FlowStep{FlowStep::Tool{tool, std::move(arguments), std::nullopt}};
    }
};

// The device name most of the calls used (its UDID where the name is
// shared), the smallest in text order among equals.
std::optional<std::string> mostUsedDevice(const std::vector<const FlowRecordedCall*>& calls,
                                          const std::set<std::string>& sharedNames) {
    std::map<std::string, int> counts;
    for (const auto* call : calls)
        if (const auto named = deviceNaming(*call, sharedNames)) ++counts[*named];
    std::optional<std::string> best;
    int bestCount = 0;
    for (const auto& [name, count] : counts) {  // ascending names: the first of equals stays
        if (count > bestCount) {
            best = name;
            bestCount = count;
        }
    }
    return best;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

bool FlowRecorder::skipsTool(std::string_view tool) {
    const auto* facts = ToolFacts::of(tool);
    return facts && facts->inFlows == ToolFacts::InFlows::leftOut;
}

std::vector<std::string> FlowRecorder::agents(const std::vector<FlowRecordedCall>& calls) {
    std::map<std::string, int> counts;
    for (const auto& call : calls)
        if (!call.failed && !skipsTool(call.tool)) ++counts[agentOf(call)];
    std::vector<std::pair<std::string, int>> ordered(counts.begin(), counts.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> names;
    for (auto& [name, count] : ordered) names.push_back(std::move(name));
    return names;
}

std::string FlowRecorder::dateText(Clock::WallTime now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    const std::size_t size = std::strftime(buffer, sizeof buffer, "%b %e, %Y at %H:%M", &local);
    std::string text(buffer, size);
    // %e pads single-digit days with a blank.
    return replacedAll(text, "  ", " ");
}

FlowRecorder::Saved FlowRecorder::save(const std::vector<FlowRecordedCall>& calls, const std::optional<std::string>& agent,
                                       const std::optional<std::string>& name, Clock::WallTime now,
                                       const std::map<std::string, std::string>& environment) {
    std::vector<const FlowRecordedCall*> agentCalls;
    for (const auto& call : calls)
        if (!agent || agentOf(call) == *agent) agentCalls.push_back(&call);
    std::stable_sort(agentCalls.begin(), agentCalls.end(),
                     [](const FlowRecordedCall* a, const FlowRecordedCall* b) { return a->date < b->date; });

    std::vector<const FlowRecordedCall*> kept;
    std::vector<const FlowRecordedCall*> tooLong;
    std::vector<const FlowRecordedCall*> unwritable;
    for (const auto* call : agentCalls) {
        if (!isReplayable(*call)) continue;
        if (call->argumentsTooLong.value_or(false))
            tooLong.push_back(call);
        else if (!hiddenValuesAreWritable(*call))
            unwritable.push_back(call);
        else
            kept.push_back(call);
    }

    Flow flow;
    const auto sharedNames = sharedDeviceNames(agentCalls);
    flow.device = mostUsedDevice(kept, sharedNames);
    Conversion conversion{flow.device, environment, sharedNames, {}, {}, {}};
    std::map<int, std::string> comments;
    for (const auto* call : kept) {
        std::vector<std::string> stepComments;
        flow.steps.push_back(conversion.step(*call, stepComments));
        if (!stepComments.empty())
            comments[static_cast<int>(flow.steps.size()) - 1] = fmt::format("{}", fmt::join(stepComments, "; "));
    }

    const std::string date = dateText(now);
    flow.name = name ? *name : "Recorded " + date;

    std::string agentText = "agents";
    if (agent) {
        agentText = *agent;
    } else {
        std::set<std::string> named;
        for (const auto* call : kept)
            if (call->agent) named.insert(*call->agent);
        if (named.size() == 1) agentText = kept.front()->agent.value_or("agents");
    }

    std::vector<std::string> header;
    header.push_back("Saved by Tolvane from " + agentText + "'s tool calls" + (flow.device ? " on " + *flow.device : "") +
                     ", " + date + ".");
    header.push_back(std::string("Run it: tolvane-cli run <this file> (--device picks another device). docs: ") +
                     documentationURL);
    if (!conversion.missing.empty())
        header.push_back("Typed text isn't kept: give it with run --var NAME=value (or the environment), or write it under variables.");
    if (!conversion.secrets.empty())
        header.push_back("Secret values aren't kept: give each with run --var NAME=value (or the environment); the run hides them.");
    auto leftOut = [&](const FlowRecordedCall* call, const std::string& why) {
        const auto before = std::count_if(kept.begin(), kept.end(),
                                          [&](const FlowRecordedCall* k) { return k->date <= call->date; });
        header.push_back("Left out: " + call->tool + " " +
                         (before > 0 ? "after step " + std::to_string(before) : std::string("before step 1")) + " (" +
                         why + ").");
    };
    for (const auto* call : tooLong) leftOut(call, "its arguments were over 64 KB: too long to keep");
    for (const auto* call : unwritable) leftOut(call, "it used a secret value, which Tolvane doesn't keep");
    flow.secrets = conversion.secrets;

    Saved saved;
    if (flow.steps.empty()) {
        header.push_back("No steps: the calls only read the screen, or failed.");
        saved.yaml = replacedAll(flow.yaml(header), "steps:\n", "steps: []\n");
    } else {
        saved.yaml = flow.yaml(header, comments, conversion.placeholders);
    }
    saved.kept = static_cast<int>(flow.steps.size());
    saved.skipped = static_cast<int>(agentCalls.size()) - saved.kept;
    saved.missing = std::move(conversion.missing);
    saved.secrets = flow.secrets;
    saved.flow = std::move(flow);
    return saved;
}

}  // namespace tolvane
