#include "common/Announcement.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <string>
#include <utility>
#include <vector>

#include "common/AccessibleRole.h"

namespace tolvane::Announcement {

namespace {

std::vector<std::pair<std::string, Kind>>& coveredClasses() {
    static std::vector<std::pair<std::string, Kind>> classes;
    return classes;
}

QAccessible::Role roleOf(Kind kind) {
    return kind == Kind::alert ? QAccessible::AlertMessage : QAccessible::Notification;
}

QAccessibleInterface* announcedAccessible(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    for (const auto& [name, kind] : coveredClasses())
        if (object->inherits(name.c_str()))
            return AccessibleRole::interfaceFor(static_cast<QWidget*>(object), roleOf(kind));
    return nullptr;
}

}  // namespace

void cover(const char* className, Kind kind) {
    auto& classes = coveredClasses();
    for (const auto& covered : classes)
        if (covered.first == className) return;
    if (classes.empty()) QAccessible::installFactory(&announcedAccessible);
    classes.emplace_back(className, kind);
}

void mark(QWidget* widget, Kind kind) {
    if (widget) AccessibleRole::set(widget, roleOf(kind));
}

void announce(QWidget* widget) {
    if (!widget || !QAccessible::isActive() || !widget->isVisible()) return;
    // The desktop's bus carries no alert event (Qt drops it there); what a
    // screen reader speaks a notification or an alert for is its turning
    // "showing", which Qt sends as a widget shows and which is sent again
    // here.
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
