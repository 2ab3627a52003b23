/*
 * Gives the application object an accessible element that appends open, unowned menus after Qt's
 * own children. childCount, child and indexOfChild each gather the menus anew, so an index holds
 * only while the same menus stay open. With 2 windows and 1 such menu, childCount is 3 and
 * child(2) is the menu.
 */
#include "common/PopupsOnBus.h"

#include <QtGui/QAccessibleObject>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

namespace tolvane::PopupsOnBus {

namespace {

// The application's windows, then its menus that show now and that no
// button lists as its own.
class ApplicationWithMenus : public QAccessibleApplication {
  public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(menus().size()); }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const auto shown = menus();
        // A menu may have closed since the caller read childCount, so an index past the list gives
        // null.
        if (index - windows >= shown.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index - windows));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int found = QAccessibleApplication::indexOfChild(child);
        if (found >= 0 || !child) return found;
        // Anything but a menu casts to null, which the list never holds, so it is not found.
        const int at = menus().indexOf(static_cast<QWidget*>(qobject_cast<QMenu*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }

  private:
    static QList<QWidget*> menus() {
        QList<QWidget*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (!menu || !menu->isVisible()) continue;
            // A button's menu is read under the button, a menu bar's or a
            // submenu under its item.
            if (menu->parentWidget() && menu->parentWidget()->inherits("QAbstractButton")) continue;
            bool owned = false;
            // The parent alone does not tell: a menu can be put in a bar, another menu or a button
            // through its action while its parent is some other widget.
            for (QObject* holder : menu->menuAction()->associatedObjects())
                owned = owned || holder->inherits("QMenuBar") || holder->inherits("QMenu") ||
                        holder->inherits("QAbstractButton");
            if (!owned) shown.append(menu);
        }
        return shown;
    }
};

QAccessibleInterface* applicationAccessible(const QString&, QObject* object) {
    // The factory is asked about other objects too; null leaves them to the rest.
    if (!object || object != qApp) return nullptr;
    return new ApplicationWithMenus;
}

}  // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(&applicationAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace tolvane::PopupsOnBus
