#include "cli/TapCommand.h"

#include "cli/CLIFailure.h"

namespace tolvane {

void Tap::declareOptions(CommandArguments& arguments) {
    arguments.option("--ref", "ref", "An element's ref from `elements`, e.g. e12.", ref);
    arguments.option("--text", "text", "An element's text: its label, value or identifier, else text on the screen.",
                     text);
    // Coordinates may be negative: the next word is the value, whatever it begins with.
    arguments.option("-x", "x", "x in screen points.", x);
    arguments.takesAnyNextWord();
    arguments.option("-y", "y", "y in screen points.", y);
    arguments.takesAnyNextWord();
    arguments.flag("--double", "Double-tap.", doubleTap);
    arguments.flag("--long", "Long-press.", longPress);
    arguments.option("--duration", "duration", "How long a long press holds, in seconds.", duration);
}

void Tap::validate() {
    const int targets = int(ref.has_value()) + int(text.has_value()) + int(x.has_value() || y.has_value());
    if (targets != 1) throw ValidationError("Give one of --ref, --text, or -x and -y.");
    if (x.has_value() != y.has_value()) throw ValidationError("Give both -x and -y.");
    if (doubleTap && longPress) throw ValidationError("--double or --long, not both.");
    if (text && (doubleTap || longPress)) throw ValidationError("--double and --long take --ref or -x -y.");
}

ToolCall Tap::toolCall() {
    ToolCall call{"tap", "tap", nlohmann::json::object(), 120};
    if (text) {
        call.tool = "tap_text";
        call.arguments["text"] = *text;
        return call;
    }
    if (ref) call.arguments["ref"] = *ref;
    if (x && y) {
        call.arguments["x"] = *x;
        call.arguments["y"] = *y;
    }
    if (longPress && duration) call.arguments["duration"] = *duration;
    call.tool = doubleTap ? "double_tap" : longPress ? "long_press" : "tap";
    return call;
}

namespace {
const RegisterCommand tapCommandRegistration{
    [] { return commandType<Tap>({"tap", Tap::abstract, Tap::discussion, std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
