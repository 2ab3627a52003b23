/*
 * Answers Qt's accessibility queries for widgets of the listed classes with a window-role
 * interface, and gives null for every other object so that Qt goes on to its other factories.
 */
#include "common/WindowAccessible.h"

#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

namespace tolvane::WindowAccessible {

namespace {

std::vector<std::string>& coveredClasses() {
    static std::vector<std::string> names;
    return names;
}

QAccessibleInterface* windowAccessible(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    for (const auto& name : coveredClasses())
        if (object->inherits(name.c_str()))
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

void cover(const char* className) {
    auto& names = coveredClasses();
    for (const auto& name : names)
        if (name == className) return;
    // The first name installs the factory; it reads the list afresh on each call, so later names
    // only need appending.
    if (names.empty()) QAccessible::installFactory(&windowAccessible);
    names.emplace_back(className);
}

}  // namespace tolvane::WindowAccessible
