#pragma once
// The icon button of the device window's glass bars: a symbol in the bar
// buttons' look, its title as the accessible name, a tooltip, and an
// action run when it is clicked. It is 34 × 28 points in a horizontal bar
// and 28 × 28 in a vertical one (barButtonFrame).
//
//   auto* home = new BarButton(tr("Home"), "house", tr("Press Home"), [=] { ... });
//   group->add(home);
#include <QtWidgets/QAbstractButton>
#include <functional>
#include <string>

namespace tolvane {

// The frame a bar control's label gets in a bar of this axis.
QSize barButtonFrame(Qt::Orientation axis);

class BarButton : public QAbstractButton {
    Q_OBJECT
  public:
    BarButton(const QString& title, std::string systemImage, const QString& help,
              std::function<void()> action, QWidget* parent = nullptr);

    const std::string& systemImage() const { return systemImage_; }
    // The bar the button stands in; horizontal unless a vertical group says so.
    Qt::Orientation axis() const { return axis_; }
    void setAxis(Qt::Orientation axis);
    QSize sizeHint() const override { return barButtonFrame(axis_); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    std::string systemImage_;
    Qt::Orientation axis_ = Qt::Horizontal;
    bool hovered_ = false;
};

}  // namespace tolvane
