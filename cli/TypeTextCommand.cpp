#include "cli/TypeTextCommand.h"

#include "cli/CLIOutput.h"

namespace tolvane {

void TypeText::declareOptions(CommandArguments& arguments) {
    arguments.argument("text", "The text, or - to read it from stdin.", text);
    arguments.option("--field", "field",
                     "Fill this field (its label, placeholder, value or identifier) instead of the focused one.", field);
    arguments.option("--ref", "ref", "Fill the field with this ref from `elements`.", ref);
    arguments.flag("--clear", "Empty the focused field first.", clear);
    arguments.flag("--submit", "Press Enter afterwards.", submit);
}

ToolCall TypeText::toolCall() {
    ToolCall call{"type", "type_text", {{"text", text == "-" ? readStandardInput() : text}}, 120};
    if (submit) call.arguments["submit"] = true;
    if (field || ref) {
        // fill always empties the field: --clear has nothing to add.
        call.tool = "fill";
        if (field) call.arguments["field"] = *field;
        if (ref) call.arguments["ref"] = *ref;
    } else if (clear) {
        call.arguments["clear"] = true;
    }
    return call;
}

namespace {
const RegisterCommand typeCommandRegistration{
    [] { return commandType<TypeText>({"type", TypeText::abstract, TypeText::discussion, std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
