#pragma once
// The items every window of the app shares, one of each for the whole app:
// "Close Window" and "Quit Tolvane" of the File menu, "Settings…" of the
// Edit menu, and Shift+F10, which opens the focused control's context menu
// as the Menu key does. Each window's menu bar shows the same items, so
// their keys work in whichever window is in front, one with menus or one
// without, and no two windows' items ever share a key.
//
//   auto& shared = AppWideCommands::of(delegate, windows);
//   file->addAction(shared.closeWindow());
//   shared.serve(aboutWindow);  // its keys work there too
#include <QtCore/QObject>

class QAction;
class QWidget;

namespace tolvane {

class AppDelegate;
class WindowManager;

class AppWideCommands : public QObject {
    Q_OBJECT
  public:
    // The app's one set, made the first time it is asked for; it lives as
    // long as the app's delegate.
    static AppWideCommands& of(AppDelegate& delegate, WindowManager& windows);

    // Closes the window in front (Ctrl+W).
    QAction* closeWindow() const { return closeWindow_; }
    // The orderly quit (Ctrl+Q).
    QAction* quit() const { return quit_; }
    // Opens the Settings window (Ctrl+comma).
    QAction* settings() const { return settings_; }
    // Shift+F10: the focused control's context menu; in no menu.
    QAction* contextMenu() const { return contextMenu_; }

    // Puts the keys into `window`, so that they work there while it is the
    // only window on screen.
    void serve(QWidget* window) const;

    // Opens the context menu of `focus` where a keyboard opens it (at its
    // text cursor, a list's current row, else its middle), as the Menu key
    // does; the window in front's when no control has the focus.
    static void openContextMenu(QWidget* focus);

  private:
    AppWideCommands(AppDelegate& delegate, WindowManager& windows);

    QAction* closeWindow_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* contextMenu_ = nullptr;
};

}  // namespace tolvane
