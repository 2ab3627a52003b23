#include "mcp/MCPCallRecord.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "flows/FlowVariables.h"
#include "foundation/TolvaneError.h"
#include "logging/Redactor.h"
#include "mcp/ArgumentTexts.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPErrorInfo.h"
#include "mcp/MCPTool.h"
#include "mcp/ToolDispatch.h"

namespace tolvane {

namespace {

constexpr std::size_t argumentValueLimit = 2000;
constexpr std::size_t resultLimit = 4000;
constexpr std::size_t argumentsJSONLimit = 64'000;
constexpr std::size_t anonymousErrorLimit = 300;

// The text an error shows a person (its message in the user's language).
std::string localizedDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return displayDescription(e);
    } catch (...) {
        return errorDescription(error);
    }
}

// The redacted arguments as JSON text, or why there is none.
void keepArgumentsJSON(const nlohmann::json& redacted, MCPActivity& row) {
    if (!redacted.is_object()) return;
    std::string data;
    try {
        JsonStyle style;
        style.sortedKeys = true;
        style.escapeSlashes = false;
        style.wholeDoublesWithFraction = false;
        data = writeJson(redacted, style);
    } catch (const std::exception&) {
        return;
    }
    if (data.size() > argumentsJSONLimit) {
        row.argumentsTooLong = true;
        return;
    }
    row.argumentsJSON = text::fromBytesLossy(data);
}

// The answer, unless it may hold something private.
void keepAnswer(const MCPTool& tool, const nlohmann::json& arguments, std::vector<MCPContent> content,
                MCPActivity& row, const std::vector<std::string>& hidden) {
    if (!content.empty() && tool.mayAnswerPrivately(arguments)) {
        // Translator's note: agent pane: why a tool call's answer isn't shown.
        row.hiddenResult = Localization::lookup("Hidden: it may be private.");
        return;
    }
    if (!content.empty() && tool.hasSecretValue(arguments)) {
        // Translator's note: agent pane: why a tool call's answer isn't shown.
        row.hiddenResult = Localization::lookup("Hidden: it may repeat the private arguments.");
        return;
    }
    std::string texts;
    bool first = true;
    for (auto& part : content) {
        if (part.kind == MCPContent::Kind::image) {
            row.images.push_back(std::move(part.data));
            continue;
        }
        if (!first) texts += '\n';
        texts += part.text;
        first = false;
    }
    // Hidden before the cut, which could leave the start of a value.
    if (!texts.empty()) row.result = cutToCharacters(hiddenSecrets(std::move(texts), hidden), resultLimit);
}

const std::vector<std::string>& hiddenValuesOf(const std::shared_ptr<MCPAgent>& agent) {
    static const std::vector<std::string> none;
    return agent ? agent->hiddenValues : none;
}

// The agent outlives the call: the call's task holds it.
const std::vector<std::string>& agentHiddenValues() { return hiddenValuesOf(MCPAgent::current()); }

nlohmann::json hidingValues(const nlohmann::json& value, const std::vector<std::string>& hidden) {
    if (value.is_string()) return hiddenSecrets(value.get<std::string>(), hidden);
    if (value.is_object()) {
        auto out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) out[key] = hidingValues(item, hidden);
        return out;
    }
    if (value.is_array()) {
        auto out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(hidingValues(item, hidden));
        return out;
    }
    return value;
}

}  // namespace

std::string hidingAgentValues(std::string text) { return hiddenSecrets(std::move(text), agentHiddenValues()); }

const nlohmann::json& hidingAgentValues(const nlohmann::json& value, nlohmann::json& scratch) {
    const auto& hidden = agentHiddenValues();
    if (hidden.empty()) return value;
    scratch = hidingValues(value, hidden);
    return scratch;
}

std::string scrubSecretTexts(std::string_view text, const MCPTool& tool, const nlohmann::json& arguments) {
    return scrubTexts(text, tool.secretTexts(arguments));
}

std::string anonymousSummary(std::string_view tool, std::vector<std::string> argumentNames,
                             const std::optional<std::string>& error) {
    std::string summary(tool);
    if (!argumentNames.empty()) {
        std::sort(argumentNames.begin(), argumentNames.end());
        summary += " (";
        for (std::size_t i = 0; i < argumentNames.size(); ++i) summary += (i ? ", " : "") + argumentNames[i];
        summary += ")";
    }
    if (!error) return summary + " ok";
    auto shown = Redactor::stripQuotes(*error);
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    return summary + " error: " + cutToCharacters(shown, anonymousErrorLimit);
}

std::string activityLogLine(const MCPActivity& row) {
    return "MCP " + row.anonymousSummary + " [" + std::to_string(row.durationMs) + "ms]";
}

MCPEndedCall endedCall(const MCPFinishedCall& finished) {
    return {finished.tool,
            std::move(finished.arguments),
            finished.start,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared()->now() - finished.start),
            finished.call,
            finished.content,
            finished.error,
            MCPAgent::current()};
}

MCPActivity activityRow(MCPEndedCall ended) {
    const MCPEndedCall& finished = ended;
    const MCPTool& tool = *finished.tool;
    const nlohmann::json& arguments = finished.arguments;
    nlohmann::json scratch;
    const auto& hidden = hiddenValuesOf(finished.agent);
    const nlohmann::json& shown = tool.redactedArguments(arguments, scratch);
    // Copied only when the agent hides something.
    nlohmann::json hiding;
    const nlohmann::json& redacted = hidden.empty() ? shown : (hiding = hidingValues(shown, hidden));

    auto summary = summaryLineOf(redacted, MCPActivity::summaryValueLimit);
    // The row shows the error in the user's language; the log gets English.
    std::optional<std::string> error;
    std::optional<std::string> englishError;
    if (finished.error) {
        error = hiddenSecrets(scrubSecretTexts(localizedDescription(finished.error), tool, arguments), hidden);
        englishError = hiddenSecrets(scrubSecretTexts(errorDescription(finished.error), tool, arguments), hidden);
        summary += " → " + *error;
    }
    MCPActivity row(finished.call->id, finished.start, tool.name(), std::move(summary), finished.took.count(),
                    finished.error != nullptr);
    row.batchID = finished.call->batchID;

    std::vector<std::string> names;
    if (arguments.is_object())
        for (const auto& [name, value] : arguments.items()) names.push_back(name);
    row.anonymousSummary = anonymousSummary(tool.name(), names, englishError);

    if (redacted.is_object()) {
        for (const auto& [name, value] : redacted.items())
            row.arguments.push_back(
                {name, cutToCharacters(valueTextStart(value, argumentValueLimit + 1), argumentValueLimit)});
        if (row.arguments.size() > 1)
            std::stable_sort(row.arguments.begin(), row.arguments.end(),
                             [](const auto& a, const auto& b) { return argumentOrder(a.name, b.name); });
    }
    row.error = error;
    keepArgumentsJSON(redacted, row);
    for (const auto& name : tool.secretArguments())
        if (arguments.is_object() && arguments.contains(name)) row.secretArguments.push_back(name);
    // What hiding changed: a flow saved from the row can't replay "***".
    if (&redacted != &shown && redacted.is_object() && shown.is_object())
        for (const auto& [name, value] : redacted.items())
            if (const auto before = shown.find(name); before != shown.end() && *before != value)
                row.hiddenArguments.push_back(name);

    row.element = finished.call->named.get();
    if (row.element) {
        if (row.element->label) row.element->label = hiddenSecrets(*row.element->label, hidden);
        if (row.element->identifier) row.element->identifier = hiddenSecrets(*row.element->identifier, hidden);
    }
    if (finished.agent) row.client = finished.agent->clientName();
    if (const auto used = finished.call->device()) {
        row.deviceName = used->name;
        row.deviceUDID = used->udid;
    }
    keepAnswer(tool, arguments, std::move(ended.content), row, hidden);
    return row;
}

}  // namespace tolvane
