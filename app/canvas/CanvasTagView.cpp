#include "canvas/CanvasTagView.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <cmath>

#include "canvas/CanvasTileLayout.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasView.h"
#include "common/OutsideText.h"
#include "common/Theme.h"

namespace tolvane {

// The device names itself: cut at its tail to the capsule, as text.
CanvasTagView::CanvasTagView(QWidget* parent) : QWidget(parent), label_(new OutsideTextLabel(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    label_->setFont(Theme::systemFont(11, QFont::DemiBold));
    label_->setAlignment(Qt::AlignCenter);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::OpenHandCursor);
    updateAppearance();
}

void CanvasTagView::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    label_->setOutsideText(name);
    setAccessibleName(label_->wholeText());
    layoutLabel();
}

void CanvasTagView::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    updateAppearance();
}

// Fractional, so that the width rounded up holds the whole name.
double CanvasTagView::labelWidth() const {
    return QFontMetricsF(label_->font()).horizontalAdvance(label_->wholeText());
}

void CanvasTagView::updateAppearance() {
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, isSelected_ ? QColor(Qt::white) : Theme::color(Theme::Color::secondary));
    label_->setPalette(palette);
    update();
}

void CanvasTagView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateAppearance();
}

void CanvasTagView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLabel();
}

void CanvasTagView::layoutLabel() {
    const double labelHeight = label_->sizeHint().height();
    const Rect frame = CanvasTileLayout::tagLabelFrame({double(width()), double(height())}, labelHeight);
    label_->setGeometry(int(frame.minX()), int(frame.minY()), int(frame.width()), int(frame.height()));
    // The label takes no pointer: the tag itself offers the whole name.
    OutsideText::setToolTip(this, label_->isCut() ? name_ : QString());
}

void CanvasTagView::paintEvent(QPaintEvent*) {
    if (!isSelected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Theme::Color::accent));
    const double radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

// Grabbing the tag selects the tile and moves it; a click alone brings it
// to the front.
void CanvasTagView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !tile) {
        QWidget::mousePressEvent(event);
        return;
    }
    tile->select();
    if (auto* canvas = tile->canvasView()) canvas->beginMove(tile->udid(), *event);
}

void CanvasTagView::mouseMoveEvent(QMouseEvent* event) {
    if (!tile || !event->buttons().testFlag(Qt::LeftButton)) return;
    if (auto* canvas = tile->canvasView()) canvas->continueMove(tile->udid(), *event);
}

void CanvasTagView::mouseReleaseEvent(QMouseEvent* event) {
    if (!tile || event->button() != Qt::LeftButton) return;
    if (auto* canvas = tile->canvasView()) canvas->finishMove(tile->udid());
}

void CanvasTagView::contextMenuEvent(QContextMenuEvent* event) {
    if (tile) tile->showMenu(event->globalPos());
    event->accept();
}

}  // namespace tolvane
