#include "common/AccessibleRole.h"

#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>

namespace tolvane::AccessibleRole {

namespace {

constexpr const char* roleProperty = "tolvaneAccessibleRole";

QAccessibleInterface* roleAccessible(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(roleProperty);
    if (!role.isValid()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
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

}  // namespace tolvane::AccessibleRole
