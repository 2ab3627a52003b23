#pragma once
// tolvane-cli scroll and swipe: content moved on the screen, by a scroll in
// one of four directions or by one straight swipe between two points.
#include <optional>
#include <string>
#include <utility>

#include "cli/ToolCallCommand.h"

namespace tolvane {

enum class Direction { up, down, left, right };
template <>
struct EnumTraits<Direction> {
    static constexpr EnumTable<Direction, std::string_view, 4> table{
        {{{Direction::up, "up"}, {Direction::down, "down"}, {Direction::left, "left"}, {Direction::right, "right"}}}};
};

struct Scroll : ToolCallCommand {
    std::string direction;  // a Direction's raw value, as the parser checked it
    std::optional<double> distance;
    std::optional<double> x;
    std::optional<double> y;

    static constexpr const char* abstract = "Scroll: up reveals what's above, down what's below.";
    static constexpr const char* discussion =
        "--distance moves the content exactly that many points; without it, one quick flick.";

    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

struct Swipe : ToolCallCommand {
    std::string from;  // points as typed: "x,y"
    std::string to;
    std::optional<double> durationMs;
    bool noMomentum = false;

    static constexpr const char* abstract = "Swipe from one point to another (screen points).";
    static constexpr const char* pointsMessage = "Points are x,y, e.g. --from 200,700 --to 200,200.";

    void declareOptions(CommandArguments& arguments) override;
    // Both points read. Throws ValidationError.
    void validate() override;
    ToolCall toolCall() override;
};

// "x,y" in screen points: the pieces between commas (empty ones dropped),
// each trimmed of blanks and read whole as a number; a point only when
// exactly two numbers remain. Values off the screen stay as they are.
std::optional<std::pair<double, double>> parsePoint(const std::string& text);

}  // namespace tolvane
