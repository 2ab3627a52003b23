#include "canvas/CanvasGripView.h"

#include <QtGui/QPainter>

#include "canvas/CanvasTileLayout.h"
#include "canvas/CanvasTileView.h"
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

}  // namespace tolvane
