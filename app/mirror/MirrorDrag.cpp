/*
 * Turns a press, its moves and its release into a move of either the canvas tile or the scroll
 * bars. The press picks one of the two, and that choice holds until the release clears it. Moves
 * and releases return false when no drag is under way, leaving them to the caller.
 */
#include "mirror/MirrorDrag.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QScrollBar>

#include "mirror/DeviceScreenTile.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorScrollView.h"

namespace tolvane {

MirrorDrag::MirrorDrag(DeviceScreenView& view) : view_(view) {}

bool MirrorDrag::canPan() const {
    if (view_.tile()) return true;
    auto* scroll = view_.scrollView();
    if (!scroll) return false;
    const QSize visible = scroll->viewport()->size();
    // Sizes are whole pixels, so half a pixel of slack means that one pixel of overflow is enough
    // to pan.
    return view_.width() > visible.width() + 0.5 || view_.height() > visible.height() + 0.5;
}

void MirrorDrag::begin(QMouseEvent* event) {
    if (auto* tile = view_.tile()) {
        // On a canvas the tile moves; the canvas shows its own cursor.
        movingTile_ = true;
        tile->beginMove(*event);
        return;
    }
    auto* scroll = view_.scrollView();
    if (!scroll) return;
    // The pointer is kept in global coordinates because the view itself shifts under it while
    // panning.
    panAnchor_ = PanAnchor{event->globalPosition().toPoint(),
                           QPoint(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value())};
    view_.setCursor(Qt::ClosedHandCursor);
}

bool MirrorDrag::move(QMouseEvent* event) {
    if (movingTile_) {
        if (auto* tile = view_.tile()) tile->continueMove(*event);
        return true;
    }
    if (panAnchor_) {
        if (auto* scroll = view_.scrollView()) {
            const QPoint moved = event->globalPosition().toPoint() - panAnchor_->mouse;
            // Counted from the press, not from the last move, so no error adds up: a bar at 200
            // goes to 170 when the pointer is 30 to the right. The bar keeps the value within its
            // range.
            scroll->horizontalScrollBar()->setValue(panAnchor_->origin.x() - moved.x());
            scroll->verticalScrollBar()->setValue(panAnchor_->origin.y() - moved.y());
        }
        return true;
    }
    return false;
}

bool MirrorDrag::finish() {
    if (movingTile_) {
        // Cleared even if the tile has gone meanwhile, so the next press starts afresh.
        movingTile_ = false;
        if (auto* tile = view_.tile()) tile->finishMove();
        return true;
    }
    if (panAnchor_) {
        panAnchor_.reset();
        view_.setCursor(Qt::ArrowCursor);
        return true;
    }
    return false;
}

}  // namespace tolvane
