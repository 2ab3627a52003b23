#include "canvas/CanvasDotsView.h"

#include <QtGui/QPainter>

#include "common/Theme.h"

namespace tolvane {

CanvasDotsView::CanvasDotsView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CanvasDotsView::update(double zoom, Point offset) {
    auto laid = CanvasTileLayout::dots(zoom, offset, {double(width()), double(height())});
    if (!laid) return;
    zoom_ = zoom;
    offset_ = offset;
    if (laid == dots_) return;
    dots_ = laid;
    QWidget::update();
}

void CanvasDotsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dots_.reset();
    update(zoom_, offset_);
}

void CanvasDotsView::paintEvent(QPaintEvent*) {
    if (!dots_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor colour = Theme::color(Theme::Color::tertiary);
    painter.setBrush(colour);
    const auto& d = *dots_;
    for (int row = 0; row < d.rows; ++row)
        for (int column = 0; column < d.columns; ++column)
            painter.drawEllipse(QPointF(d.phase.x + column * d.spacing, d.phase.y + row * d.spacing), 1.0, 1.0);
}

}  // namespace tolvane
