/*
 * Keeps a menu of the app's open windows by rebuilding its tail from Qt's top-level widgets. The
 * first action and the separator last as long as the menu, while the window items are deleted and
 * made anew on each refresh, so pointers to them go stale then. A refresh runs once at
 * construction and again before the menu shows.
 */
#include "shell/WindowCommands.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "common/OutsideText.h"
#include "shell/WindowManager.h"

namespace tolvane {

namespace {

const QString mainScene = QStringLiteral("main");

// The app's other windows on screen, the sheets, menus and tooltips aside,
// by their titles.
std::vector<QWidget*> otherWindows(const QWidget* main) {
    std::vector<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != main && widget->isVisible() && widget->windowType() == Qt::Window) shown.push_back(widget);
    // Windows with equal titles keep the order Qt listed them in.
    std::stable_sort(shown.begin(), shown.end(), [](const QWidget* a, const QWidget* b) {
        return a->windowTitle().localeAwareCompare(b->windowTitle()) < 0;
    });
    return shown;
}

void bringForward(QWidget* window) {
    // Raising alone would leave a minimised window minimised.
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace

WindowCommands::WindowCommands(WindowManager& windows, QWidget* window)
    : QObject(window), windows_(windows), window_(window) {
    menu_ = new QMenu(tr("&Window"), window);
    // The app's own name, whatever device the main window shows now.
    main_ = menu_->addAction(QStringLiteral("Tolvane"));
    main_->setCheckable(true);
    connect(main_, &QAction::triggered, this, [this] { windows_.open(mainScene); });
    separator_ = menu_->addSeparator();
    connect(menu_, &QMenu::aboutToShow, this, &WindowCommands::refresh);
    refresh();
}

WindowCommands::~WindowCommands() = default;

void WindowCommands::refresh() {
    QWidget* main = windows_.window(mainScene);
    // Choosing a checkable action toggles its mark, so the right state is set again here.
    main_->setChecked(main && main == window_);
    // Deleting an action also takes it out of the menu.
    for (QAction* item : listed_) delete item;
    listed_.clear();
    const auto others = otherWindows(main);
    separator_->setVisible(!others.empty());
    for (QWidget* other : others) {
        auto* item = menu_->addAction(OutsideText::menuItem(other->windowTitle()));
        item->setCheckable(true);
        item->setChecked(other == window_);
        // The window may be destroyed while its item still stands; the guarded pointer is then
        // null and the choice does nothing.
        connect(item, &QAction::triggered, this, [shown = QPointer<QWidget>(other)] {
            if (shown) bringForward(shown);
        });
        listed_.push_back(item);
    }
}

}  // namespace tolvane
