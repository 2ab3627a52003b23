#include "canvas/CanvasRingView.h"

#include <QtGui/QPainter>

#include "common/Theme.h"

namespace tolvane {

CanvasRingView::CanvasRingView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void CanvasRingView::update(const Rect& around, double cornerRadius) {
    const auto ring = CanvasTileLayout::ring(around, cornerRadius);
    if (ring == ring_) return;
    ring_ = ring;
    QWidget::update();
}

void CanvasRingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::color(Theme::Color::accent), CanvasTileLayout::ringLineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const Rect& r = ring_.rect;
    painter.drawRoundedRect(QRectF(r.minX(), r.minY(), r.width(), r.height()), ring_.cornerWidth,
                            ring_.cornerHeight);
}

}  // namespace tolvane
