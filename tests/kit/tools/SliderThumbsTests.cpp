/*
 * Checks the arithmetic that turns a slider's reported value into a place on the screen. A value's
 * text is read as a position from 0 to 1, and a position with the slider's frame gives either the
 * thumb's centre or the point where a drag should end. The functions are called directly with
 * plain values, so no device or host is needed and no state passes between the tests. Each test
 * runs a table of rows, with a trace that names the failing one.
 */
#include "tools/SliderThumbs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace tt = TolvaneTools;

TEST(SliderThumbs, PositionsReadFromValues) {
    struct Case {
        std::optional<std::string> value;
        std::optional<double> position;
    };
    // A comma counts as a decimal point, so "50,5%" reads as 0.505. Spaces and tabs around the
    // value are dropped, but a line break, or a space before the percent sign, leaves no position.
    // Without a percent sign the number must already lie from 0 to 1: "5" is refused, not taken as
    // 5%.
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
        // Stops the test on a mismatch, because the comparison below dereferences the expected
        // position whenever the actual one exists.
        ASSERT_EQ(position.has_value(), c.position.has_value());
        if (position) {
            EXPECT_DOUBLE_EQ(*position, *c.position);
        }
    }
}

TEST(SliderThumbs, ThumbPointsAlongTheTrack) {
    struct Case {
        const char* name;
        Rect frame;
        double position;
        Point point;
    };
    // The track is inset at both ends by half the frame's thickness, at most 16. For Rect(50, 100,
    // 300, 30) the inset is 15, so the track runs from 65 to 335 and 0.75 gives 65 + 0.75 * 270 =
    // 267.5. A 20 by 20 frame has nothing left between its insets, so the length is held at 1 and
    // position 1 gives 10 + 1 = 11. A frame taller than wide runs upwards, from 385 at 0 to 115 at
    // 1.
    const std::vector<Case> cases = {
        {"horizontal middle", Rect(50, 100, 300, 30), 0.5, {200, 115}},
        {"horizontal three quarters", Rect(50, 100, 300, 30), 0.75, {267.5, 115}},
        {"horizontal start", Rect(50, 100, 300, 30), 0, {65, 115}},
        {"horizontal end", Rect(50, 100, 300, 30), 1, {335, 115}},
        {"a thick slider's inset stops at 16", Rect(0, 0, 232, 44), 1, {216, 22}},
        {"a thin slider's inset is half its height", Rect(0, 0, 100, 20), 0, {10, 10}},
        {"too short for its insets: a 1-point track", Rect(0, 0, 20, 20), 1, {11, 10}},
        {"square counts as horizontal", Rect(0, 0, 40, 40), 0.5, {20, 20}},
        {"vertical grows upwards: 0 near the bottom", Rect(10, 100, 30, 300), 0, {25, 385}},
        {"vertical: 1 near the top", Rect(10, 100, 30, 300), 1, {25, 115}},
        {"vertical middle", Rect(10, 100, 30, 300), 0.5, {25, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = tt::thumbPoint(c.frame, c.position);
        EXPECT_DOUBLE_EQ(point.x, c.point.x);
        EXPECT_DOUBLE_EQ(point.y, c.point.y);
    }
}

// Between the ends a drag ends on the thumb's point; at an end it goes on to
// the frame's end, which holds any thumb, however small, at that end.
TEST(SliderThumbs, DragsToAnEndGoToTheEndOfTheFrame) {
    struct Case {
        const char* name;
        Rect frame;
        double position;
        Point point;
    };
    // Only the exact ends leave the inset track: 0.99 still gives 65 + 267.3 = 332.3, while 1 goes
    // on to 350. The other coordinate stays on the frame's centre line.
    const std::vector<Case> cases = {
        {"horizontal start", Rect(50, 100, 300, 30), 0, {50, 115}},
        {"horizontal end", Rect(50, 100, 300, 30), 1, {350, 115}},
        {"horizontal, just inside the end", Rect(50, 100, 300, 30), 0.99, {65 + 0.99 * 270, 115}},
        {"horizontal three quarters", Rect(50, 100, 300, 30), 0.75, {267.5, 115}},
        {"vertical start at the bottom", Rect(10, 100, 30, 300), 0, {25, 400}},
        {"vertical end at the top", Rect(10, 100, 30, 300), 1, {25, 100}},
        {"vertical middle", Rect(10, 100, 30, 300), 0.5, {25, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = tt::thumbDragEnd(c.frame, c.position);
        EXPECT_DOUBLE_EQ(point.x, c.point.x);
        EXPECT_DOUBLE_EQ(point.y, c.point.y);
    }
}

}  // namespace
}  // namespace tolvane
