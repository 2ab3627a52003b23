#pragma once
// The small dark bubble at the bottom of a mirrored device's screen that
// shows the text an input method is working on: what is still being typed
// on the device (dimmed), what was committed and waits to be sent (white)
// and the composition in progress (white, underlined). It hides when there
// is nothing to show, keeps the end of a long text in view, and lets the
// pointer through to the device.
//
//   bubble->update(pending, composed, marked);
//   bubble->place(screenRect);  // after each layout
#include <QtCore/QString>
#include <QtWidgets/QFrame>

#include "foundation/Geometry.h"

class QLabel;

namespace tolvane {

class CompositionBubble : public QFrame {
    Q_OBJECT
  public:
    explicit CompositionBubble(QWidget* parent);
    using QFrame::update;  // a repaint

    // The three texts, any of them empty; hidden exactly when all are.
    void update(const QString& pending, const QString& composed, const QString& marked);
    // Centred near the bottom of `screen` (view points); nothing while
    // hidden or over a screen of no width.
    void place(const Rect& screen);

    // The texts joined, as the bubble reads to assistive technology.
    QString shownText() const { return pending_ + composed_ + marked_; }
    const QLabel* label() const { return label_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString labelText(double width) const;

    QLabel* label_ = nullptr;
    QString pending_, composed_, marked_;
    double cornerRadius_ = 0;
};

}  // namespace tolvane
