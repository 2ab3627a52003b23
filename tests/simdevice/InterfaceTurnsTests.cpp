#include "screens/InterfaceTurns.h"

#include <gtest/gtest.h>

namespace tolvane::simdevice {
namespace {

TEST(InterfaceTurns, ThePanelsCornersInTheTurnedInterface) {
    // Where the panel's top-left corner and a point right of it show in the
    // interface: the accessibility tree's turning rule.
    struct Case {
        int turns;
        Point topLeft, right;
        std::uint32_t uiOrientation;
    };
    const Case cases[] = {
        {0, {0, 0}, {0.25, 0}, 1},
        {1, {1, 0}, {1, 0.25}, 3},
        {2, {1, 1}, {0.75, 1}, 2},
        {3, {0, 1}, {0, 0.75}, 4},
        {-1, {0, 1}, {0, 0.75}, 4},
        {5, {1, 0}, {1, 0.25}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.turns);
        EXPECT_EQ(interfaceFraction({0, 0}, c.turns), c.topLeft);
        EXPECT_EQ(interfaceFraction({0.25, 0}, c.turns), c.right);
        EXPECT_EQ(panelFraction(c.right, c.turns), (Point{0.25, 0}));
        EXPECT_EQ(uiOrientationForTurns(c.turns), c.uiOrientation);
    }
}

TEST(InterfaceTurns, ARectangleOfTheInterfaceOnThePanel) {
    const Size panel{400, 800};
    EXPECT_EQ(panelRect(Rect(10, 20, 30, 40), panel, 0), Rect(10, 20, 30, 40));
    // One turn: the interface is 800 × 400; its x runs up the panel's left side.
    EXPECT_EQ(panelRect(Rect(10, 20, 30, 40), panel, 1), Rect(20, 760, 40, 30));
    EXPECT_EQ(panelRect(Rect(10, 20, 30, 40), panel, 2), Rect(360, 740, 30, 40));
    EXPECT_EQ(panelRect(Rect(10, 20, 30, 40), panel, 3), Rect(340, 10, 40, 30));
    EXPECT_EQ(interfaceSize(panel, 3), (Size{800, 400}));
}

}  // namespace
}  // namespace tolvane::simdevice
