#include "common/AccessibleRole.h"

#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

namespace tolvane::AccessibleRole {

namespace {

constexpr const char* roleProperty = "tolvaneAccessibleRole";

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
};

QAccessibleInterface* roleAccessible(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(roleProperty);
    if (!role.isValid()) return nullptr;
    return interfaceFor(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void set(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(&roleAccessible);
        return true;
    }();
    (void)installed;
    widget->setProperty(roleProperty, int(role));
}

QAccessibleInterface* interfaceFor(QWidget* widget, QAccessible::Role role) {
    return new RoleAccessible(widget, role);
}

}  // namespace tolvane::AccessibleRole
