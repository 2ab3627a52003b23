#include "common/PopupButtonAccessible.h"

#include <QtCore/QMetaObject>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <string>
#include <vector>

namespace tolvane {

namespace {

std::vector<std::string>& coveredClasses() {
    static std::vector<std::string> names;
    return names;
}

QAccessibleInterface* popupButtonAccessible(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button) return nullptr;
    for (const auto& name : coveredClasses())
        if (object->inherits(name.c_str())) return new PopupButtonAccessible(button);
    return nullptr;
}

// A tool button whose menu opens on a plain press, with nothing else to do.
bool instantMenu(const QAbstractButton* button) {
    const auto* tool = qobject_cast<const QToolButton*>(button);
    return tool && tool->menu() && tool->popupMode() == QToolButton::InstantPopup;
}

}  // namespace

PopupButtonAccessible::PopupButtonAccessible(QAbstractButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

void PopupButtonAccessible::cover(const char* className) {
    auto& names = coveredClasses();
    for (const auto& name : names)
        if (name == className) return;
    if (names.empty()) QAccessible::installFactory(&popupButtonAccessible);
    names.emplace_back(className);
}

QAbstractButton* PopupButtonAccessible::button() const { return static_cast<QAbstractButton*>(widget()); }

bool PopupButtonAccessible::opensMenu() const { return instantMenu(button()); }

QWidget* PopupButtonAccessible::shownPopup() const {
    for (QObject* child : button()->children()) {
        auto* popup = qobject_cast<QWidget*>(child);
        if (popup && popup->isWindow() && popup->windowType() == Qt::Popup && popup->isVisible()) return popup;
    }
    return nullptr;
}

// A button given no name of its own is heard by its text, as Qt's own
// buttons are (the mnemonic's marks left out).
QString PopupButtonAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
        QString shown = button()->text();
        for (qsizetype i = shown.indexOf(QLatin1Char('&')); i >= 0 && i < shown.size();
             i = shown.indexOf(QLatin1Char('&'), i + 1))
            shown.remove(i, 1);  // "&&" leaves one, and the search goes on past it
        return shown;
    }
    return QAccessibleWidget::text(t);
}

// Read when asked: the button may be made before its menu is given.
QAccessible::Role PopupButtonAccessible::role() const {
    return opensMenu() ? QAccessible::ButtonMenu : QAccessible::Button;
}

QAccessible::State PopupButtonAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    const QAbstractButton* b = button();
    if (b->isCheckable()) {
        state.checkable = true;
        state.checked = b->isChecked();
    }
    if (b->isDown()) state.pressed = true;
    if (opensMenu()) state.hasPopup = true;
    if (shownPopup()) {
        state.expandable = true;
        state.expanded = true;
    }
    return state;
}

int PopupButtonAccessible::childCount() const {
    return QAccessibleWidget::childCount() + (shownPopup() ? 1 : 0);
}

QAccessibleInterface* PopupButtonAccessible::child(int index) const {
    const int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    if (index == own)
        if (QWidget* popup = shownPopup()) return QAccessible::queryAccessibleInterface(popup);
    return nullptr;
}

int PopupButtonAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child && child->object()) {
        QWidget* popup = shownPopup();
        if (popup && child->object() == popup) return QAccessibleWidget::childCount();
    }
    return QAccessibleWidget::indexOfChild(child);
}

QStringList PopupButtonAccessible::actionNames() const {
    QStringList names;
    if (button()->isEnabled()) names << (opensMenu() ? showMenuAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
}

void PopupButtonAccessible::doAction(const QString& name) {
    QAbstractButton* b = button();
    if (!b->isEnabled()) return;
    if (name == pressAction() || name == showMenuAction()) {
        // Later, not inside the bus's call: a menu runs an event loop of its
        // own until it closes, and the tool asking waits for its answer.
        if (opensMenu())
            QMetaObject::invokeMethod(static_cast<QToolButton*>(b), &QToolButton::showMenu, Qt::QueuedConnection);
        else
            b->animateClick();
        return;
    }
    QAccessibleWidget::doAction(name);
}

}  // namespace tolvane
