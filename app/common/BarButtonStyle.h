#pragma once
// The look of the small icon buttons that float over a mirror or a canvas
// in glass bars: a 15-point symbol, dimmed when disabled, over a faint
// capsule that shows under the pointer (0.08 of the text colour) and
// darkens while the button is held (0.16, also once the pointer has left
// it). Buttons that draw themselves this way call paint() from their
// paintEvent.
//
//   void paintEvent(QPaintEvent*) override {
//       QPainter p(this);
//       BarButtonStyle::paint(p, rect(), "house", isEnabled(), underMouse(), isDown());
//   }
#include <QtCore/QRect>
#include <string_view>

class QPainter;

namespace tolvane {

struct BarButtonStyle {
    static constexpr int symbolSize = 15;
    static constexpr float pressedOpacity = 0.16f;
    static constexpr float hoveredOpacity = 0.08f;

    // The capsule's opacity for a button's state.
    static float capsuleOpacity(bool enabled, bool hovered, bool pressed);
    // The capsule filling `rect`, then the symbol in its middle, in the
    // primary text colour (disabled: the tertiary one).
    static void paint(QPainter& painter, const QRect& rect, std::string_view symbol, bool enabled,
                      bool hovered, bool pressed);
};

}  // namespace tolvane
