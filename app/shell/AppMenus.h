#pragma once
// The menu bar of one of the app's windows. On Linux a menu bar belongs to
// a window, so the main window, a device window, a view-hierarchy window,
// a web views window and a Web Inspector window each carry one, built here
// alike: File, Edit, View, Device, Hierarchy, Window and Help, every item
// acting on what that window shows (its focused values: its device, its
// canvas, its view hierarchy) and its key working while that window is in
// front; the Window menu leads back to the main window from any of them.
// The items the whole app shares (Close Window, Quit, Settings…) are the
// app's one set (AppWideCommands).
//
//   auto* menus = new AppMenus({model, windows, delegate}, window, window->menuBar());
//   menus->setUpdater(updater);
#include <QtCore/QObject>
#include <memory>

#include "common/MainQueueBridge.h"
#include "shell/ViewCommands.h"

class QMenuBar;
class QWidget;

namespace tolvane {

class AppCommands;
class AppDelegate;
class AppModel;
class DeviceCommands;
class HierarchyCommands;
class Updater;
class WindowCommands;
class WindowManager;

class AppMenus : public QObject {
    Q_OBJECT
  public:
    // What the menus reach of the app.
    struct Needs {
        std::shared_ptr<AppModel> model;
        WindowManager& windows;
        AppDelegate& delegate;
    };

    // Fills `bar`, a menu bar of `window`, with the app's menus for it; the
    // View menu's "Show Device Frame" is the model's setting.
    AppMenus(const Needs& needs, QWidget* window, QMenuBar* bar);
    ~AppMenus() override;

    QMenuBar* bar() const { return bar_; }
    AppCommands* app() const { return app_; }
    ViewCommands* view() const { return view_; }
    DeviceCommands* device() const { return device_; }
    HierarchyCommands* hierarchy() const { return hierarchy_; }
    WindowCommands* window() const { return window_; }

    // The update controller: the Help menu's Check for Updates…; without
    // one the item is disabled.
    void setUpdater(const std::shared_ptr<Updater>& updater);

  private:
    QMenuBar* bar_;
    AppCommands* app_ = nullptr;
    ViewCommands* view_ = nullptr;
    DeviceCommands* device_ = nullptr;
    HierarchyCommands* hierarchy_ = nullptr;
    WindowCommands* window_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
