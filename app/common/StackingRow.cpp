#include "common/StackingRow.h"

#include <QtCore/QEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

namespace tolvane {

StackingRow::StackingRow(QWidget* owner, QBoxLayout* row) : QObject(owner), owner_(owner), row_(row) {
    owner->installEventFilter(this);
    fit();
}

StackingRow* StackingRow::follow(QWidget* owner, QBoxLayout* row) {
    return new StackingRow(owner, row);
}

int StackingRow::wholeWidth(const QBoxLayout& row) {
    int width = 0;
    int shown = 0;
    for (int i = 0; i < row.count(); ++i) {
        QLayoutItem* item = row.itemAt(i);
        if (item->isEmpty()) continue;
        // A nested row side by side: what it needs side by side too.
        const auto* nested = qobject_cast<const QBoxLayout*>(item->layout());
        width += nested && (nested->direction() == QBoxLayout::LeftToRight ||
                            nested->direction() == QBoxLayout::RightToLeft)
                     ? wholeWidth(*nested)
                     : item->sizeHint().width();
        ++shown;
    }
    const QMargins margins = row.contentsMargins();
    return width + std::max(0, shown - 1) * std::max(0, row.spacing()) + margins.left() + margins.right();
}

bool StackingRow::sideBySide() const {
    return row_->direction() == QBoxLayout::LeftToRight;
}

bool StackingRow::eventFilter(QObject* watched, QEvent* event) {
    // A new width, or items that ask for other widths (a new font, a new text).
    if (watched == owner_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fit();
    return QObject::eventFilter(watched, event);
}

void StackingRow::fit() {
    const auto direction =
        wholeWidth(*row_) <= owner_->width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (row_->direction() != direction) row_->setDirection(direction);
}

}  // namespace tolvane
