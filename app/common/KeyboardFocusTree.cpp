#include "common/KeyboardFocusTree.h"

#include <QtGui/QAccessible>

namespace tolvane {

namespace {

// The tree whose move of its current row is under way while it hasn't the
// keyboard, and the handler of the bus's news it stands in for meanwhile.
const QObject* quieted = nullptr;
QAccessible::UpdateHandler standingIn = nullptr;

// Leaves out the focus the tree tells of; anything else told meanwhile (a
// scroll bar that moves to show the row) goes on as it would have. A move
// of the current row changes no model, so nothing it tells is taken in twice.
void quietUpdate(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus && event->object() == quieted) return;
    QAccessible::installUpdateHandler(standingIn);
    QAccessible::updateAccessibility(event);
    standingIn = QAccessible::installUpdateHandler(&quietUpdate);
}

}  // namespace

void KeyboardFocusTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (hasFocus() || quieted || !QAccessible::isActive()) {
        QTreeView::currentChanged(current, previous);
        return;
    }
    quieted = this;
    standingIn = QAccessible::installUpdateHandler(&quietUpdate);
    QTreeView::currentChanged(current, previous);
    QAccessible::installUpdateHandler(standingIn);
    standingIn = nullptr;
    quieted = nullptr;
}

}  // namespace tolvane
