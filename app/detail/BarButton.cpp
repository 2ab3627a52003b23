#include "detail/BarButton.h"

#include <QtGui/QEnterEvent>
#include <QtGui/QPainter>

#include "common/BarButtonStyle.h"
#include "common/OutsideText.h"
#include "common/PopupButtonAccessible.h"

namespace tolvane {

QSize barButtonFrame(Qt::Orientation axis) {
    return axis == Qt::Vertical ? QSize(28, 28) : QSize(34, 28);
}

BarButton::BarButton(const QString& title, std::string systemImage, const QString& help,
                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), systemImage_(std::move(systemImage)) {
    // Some open a popover (Type Text) or a menu of their own, which a
    // screen reader then finds under them.
    PopupButtonAccessible::cover("tolvane::BarButton");
    setAccessibleName(title);
    // The help may name the device: shown, and read out, as text.
    OutsideText::setToolTip(this, help);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(barButtonFrame(axis_));
    setAttribute(Qt::WA_Hover);
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void BarButton::setAxis(Qt::Orientation axis) {
    axis_ = axis;
    setFixedSize(barButtonFrame(axis_));
}

void BarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BarButtonStyle::paint(painter, rect(), systemImage_, isEnabled(), hovered_, isDown());
}

void BarButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BarButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace tolvane
