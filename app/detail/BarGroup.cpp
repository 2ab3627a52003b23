/*
 * Lines up controls along one axis and paints the capsule behind them. The axis is fixed at
 * construction, where it sets the layout's direction, the end margins and the fixed thickness; the
 * length is left to the controls.
 */
#include "detail/BarGroup.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>

#include "common/Theme.h"
#include "detail/BarButton.h"

namespace tolvane {

BarGroup::BarGroup(Qt::Orientation axis, QWidget* parent)
    : QWidget(parent),
      axis_(axis),
      layout_(
          new QBoxLayout(axis == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
    layout_->setSpacing(2);
    layout_->setAlignment(Qt::AlignCenter);
    if (axis == Qt::Vertical) {
        layout_->setContentsMargins(0, 5, 0, 5);
        setFixedWidth(38);
    } else {
        layout_->setContentsMargins(5, 0, 5, 0);
        setFixedHeight(38);
    }
}

void BarGroup::add(QWidget* control) {
    // Other kinds of control keep their own size. A bar button becomes 28 by 28 in a column, which
    // leaves 5 on either side of the 38.
    if (auto* button = qobject_cast<BarButton*>(control)) button->setAxis(axis_);
    layout_->addWidget(control, 0, Qt::AlignCenter);
}

void BarGroup::paintEvent(QPaintEvent*) {
    // The glass: the window's colour, mostly opaque, with a faint edge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor glass = Theme::color(Theme::Color::windowBackground);
    glass.setAlphaF(0.86);
    QColor edge = Theme::color(Theme::Color::separator);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the shorter side makes the ends half circles: a 200 by 38 group has bounds of 199 by 37
    // and a radius of 18.5.
    const double radius = std::min(bounds.width(), bounds.height()) / 2;
    painter.setPen(QPen(edge, 1));
    painter.setBrush(glass);
    painter.drawRoundedRect(bounds, radius, radius);
}

}  // namespace tolvane
