// Where the composition bubble goes, without a widget: centred 12 points
// above the screen's bottom edge, its text's width plus padding, at least
// 40 points and at most the screen's width less 24, on whole points with
// round ends; the input method's candidates go below it, or along the
// screen's bottom edge while it is hidden.
#include <gtest/gtest.h>

#include <vector>

#include "mirror/CompositionBubbleLayout.h"

using namespace tolvane;

namespace {

TEST(CompositionBubbleLayout, TheBubbleFitsItsTextWithinTheScreensBounds) {
    struct Case {
        Rect screen;
        Size text;
        CompositionBubbleLayout::Frames expected;
    };
    const std::vector<Case> cases = {
        // 51 + 4 wide and 18 high text: 87 × 34 at (156.5, 694), widened to whole points.
        {Rect(20, 40, 360, 700), Size{50.3, 17.6}, {Rect(156, 694, 88, 34), Rect(16, 8, 55, 18), 17}},
        // Long text: the screen's width less 24.
        {Rect(20, 40, 360, 700), Size{900, 18}, {Rect(32, 694, 336, 34), Rect(16, 8, 304, 18), 17}},
        // A screen narrower than 64 points still gets 40.
        {Rect(0, 0, 50, 100), Size{200, 18}, {Rect(5, 54, 40, 34), Rect(16, 8, 8, 18), 17}},
        // An empty text is padding only.
        {Rect(0, 0, 400, 800), Size{0, 20}, {Rect(182, 752, 36, 36), Rect(16, 8, 4, 20), 18}},
    };
    for (const auto& c : cases) {
        const auto frames = CompositionBubbleLayout::frames(c.screen, c.text);
        EXPECT_EQ(frames.bubble, c.expected.bubble) << c.text.width;
        EXPECT_EQ(frames.label, c.expected.label) << c.text.width;
        EXPECT_EQ(frames.cornerRadius, c.expected.cornerRadius) << c.text.width;
    }
}

TEST(CompositionBubbleLayout, CandidatesGoBelowTheShownBubbleElseAlongTheScreensBottom) {
    const Rect screen(20, 40, 360, 700);
    const Rect bubble(156, 694, 88, 34);
    EXPECT_EQ(CompositionBubbleLayout::caretRect(screen, &bubble), bubble);
    EXPECT_EQ(CompositionBubbleLayout::caretRect(screen, nullptr), Rect(20, 739, 360, 1));
}

}  // namespace
