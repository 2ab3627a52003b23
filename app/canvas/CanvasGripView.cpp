#include "canvas/CanvasGripView.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "canvas/CanvasTileLayout.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasView.h"
#include "common/Theme.h"

namespace tolvane {

CanvasGripView::CanvasGripView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::SizeFDiagCursor);
    setAccessibleName(tr("Resize"));
    setToolTip(tr("Drag to resize"));
    hide();
}

void CanvasGripView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::color(Theme::Color::secondary), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    for (const auto& [from, to] : CanvasTileLayout::gripStrokes(Rect(0, 0, width(), height())))
        painter.drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
}

void CanvasGripView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !tile) return;
    if (auto* canvas = tile->canvasView()) canvas->beginResize(tile->udid(), *event);
}

void CanvasGripView::mouseMoveEvent(QMouseEvent* event) {
    if (!tile || !event->buttons().testFlag(Qt::LeftButton)) return;
    if (auto* canvas = tile->canvasView()) canvas->continueResize(tile->udid(), *event);
}

void CanvasGripView::mouseReleaseEvent(QMouseEvent* event) {
    if (!tile || event->button() != Qt::LeftButton) return;
    if (auto* canvas = tile->canvasView()) canvas->finishResize(tile->udid());
}

}  // namespace tolvane
