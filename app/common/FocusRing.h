#pragma once
// The mark of the control that has the keyboard focus, the same for every
// button of the app: the style's focus frame (the palette's highlight), as
// the style draws it on its own plain tool buttons and push buttons. It
// shows once the keyboard moved the focus (Tab, a shortcut), as the style's
// own does, and is gone after a click.
//
// The style draws it only on the buttons it paints itself without a style
// sheet's box; the app's own buttons paint themselves (the glass bars'
// icons, the status chip, the MCP button), flat push buttons have no panel
// to carry it, a default push button wears the same frame without the
// focus, and a style sheet's capsule replaces the style's drawing.
// Installed once on the application, the ring is drawn over those after
// they have painted, so no button has to remember it.
//
//   FocusRing::install();  // at start-up, once a QApplication exists
#include <QtCore/QObject>

class QPainter;
class QRect;
class QWidget;

namespace tolvane {

class FocusRing : public QObject {
    Q_OBJECT
  public:
    // Watches every widget of the application; again: nothing more.
    static void install();
    // Whether the ring is drawn over `widget` (a button the style leaves
    // unmarked) when it has the keyboard focus.
    static bool marks(const QWidget* widget);
    // Draws the ring inside `rect` of `widget` when the keyboard moved the
    // focus to it.
    static void paint(QPainter& painter, const QWidget* widget, const QRect& rect);
    // How far inside a default push button's edge its ring goes: clear of
    // the highlighted frame the style gives it, focused or not.
    static constexpr int defaultFrameInset = 3;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
};

}  // namespace tolvane
