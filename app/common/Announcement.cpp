#include "common/Announcement.h"

#include <QtCore/QEvent>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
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

// Announces each covered widget as it shows.
class Watcher : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && kindOf(watched)) announce(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void cover(const char* className, Kind kind) {
    auto& classes = coveredClasses();
    for (const auto& covered : classes)
        if (covered.first == className) return;
    if (classes.empty()) {
        QAccessible::installFactory(&announcedAccessible);
        if (qApp) qApp->installEventFilter(new Watcher(qApp));
    }
    classes.emplace_back(className, kind);
}

void announce(QWidget* widget) {
    if (!widget || !QAccessible::isActive() || !widget->isVisible()) return;
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

}  // namespace tolvane::Announcement
