// type_text: types into the field that has the cursor, after emptying it
// when asked and with Return after it when asked, and answers how many
// characters went in. The text itself is a secret argument: the answer
// counts it and never repeats it.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypeIntoField.h"
#include "typingtools/TypingHandlers.h"
#include "typingtools/TypingLimits.h"

namespace tolvane::TolvaneTools {

namespace {

// What type_text is given.
struct TypeTextArguments {
    std::optional<std::string> device;
    bool clear = false;  // empty the field first
    std::string text;
    bool submit = false;  // Return after the text
    ScreenAfterArgument then;
    static TypeTextArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), boolArgument("clear", arguments).value_or(false),
                stringArgument("text", arguments).value_or(""),
                boolArgument("submit", arguments).value_or(false), ScreenAfterArgument::read(arguments)};
    }
};

// Characters as the user sees them; the line feed of submit counts as one
// even after a carriage return it would join.
std::size_t sentCharacters(const std::string& sent) {
    if (!sent.empty() && sent.back() == '\n')
        return text::graphemeCount(std::string_view(sent).substr(0, sent.size() - 1)) + 1;
    return text::graphemeCount(sent);
}

std::string typedAnswer(const TypingResult& result, bool clear) {
    const auto count = std::to_string(sentCharacters(result.sent));
    std::string answer;
    if (!clear) answer = "Typed " + count + " characters.";
    else if (result.sent.empty()) answer = "Cleared the field.";
    else answer = "Cleared the field and typed " + count + " characters.";
    if (result.note) answer += " " + *result.note;
    return answer;
}

}  // namespace

std::vector<MCPContent> typeTextTool(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TypeTextArguments::read(json);
    requireTypeableLength(arguments.text, "type_text", arguments.device, *context.host);
    auto [device, engine] = deviceAndEngine(arguments.device, *context.host);
    requireTypeableInTime(arguments.text, "type_text", device, *engine);
    engine->settle();

    TypingResult result;
    try {
        result = typeIntoField(arguments.text, arguments.clear, arguments.submit, std::nullopt, std::nullopt,
                               device, engine);
    } catch (...) {
        context.host->markAgentAction(device);
        throw;
    }
    std::vector<MCPContent> contents{MCPContent::makeText(typedAnswer(result, arguments.clear))};
    for (auto& content : screenAfter(arguments.then, device, *engine, *context.listings))
        contents.push_back(std::move(content));
    context.host->markAgentAction(device);
    return contents;
}

}  // namespace tolvane::TolvaneTools
