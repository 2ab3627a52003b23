/*
 * Answers accessibility queries about a combo box from its live state, so nothing is cached
 * between calls. install registers a factory that makes one of these for a QComboBox. A plain box
 * offers its shown choice as read-only text on itself; an editable one offers no text interface of
 * its own and lists its line edit as a second child instead.
 */
#include "common/PickerAccessible.h"

#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

namespace tolvane {

namespace {

QAccessibleInterface* pickerAccessible(const QString&, QObject* object) {
    auto* picker = qobject_cast<QComboBox*>(object);
    // Null leaves the object to Qt's other factories.
    return picker ? new PickerAccessible(picker) : nullptr;
}

}  // namespace

PickerAccessible::PickerAccessible(QComboBox* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

void PickerAccessible::install() {
    // The static's initialiser runs once, so a second call to install changes nothing.
    static const bool installed = [] {
        QAccessible::installFactory(&pickerAccessible);
        return true;
    }();
    (void)installed;
}

QComboBox* PickerAccessible::picker() const {
    return static_cast<QComboBox*>(widget());
}

QString PickerAccessible::shown() const {
    // An editable box may hold typed text that matches no item, so the field is read first.
    return picker()->isEditable() && picker()->lineEdit() ? picker()->lineEdit()->text()
                                                          : picker()->currentText();
}

// An editable one's field holds its text: it is a child of its own.
void* PickerAccessible::interface_cast(QAccessible::InterfaceType t) {
    // The cast matters: the caller reads the returned void pointer as a QAccessibleTextInterface,
    // which is the second base and does not start where this object does.
    if (t == QAccessible::TextInterface && !picker()->isEditable())
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QString PickerAccessible::text(QAccessible::Text t) const {
    switch (t) {
        case QAccessible::Value:
            return shown();
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(t);
    }
}

// The list it opens, then an editable one's field.
int PickerAccessible::childCount() const {
    return picker()->isEditable() ? 2 : 1;
}

QAccessibleInterface* PickerAccessible::child(int index) const {
    // Child 0 is the list and child 1 the field; childCount and indexOfChild have to keep the same
    // order.
    if (index == 0) return QAccessible::queryAccessibleInterface(picker()->view());
    if (index == 1 && picker()->isEditable())
        return QAccessible::queryAccessibleInterface(picker()->lineEdit());
    return nullptr;
}

int PickerAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    if (child->object() == picker()->view()) return 0;
    if (picker()->isEditable() && child->object() == picker()->lineEdit()) return 1;
    return -1;
}

QAccessibleInterface* PickerAccessible::childAt(int x, int y) const {
    if (!picker()->isEditable() || !picker()->lineEdit()) return nullptr;
    // The point comes in screen coordinates, so the field's rectangle is mapped to them before the
    // test. A point elsewhere on the box hits no child.
    const QRect field(picker()->lineEdit()->mapToGlobal(QPoint(0, 0)), picker()->lineEdit()->size());
    return field.contains(x, y) ? child(1) : nullptr;
}

QStringList PickerAccessible::actionNames() const {
    return {showMenuAction(), pressAction()};
}

void PickerAccessible::doAction(const QString& name) {
    // Both names do the same thing: the list opens if it is hidden and closes if it shows.
    if (name != showMenuAction() && name != pressAction()) return;
    if (picker()->view()->isVisible())
        picker()->hidePopup();
    else
        picker()->showPopup();
}

QStringList PickerAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

QString PickerAccessible::text(int startOffset, int endOffset) const {
    const QString all = shown();
    // The start is clamped first, as it is the lower bound for the end, and a negative end means
    // the end of the text. For "Never", (2, 99) gives "ver", (0, -1) the whole word and (4, 2) an
    // empty string.
    const int start = qBound(0, startOffset, int(all.size()));
    const int end = endOffset < 0 ? int(all.size()) : qBound(start, endOffset, int(all.size()));
    return all.mid(start, end - start);
}

int PickerAccessible::characterCount() const {
    return int(shown().size());
}

int PickerAccessible::cursorPosition() const {
    // The shown choice has no caret or selection, so the position stays 0 and the setters below do
    // nothing.
    return 0;
}

void PickerAccessible::setCursorPosition(int) {}

void PickerAccessible::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

int PickerAccessible::selectionCount() const {
    return 0;
}

void PickerAccessible::addSelection(int, int) {}

void PickerAccessible::removeSelection(int) {}

void PickerAccessible::setSelection(int, int, int) {}

QRect PickerAccessible::characterRect(int) const {
    return {};
}

int PickerAccessible::offsetAtPoint(const QPoint&) const {
    return -1;
}

void PickerAccessible::scrollToSubstring(int, int) {}

// Whatever the offset asked for, the whole text is reported as one run without attributes.
QString PickerAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

}  // namespace tolvane
