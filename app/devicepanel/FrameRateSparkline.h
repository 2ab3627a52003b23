#pragma once
// The line drawing of the last 30 seconds of frame rates: it draws the
// samples it is given (the session's frame-rate history, sampled from the
// mirror's frame counter every 0.5 seconds) and samples nothing itself. A
// new list redraws it at once, without easing between the two.
//
//   auto* line = new FrameRateSparkline(parent);
//   line->setValues(session->fpsHistory().get());
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <vector>

namespace tolvane {

class FrameRateSparkline : public QWidget {
    Q_OBJECT
  public:
    // The box the popover gives it.
    static constexpr int boxHeight = 16;
    static constexpr double lineWidth = 1.5;

    explicit FrameRateSparkline(QWidget* parent = nullptr);

    const std::vector<int>& values() const { return values_; }
    void setValues(std::vector<int> values);
    // The line's points in the widget's coordinates, as painted.
    std::vector<QPointF> points() const;
    QColor lineColour() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<int> values_;
};

}  // namespace tolvane
