#include "cli/SwipeCommand.h"

#include "cli/CLIFailure.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"

namespace tolvane {

void Scroll::declareOptions(CommandArguments& arguments) {
    arguments.argument("direction", "up, down, left or right.", direction, choiceValues<Direction>());
    arguments.option("--distance", "distance", "Points the content moves (no fling).", distance);
    // Coordinates may be negative: the next word is the value, whatever it begins with.
    arguments.option("-x", "x", "Where the scroll view is, x in screen points (default: the middle).", x);
    arguments.takesAnyNextWord();
    arguments.option("-y", "y", "y in screen points.", y);
    arguments.takesAnyNextWord();
}

ToolCall Scroll::toolCall() {
    ToolCall call{"scroll", "scroll", {{"direction", direction}}, 120};
    if (distance) call.arguments["distance"] = *distance;
    if (x) call.arguments["x"] = *x;
    if (y) call.arguments["y"] = *y;
    return call;
}

void Swipe::declareOptions(CommandArguments& arguments) {
    // A start just off the screen's edge ("-5,400") is how edge swipes are made.
    arguments.option("--from", "from", "Start point: x,y (from the edge: -5,400).", from);
    arguments.required();
    arguments.takesAnyNextWord();
    arguments.option("--to", "to", "End point: x,y.", to);
    arguments.required();
    arguments.takesAnyNextWord();
    arguments.option("--duration-ms", "duration-ms", "How long the swipe takes, in milliseconds.", durationMs);
    arguments.flag("--no-momentum", "No fling at the end: the content stops where the finger does.", noMomentum);
}

void Swipe::validate() {
    if (!parsePoint(from) || !parsePoint(to)) throw ValidationError(pointsMessage);
}

ToolCall Swipe::toolCall() {
    const auto start = parsePoint(from);
    const auto end = parsePoint(to);
    if (!start || !end) throw ValidationError(pointsMessage);
    ToolCall call{"swipe",
                  "swipe",
                  {{"from_x", start->first}, {"from_y", start->second}, {"to_x", end->first}, {"to_y", end->second}},
                  120};
    if (durationMs) call.arguments["duration_ms"] = *durationMs;
    if (noMomentum) call.arguments["momentum"] = false;
    return call;
}

std::optional<std::pair<double, double>> parsePoint(const std::string& text) {
    std::vector<double> numbers;
    for (const auto piece : text::nonEmptyPieces(text, ',')) {
        const auto number = readDecimal(text::trimmedBlanks(piece));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    if (numbers.size() != 2) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

namespace {
const RegisterCommand scrollCommandRegistration{
    [] { return commandType<Scroll>({"scroll", Scroll::abstract, Scroll::discussion, std::nullopt, {}}); }};
const RegisterCommand swipeCommandRegistration{
    [] { return commandType<Swipe>({"swipe", Swipe::abstract, "", std::nullopt, {}}); }};
}  // namespace

}  // namespace tolvane
