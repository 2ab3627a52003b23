/*
 * Shows one canvas in the sidebar and lets its name be edited in place. refresh() writes all the
 * texts, and it runs after construction, after setNames() and whenever the canvas's name or items
 * change. The device names are handed in from outside, so a change of items updates the count at
 * once but the names only with the next setNames(). A rename goes through commit() to the canvases
 * object, and endRenaming() then restores the label and tells the sidebar.
 */
#include "sidebar/CanvasRow.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvases.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "foundation/Localization.h"
#include "sidebar/DeviceRow.h"
#include "sidebar/SidebarSections.h"

namespace tolvane {

CanvasRow::CanvasRow(std::shared_ptr<DeviceCanvases> canvases, std::shared_ptr<DeviceCanvas> canvas,
                     std::vector<std::string> names, QWidget* parent)
    : QWidget(parent), canvases_(std::move(canvases)), canvas_(std::move(canvas)), names_(std::move(names)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);
    row->addWidget(sidebarSymbolTile("rectangle.3.group", 15, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Named by the user or by an agent's canvas call: shown as text, cut to
    // the row.
    name_ = new OutsideTextLabel(this);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(tr("Name"));
    field_->hide();
    // Return has a signal of its own; Escape and the loss of focus are caught in eventFilter.
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, [this] { commit(); });
    count_ = new QLabel(this);
    count_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(count_, Theme::Color::secondary);
    texts->addWidget(name_);
    texts->addWidget(field_);
    texts->addWidget(count_);
    row->addLayout(texts, 1);
    // The accessors return const references while on() is given a non-const signal, hence the
    // casts; no value is changed through them.
    watch_.on(const_cast<Observable<std::string>&>(canvas_->name()).changed, [this] { refresh(); });
    watch_.on(const_cast<Observable<std::vector<CanvasItem>>&>(canvas_->items()).changed,
              [this] { refresh(); });
    refresh();
}

void CanvasRow::setNames(std::vector<std::string> names) {
    names_ = std::move(names);
    refresh();
}

void CanvasRow::setRenaming(bool renaming) {
    if (renaming == renaming_) return;
    // The flag has to change before the field is hidden. Hiding a focused field makes it lose the
    // focus, which calls commit(), and with the flag still set Escape would save the very draft it
    // is meant to drop.
    renaming_ = renaming;
    name_->setVisible(!renaming);
    field_->setVisible(renaming);
    // The field starts from the canvas's current name, so a draft dropped earlier doesn't come
    // back. It is already visible at this point, as it must be to take the focus.
    if (renaming) {
        field_->setText(QString::fromStdString(canvas_->name().get()));
        field_->selectAll();
        field_->setFocus(Qt::OtherFocusReason);
    }
    refresh();
}

void CanvasRow::commit() {
    // Return, then the focus it loses: only the first commits.
    if (!renaming_) return;
    canvases_->rename(canvas_, field_->text().toStdString());
    endRenaming();
}

// Only this path emits the signal. A caller that uses setRenaming(false) directly drops the draft
// and hears nothing back.
void CanvasRow::endRenaming() {
    setRenaming(false);
    Q_EMIT renamingEnded();
}

bool CanvasRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        // Escape is consumed here, so it doesn't travel on to the field or its parents.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (renaming_) endRenaming();
            return true;
        }
        // The reason for the focus change isn't looked at, so switching to another window commits
        // too. The event still goes on to the field, which needs it for its own state.
        if (event->type() == QEvent::FocusOut) commit();
    }
    return QWidget::eventFilter(watched, event);
}

void CanvasRow::refresh() {
    const auto name = QString::fromStdString(canvas_->name().get());
    name_->setOutsideText(name);
    const auto count = QString::fromStdString(
        Localization::lookup(SidebarSections::deviceCount(canvas_->items().get().size())));
    count_->setText(count);
    const auto list = QString::fromStdString(SidebarSections::namesList(names_));
    // Without names the tooltip falls back to the count, so it isn't left empty.
    OutsideText::setToolTip(this, names_.empty() ? count : list);
    // Named as a device's row is, its kind and what it holds said after.
    setAccessibleName(name);
    // With a count of "2 devices" and a list of "A, B" this reads "Canvas, 2 devices: A, B";
    // without names it ends after the count.
    QString held = tr("Canvas") + QStringLiteral(", ") + count;
    if (!names_.empty()) held += QStringLiteral(": ") + list;
    setAccessibleDescription(held);
}

}  // namespace tolvane
