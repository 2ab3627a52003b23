#pragma once
// The two-ended slider with which the canvas controls pick the levels of
// the stack shown: the lower end peels layers off the back, the upper end
// off the front. Whole numbers within fixed bounds; the ends may meet but
// never cross. Only the handles take the pointer, and every move of a drag
// writes the range at once, so what shows it follows live.
//
//   auto* slider = new RangeSlider(parent);
//   slider->setBounds(0, maxLevel);
//   connect(slider, &RangeSlider::rangeEdited, ...);
#include <QtWidgets/QWidget>
#include <cstdint>

namespace tolvane {

class RangeSlider : public QWidget {
    Q_OBJECT
  public:
    struct Range {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const Range&) const = default;
    };

    explicit RangeSlider(QWidget* parent = nullptr);

    Range range() const { return range_; }
    Range bounds() const { return bounds_; }
    // Shows a range without telling anyone (the model's value coming in).
    void setRange(Range range);
    void setBounds(std::int64_t lower, std::int64_t upper);

    // Where a value's handle centre stands on a track of that width, and
    // the value under a pointer at x.
    static double position(std::int64_t value, Range bounds, double width);
    static std::int64_t value(double x, Range bounds, double width);

    QSize sizeHint() const override { return {140, 18}; }
    // "2 to 5".
    QString accessibleValue() const;

  Q_SIGNALS:
    // A drag moved an end.
    void rangeEdited(std::int64_t lower, std::int64_t upper);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    enum class Handle { none, lower, upper };
    void drag(double x);
    void showAccessibleValue();

    Range range_;
    Range bounds_;
    Handle dragging_ = Handle::none;
};

}  // namespace tolvane
