/*
 * Computes the bubble's frames and the input method's anchor from plain geometry, without state.
 * The bubble is in view coordinates while the label's frame is relative to the bubble.
 */
#include "mirror/CompositionBubbleLayout.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

CompositionBubbleLayout::Frames CompositionBubbleLayout::frames(const Rect& screen, Size textSize) {
    // The 4 extra points keep rounding from eliding a text that fits: 100.3 wide becomes 105, and
    // the bubble 105 + 32 = 137.
    const double textWidth = std::ceil(textSize.width) + 4;
    const double textHeight = std::ceil(textSize.height);
    const double width =
        std::min(std::max(minimumWidth, screen.width() - screenMargin), textWidth + 2 * horizontalPadding);
    const double height = 2 * verticalPadding + textHeight;
    const double x = screen.midX() - width / 2;
    const double y = screen.maxY() - bottomGap - height;
    // Whole points, covering the exact frame.
    const double left = std::floor(x), top = std::floor(y);
    const Rect bubble(left, top, std::ceil(x + width) - left, std::ceil(y + height) - top);
    return {bubble, Rect(horizontalPadding, verticalPadding, width - 2 * horizontalPadding, textHeight),
            bubble.height() / 2};
}

// A null shownBubble means that no bubble is showing.
Rect CompositionBubbleLayout::caretRect(const Rect& screen, const Rect* shownBubble) {
    if (shownBubble) return *shownBubble;
    return Rect(screen.minX(), screen.maxY() - 1, screen.width(), 1);
}

}  // namespace tolvane
