#include "common/AccessibleRole.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

namespace tolvane::AccessibleRole {

namespace {

constexpr const char* roleProperty = "tolvaneAccessibleRole";

// Focused only while the widget has the keyboard itself. Qt counts a widget
// whose focus proxy has it as focused too, so every view that hands the
// focus on to one inside it (the detail view to the mirror, the mirror to
// the device's screen) would say so at once, and a screen reader would not
// know which one the user is at. A widget with a proxy never has the
// keyboard itself: setting the focus on it sets it on the proxy.
QAccessible::State ownFocus(QAccessible::State state, const QWidget* widget) {
    state.focused = state.focused && !widget->focusProxy();
    return state;
}

// A widget read as the role given; a label among them is named by what it
// says, as a label is.
class RoleAccessible : public QAccessibleWidget {
  public:
    using QAccessibleWidget::QAccessibleWidget;
    QString text(QAccessible::Text t) const override {
        QString said = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && said.isEmpty())
            if (const auto* label = qobject_cast<const QLabel*>(widget())) said = label->text();
        return said;
    }
    QAccessible::State state() const override { return ownFocus(QAccessibleWidget::state(), widget()); }
};

// A button that shows one of several pages, read as a page tab: selected
// while its page shows, and pressed as a button is; or one of a group that
// picks one choice, read as a radio button, checked while it is the choice.
class TabAccessible : public QAccessibleWidget {
  public:
    TabAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}
    QString text(QAccessible::Text t) const override {
        QString said = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && said.isEmpty()) said = button()->text();
        return said;
    }
    QAccessible::State state() const override {
        QAccessible::State state = ownFocus(QAccessibleWidget::state(), widget());
        // Selected while its page shows, as a tab is; and checked, as the
        // button it is.
        state.selectable = role() == QAccessible::PageTab;
        state.selected = state.selectable && button()->isChecked();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

  private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* roleAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(roleProperty);
    if (role.isValid())
        return interfaceFor(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
    // A stack of pages only lays them out: only the page shown is news. As
    // a "layered pane" a screen reader would say so each time the focus
    // enters one.
    if (object->inherits("QStackedWidget")) return interfaceFor(static_cast<QWidget*>(object), QAccessible::Client);
    // A line between sections is a separator; as a plain frame the bus
    // would tell of an unnamed frame, the word a screen reader uses for a
    // window.
    if (const auto* frame = qobject_cast<const QFrame*>(object);
        frame && frame->metaObject() == &QFrame::staticMetaObject &&
        (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine))
        return interfaceFor(static_cast<QWidget*>(object), QAccessible::Separator);
    // A plain widget, asked for as the QWidget it is once no class of its
    // own is read otherwise (Qt would read it as a plain filler too), with
    // its focus its own. (An item view reads its viewport as itself.)
    if (className == QLatin1String("QWidget") &&
        !qobject_cast<const QAbstractItemView*>(static_cast<QWidget*>(object)->parentWidget()))
        return new RoleAccessible(static_cast<QWidget*>(object), QAccessible::Client);
    return nullptr;
}

}  // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(&roleAccessible);
        return true;
    }();
    (void)installed;
}

void set(QWidget* widget, QAccessible::Role role) {
    install();
    widget->setProperty(roleProperty, int(role));
    // Read already as something else (its constructor gave it a text, which
    // a screen reader is told of): read afresh, as the role given.
    if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget); read && read->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(read));
}

QAccessibleInterface* interfaceFor(QWidget* widget, QAccessible::Role role) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && (role == QAccessible::PageTab || role == QAccessible::RadioButton))
        return new TabAccessible(button, role);
    return new RoleAccessible(widget, role);
}

}  // namespace tolvane::AccessibleRole
