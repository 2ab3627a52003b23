#pragma once
// The small indeterminate progress of the app: an arc of three quarters
// that turns by 30 degrees every 80 milliseconds, in the secondary colour.
// A widget of its own where progress sits in a layout, and the drawing
// alone for a control that shows it in place of its own face.
//
//   row->addWidget(new Spinner(14, row));
//   Spinner::drawArc(painter, QRectF(x, y, 14, 14), angle);
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

class QPainter;

namespace tolvane {

class Spinner : public QWidget {
    Q_OBJECT
  public:
    // The degrees the arc turns by at each step, and how often it steps.
    static constexpr int stepDegrees = 30;
    static constexpr int stepMilliseconds = 80;

    explicit Spinner(int size, QWidget* parent = nullptr);

    int angle() const { return angle_; }

    // The arc at `angle` degrees, inside `bounds`.
    static void drawArc(QPainter& painter, const QRectF& bounds, int angle);
    static int nextAngle(int angle) { return (angle + stepDegrees) % 360; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace tolvane
