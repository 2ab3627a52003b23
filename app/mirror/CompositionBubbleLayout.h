#pragma once
// Where the composition bubble sits: centred near the bottom of the device
// screen, 12 points above its lower edge, as wide as its text plus padding
// but at least 40 points and never wider than the screen less 24 points;
// round ends. No widget here: CompositionBubble is placed by it.
//
//   const auto frames = CompositionBubbleLayout::frames(screenRect, textSize);
//   bubble->setGeometry(frames.bubble);  // label inside at frames.label
#include "foundation/Geometry.h"

namespace tolvane {

struct CompositionBubbleLayout {
    static constexpr double fontSize = 15;
    static constexpr double horizontalPadding = 16;
    static constexpr double verticalPadding = 8;
    static constexpr double bottomGap = 12;
    static constexpr double screenMargin = 24;  // the screen's width less this caps the bubble
    static constexpr double minimumWidth = 40;

    struct Frames {
        Rect bubble;  // in the view, on whole points
        Rect label;   // in the bubble
        double cornerRadius = 0;
        bool operator==(const Frames&) const = default;
    };

    // For a text of `textSize` (its measured, unrounded size) over a screen
    // of positive width.
    static Frames frames(const Rect& screen, Size textSize);
    // Where the input method's candidates go: just below the bubble while
    // it shows, else along the screen's bottom edge (one point high).
    static Rect caretRect(const Rect& screen, const Rect* shownBubble);
};

}  // namespace tolvane
