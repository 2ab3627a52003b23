#include "cli/ElementsCommand.h"

namespace tolvane {

void Elements::declareOptions(CommandArguments& arguments) {
    arguments.option("--source", "source", "auto (default), accessibility, or ocr.", source);
    arguments.flag("--offscreen", "Also elements off the screen and under the keyboard.", offscreen);
    arguments.flag("--keyboard", "Every key of the on-screen keyboard (its letters are one row otherwise).", keyboard);
    arguments.option("--max", "max", "At most this many (default 400).", max);
}

ToolCall Elements::toolCall() {
    ToolCall call{"read the screen", "list_elements", nlohmann::json::object(), 120};
    if (source) call.arguments["source"] = *source;
    if (offscreen) call.arguments["include_offscreen"] = true;
    if (keyboard) call.arguments["include_keyboard"] = true;
    if (max) call.arguments["max_elements"] = *max;
    return call;
}

namespace {
const RegisterCommand elementsCommandRegistration{
    [] { return commandType<Elements>({"elements", Elements::abstract, Elements::discussion, std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
