#include "shell/AppWideCommands.h"

#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "foundation/Localization.h"
#include "shell/AppDelegate.h"
#include "shell/WindowManager.h"

namespace tolvane {

namespace {

QString sharedText(const char* english) {
    return QString::fromStdString(Localization::lookup(english));
}

}  // namespace

AppWideCommands& AppWideCommands::of(AppDelegate& delegate, WindowManager& windows) {
    if (auto* made = delegate.findChild<AppWideCommands*>(QString(), Qt::FindDirectChildrenOnly))
        return *made;
    auto* made = new AppWideCommands(delegate, windows);
    made->setParent(&delegate);
    return *made;
}

AppWideCommands::AppWideCommands(AppDelegate& delegate, WindowManager& windows) {
    // One action each for the app, shown in every window's menus: a key
    // bound once reaches the window in front.
    auto make = [this](const QString& title, QKeySequence key) {
        auto* action = new QAction(title, this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::ApplicationShortcut);
        return action;
    };
    // Closes whichever of the app's windows is in front, as Linux apps do.
    closeWindow_ = make(sharedText("Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeWindow_, &QAction::triggered, this, [] {
        if (QWidget* front = QApplication::activeWindow()) front->close();
    });
    quit_ = make(sharedText("Quit Tolvane"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [&delegate] { delegate.requestQuit(); });
    settings_ = make(sharedText("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings_->setMenuRole(QAction::PreferencesRole);
    connect(settings_, &QAction::triggered, this, [&windows] { windows.open(settingsWindowScene); });
    // A keyboard without a Menu key opens a context menu with Shift+F10. A
    // view that takes every key (a mirror, for its device) keeps it.
    contextMenu_ = make(QStringLiteral("Context Menu"), QKeySequence(Qt::SHIFT | Qt::Key_F10));
    connect(contextMenu_, &QAction::triggered, this, [] { openContextMenu(QApplication::focusWidget()); });
}

void AppWideCommands::serve(QWidget* window) const {
    window->addActions({closeWindow_, quit_, settings_, contextMenu_});
}

void AppWideCommands::openContextMenu(QWidget* focus) {
    if (!focus) focus = QApplication::activeWindow();
    if (!focus || !focus->isEnabled()) return;
    // Where the platform puts the Menu key's menu: the control's own idea
    // of its cursor (a list answers with its current row).
    const QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
    QCoreApplication::sendEvent(focus, &event);
}

}  // namespace tolvane
