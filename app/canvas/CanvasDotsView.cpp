#include "canvas/CanvasDotsView.h"

#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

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

void CanvasDotsView::paintEvent(QPaintEvent* event) {
    if (!dots_) return;
    const auto& d = *dots_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor colour = Theme::color(Theme::Color::tertiary);
    painter.setBrush(colour);
    // Only the dots that reach into the area being painted: a tile's new
    // frame repaints the background behind it alone, many times a second.
    constexpr double reach = 2;  // a dot's radius and its smoothed edge
    const QRect area = event->rect();
    const auto first = [&](double from, double phase) {
        return int(std::ceil((from - reach - phase) / d.spacing));
    };
    const auto last = [&](double to, double phase) {
        return int(std::floor((to + reach - phase) / d.spacing));
    };
    const int firstColumn = std::max(0, first(area.left(), d.phase.x));
    const int lastColumn = std::min(d.columns - 1, last(area.right() + 1, d.phase.x));
    const int firstRow = std::max(0, first(area.top(), d.phase.y));
    const int lastRow = std::min(d.rows - 1, last(area.bottom() + 1, d.phase.y));
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column)
            painter.drawEllipse(QPointF(d.phase.x + column * d.spacing, d.phase.y + row * d.spacing), 1.0, 1.0);
}

}  // namespace tolvane
