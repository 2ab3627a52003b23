#include "common/Spinner.h"

#include <QtGui/QPainter>

#include "common/Theme.h"

namespace tolvane {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = nextAngle(angle_);
        update();
    });
    timer_.start(stepMilliseconds);
}

void Spinner::drawArc(QPainter& painter, const QRectF& bounds, int angle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::color(Theme::Color::secondary), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(bounds, -angle * 16, 270 * 16);
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawArc(painter, QRectF(rect()).adjusted(2, 2, -2, -2), angle_);
}

}  // namespace tolvane
