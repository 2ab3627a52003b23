#include "common/Announcement.h"

#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::Announcement {

namespace {

std::vector<std::pair<std::string, Kind>>& coveredClasses() {
    static std::vector<std::pair<std::string, Kind>> classes;
    return classes;
}

const Kind* kindOf(const QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    for (const auto& [name, kind] : coveredClasses())
        if (object->inherits(name.c_str())) return &kind;
    return nullptr;
}

QAccessibleInterface* announcedAccessible(const QString&, QObject* object) {
    const Kind* kind = kindOf(object);
    if (!kind) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object),
                                 *kind == Kind::alert ? QAccessible::AlertMessage : QAccessible::Notification);
}

}  // namespace

void cover(const char* className, Kind kind) {
    auto& classes = coveredClasses();
    for (const auto& covered : classes)
        if (covered.first == className) return;
    if (classes.empty()) QAccessible::installFactory(&announcedAccessible);
    classes.emplace_back(className, kind);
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

}  // namespace tolvane::Announcement
