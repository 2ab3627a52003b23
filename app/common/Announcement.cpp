#include "common/Announcement.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "common/AccessibleRole.h"

namespace tolvane::Announcement {

namespace {

std::vector<std::string>& coveredClasses() {
    static std::vector<std::string> classes;
    return classes;
}

QAccessibleInterface* announcedAccessible(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    for (const auto& name : coveredClasses())
        if (object->inherits(name.c_str()))
            return AccessibleRole::interfaceFor(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

}  // namespace

void cover(const char* className) {
    auto& classes = coveredClasses();
    for (const auto& covered : classes)
        if (covered == className) return;
    if (classes.empty()) QAccessible::installFactory(&announcedAccessible);
    classes.emplace_back(className);
}

void mark(QWidget* widget) {
    if (widget) AccessibleRole::set(widget, QAccessible::Notification);
}

void announce(QWidget* widget) {
    if (!widget || !QAccessible::isActive() || !widget->isVisible()) return;
    // The desktop's bus carries no alert event (Qt drops it there); what a
    // screen reader speaks a notification for is its turning "showing",
    // which Qt sends as a widget shows and which is sent again here.
    QAccessibleEvent event(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

void setText(QLabel* label, const QString& text) {
    if (!label || label->text() == text) return;
    const bool shown = label->isVisible();
    label->setText(text);
    if (shown && !text.isEmpty()) announce(label);
}

}  // namespace tolvane::Announcement
