/*
 * Checks the two halves of moving a slider: reading its position from the text of its value, and
 * turning a position from 0 to 1 into points on its frame. The functions are called directly with
 * plain values, so the rows don't depend on each other or on their order.
 */
#include "screentools/SliderThumbs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace tt = TolvaneTools;

// Spaces and tabs are dropped at the ends only, and a comma works as a decimal point. Without a
// percent sign the number is itself the fraction, so "1" is the far end and "5" has no position,
// while "5%" would be 0.05.
TEST(SliderThumbs, PositionsReadFromValues) {
    struct Case {
        std::optional<std::string> value;
        std::optional<double> position;
    };
    const std::vector<Case> cases = {
        {"50%", 0.5},
        {"50,5%", 0.505},
        {"0.25", 0.25},
        {"0,25", 0.25},
        {" \t75%\t ", 0.75},
        {"0%", 0.0},
        {"1", 1.0},
        {"0", 0.0},
        // Percentages beyond the range are held in it; fractions are not.
        {"150%", 1.0},
        {"-5%", 0.0},
        {"5", std::nullopt},
        {"-0.1", std::nullopt},
        {"50 %", std::nullopt},
        {"3 of 10", std::nullopt},
        {"%", std::nullopt},
        {"nan%", std::nullopt},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"0.5\n", std::nullopt},
        {"\n0.5", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        const auto position = tt::sliderPosition(c.value);
        // Guards the dereference below; a mismatch ends the whole test, so later rows don't run.
        ASSERT_EQ(position.has_value(), c.position.has_value());
        if (position) {
            EXPECT_DOUBLE_EQ(*position, *c.position);
        }
    }
}

// The thumb's point along the track, where a drag starts and, between the
// ends, where it ends; at an end the drag goes on to the frame's end, which
// holds any thumb, however small, at that end.
TEST(SliderThumbs, ThumbPointsAndDragEndsAlongTheTrack) {
    struct Case {
        const char* name;
        // Lets one table run both functions, which take the same arguments.
        Point (*place)(const Rect&, double);
        Rect frame;
        double position;
        Point point;
    };
    const auto thumb = tt::thumbPoint;
    const auto dragEnd = tt::thumbDragEnd;
    // Only exactly 0 and 1 reach the frame's edge in a drag: 0.99 still ends on the track at
    // 332.3, while 1 jumps to 350. Vertical sliders count from the bottom, so 0 has the larger y.
    const std::vector<Case> cases = {
        {"horizontal middle", thumb, Rect(50, 100, 300, 30), 0.5, {200, 115}},
        {"horizontal three quarters", thumb, Rect(50, 100, 300, 30), 0.75, {267.5, 115}},
        {"horizontal start", thumb, Rect(50, 100, 300, 30), 0, {65, 115}},
        {"horizontal end", thumb, Rect(50, 100, 300, 30), 1, {335, 115}},
        {"a thick slider's inset stops at 16", thumb, Rect(0, 0, 232, 44), 1, {216, 22}},
        {"a thin slider's inset is half its height", thumb, Rect(0, 0, 100, 20), 0, {10, 10}},
        {"too short for its insets: a 1-point track", thumb, Rect(0, 0, 20, 20), 1, {11, 10}},
        {"square counts as horizontal", thumb, Rect(0, 0, 40, 40), 0.5, {20, 20}},
        {"vertical grows upwards: 0 near the bottom", thumb, Rect(10, 100, 30, 300), 0, {25, 385}},
        {"vertical: 1 near the top", thumb, Rect(10, 100, 30, 300), 1, {25, 115}},
        {"vertical middle", thumb, Rect(10, 100, 30, 300), 0.5, {25, 250}},
        {"a drag to the horizontal start", dragEnd, Rect(50, 100, 300, 30), 0, {50, 115}},
        {"a drag to the horizontal end", dragEnd, Rect(50, 100, 300, 30), 1, {350, 115}},
        {"a drag just inside the end", dragEnd, Rect(50, 100, 300, 30), 0.99, {65 + 0.99 * 270, 115}},
        {"a drag to three quarters", dragEnd, Rect(50, 100, 300, 30), 0.75, {267.5, 115}},
        {"a drag to the vertical start at the bottom", dragEnd, Rect(10, 100, 30, 300), 0, {25, 400}},
        {"a drag to the vertical end at the top", dragEnd, Rect(10, 100, 30, 300), 1, {25, 100}},
        {"a drag to the vertical middle", dragEnd, Rect(10, 100, 30, 300), 0.5, {25, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = c.place(c.frame, c.position);
        EXPECT_DOUBLE_EQ(point.x, c.point.x);
        EXPECT_DOUBLE_EQ(point.y, c.point.y);
    }
}

}  // namespace
}  // namespace tolvane
