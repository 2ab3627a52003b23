#include "mirror/MirrorScrollView.h"

#include <QtCore/QEvent>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>

#include "common/AccessibleRole.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorDocument.h"

namespace tolvane {

MirrorScrollView::MirrorScrollView(DeviceScreenView* canvas, QWidget* parent)
    : QAbstractScrollArea(parent), canvas_(canvas) {
    setFrameShape(QFrame::NoFrame);
    // The window's own background shows around the device.
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_->setParent(viewport());
    canvas_->show();
    // The device takes the keys: Tab and a click pass the focus on to it
    // rather than stopping at the scroll view around it.
    setFocusProxy(canvas_);
    // (Focusable as a scroll view is, it is named for what it holds, and
    // read as the pane it is rather than as a plain filler.)
    AccessibleRole::set(this, QAccessible::Pane);
    setAccessibleName(tr("Mirror"));
    tile();
}

Size MirrorScrollView::visibleSize() const {
    const QSize size = viewport()->size();
    return {double(std::max(0, size.width())), double(std::max(0, size.height()))};
}

Size MirrorScrollView::documentSize() const {
    const auto zoom = canvas_->zoomScale();
    std::optional<Size> needed;
    if (zoom) needed = canvas_->fittingSize(canvas_->effectiveTurns(), *zoom);
    return MirrorDocument::size(needed, visibleSize());
}

void MirrorScrollView::resizeDocument(Size size) {
    const QSize whole(int(std::ceil(size.width)), int(std::ceil(size.height)));
    const Size visible = visibleSize();
    horizontalScrollBar()->setRange(0, std::max(0, whole.width() - int(visible.width)));
    horizontalScrollBar()->setPageStep(int(visible.width));
    verticalScrollBar()->setRange(0, std::max(0, whole.height() - int(visible.height)));
    verticalScrollBar()->setPageStep(int(visible.height));
    if (canvas_->size() != whole) canvas_->resize(whole);  // which lays the canvas out
    placeCanvas();
}

void MirrorScrollView::placeCanvas() {
    canvas_->move(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

void MirrorScrollView::tile() {
    // A window that grows or shrinks (scroll bars coming and going among
    // it) keeps the middle of what it showed in its middle.
    const Size visible = visibleSize();
    std::optional<Point> middle;
    if (shownSize_ && *shownSize_ != visible)
        middle = Point{horizontalScrollBar()->value() + shownSize_->width / 2,
                       verticalScrollBar()->value() + shownSize_->height / 2};
    shownSize_ = visible;
    resizeDocument(documentSize());
    if (middle) {
        horizontalScrollBar()->setValue(int(std::lround(middle->x - visible.width / 2)));
        verticalScrollBar()->setValue(int(std::lround(middle->y - visible.height / 2)));
        placeCanvas();
    }
    centreIfNeeded();
}

void MirrorScrollView::centreIfNeeded() {
    const Size visible = visibleSize();
    if (!needsCentring_ || visible.width <= 0 || visible.height <= 0) return;
    needsCentring_ = false;
    const Point origin =
        MirrorDocument::centredOrigin(Size{double(canvas_->width()), double(canvas_->height())}, visible);
    horizontalScrollBar()->setValue(int(std::lround(origin.x)));
    verticalScrollBar()->setValue(int(std::lround(origin.y)));
    placeCanvas();
}

void MirrorScrollView::apply(std::optional<double> zoom) {
    const auto old = canvas_->zoomScale();
    std::optional<Rect> anchor;
    const bool changed = old != zoom;
    if (changed) {
        canvas_->settleTurn();
        if (isVisible() && canvas_->screenRect().size.width > 0) {
            // Where the screen is on the display now, in this view's terms.
            const Rect screen = canvas_->screenRect();
            const QPoint at = canvas_->mapTo(this, QPoint(0, 0));
            anchor = screen.offsetBy(at.x(), at.y());
        }
        canvas_->setZoomScale(zoom);
    }
    const auto policy = zoom ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    if (changed) needsCentring_ = true;
    resizeDocument(documentSize());
    centreIfNeeded();
    if (anchor) {
        canvas_->layoutNow();
        // The old place of the screen, in the canvas's new terms.
        const QPoint at = canvas_->mapTo(this, QPoint(0, 0));
        canvas_->animateZoom(anchor->offsetBy(-at.x(), -at.y()));
    }
}

Point MirrorScrollView::centreKeepingOrigin(Size document) const {
    const Size visible = visibleSize();
    // Where the canvas's middle is now, from the visible area's corner.
    const double midX = canvas_->x() + canvas_->width() / 2.0;
    const double midY = canvas_->y() + canvas_->height() / 2.0;
    const double x = document.width / 2 - midX;
    const double y = document.height / 2 - midY;
    return {std::clamp(x, 0.0, std::max(0.0, document.width - visible.width)),
            std::clamp(y, 0.0, std::max(0.0, document.height - visible.height))};
}

void MirrorScrollView::refit() {
    const auto zoom = canvas_->zoomScale();
    if (!zoom) return;
    const Size document = documentSize();
    const Point origin = centreKeepingOrigin(document);
    resizeDocument(document);
    horizontalScrollBar()->setValue(int(std::lround(origin.x)));
    verticalScrollBar()->setValue(int(std::lround(origin.y)));
    placeCanvas();
}

void MirrorScrollView::setControlInsets(QMargins insets) {
    setViewportMargins(insets);
}

bool MirrorScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) tile();
    return QAbstractScrollArea::viewportEvent(event);
}

void MirrorScrollView::scrollContentsBy(int, int) {
    placeCanvas();
}

}  // namespace tolvane
