#pragma once
// A glass capsule around a few bar controls: in a row 38 points high with
// 5 points at either end, or in a column 38 points wide with 5 at the top
// and bottom; the controls 2 points apart. Bar buttons added to a vertical
// group take its axis.
//
//   auto* group = new BarGroup(Qt::Horizontal);
//   group->add(new BarButton(...));
#include <QtWidgets/QWidget>

class QBoxLayout;

namespace tolvane {

class BarGroup : public QWidget {
    Q_OBJECT
  public:
    explicit BarGroup(Qt::Orientation axis, QWidget* parent = nullptr);
    Qt::Orientation axis() const { return axis_; }
    void add(QWidget* control);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::Orientation axis_;
    QBoxLayout* layout_;
};

}  // namespace tolvane
