#include "cli/ClipboardCommand.h"

#include <nlohmann/json.hpp>

#include "cli/CLIOutput.h"

namespace tolvane {

using nlohmann::json;

ToolCall Clipboard::Get::toolCall() { return {"read its clipboard", "get_clipboard", json::object(), 120}; }

std::string Clipboard::Get::text(const CLIToolResult& result) const { return clipboardText(result); }

void Clipboard::Set::declareOptions(CommandArguments& arguments) {
    arguments.argument("text", "The text, or - to read it from stdin.", text);
}

ToolCall Clipboard::Set::toolCall() {
    // Only the exact word "-" means standard input, read whole before the app is asked.
    return {"set its clipboard", "set_clipboard", {{"text", text == "-" ? readStandardInput() : text}}, 120};
}

std::string clipboardText(const CLIToolResult& result) {
    const auto object = resultObject(result);
    if (object) {
        const auto found = object->find("text");
        if (found != object->end() && found->is_string()) return found->get<std::string>();
    }
    return result.text;
}

namespace {
const RegisterCommand clipboardCommandRegistration{[] {
    return commandGroup({"clipboard", Clipboard::abstract},
                        {
                            commandType<Clipboard::Get>({"get", Clipboard::Get::abstract}),
                            commandType<Clipboard::Set>({"set", Clipboard::Set::abstract}),
                        },
                        "get");
}};
}  // namespace

}  // namespace tolvane
