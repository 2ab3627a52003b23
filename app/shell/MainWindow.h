#pragma once
// The main window ("main"): its content (ContentView: the device list, the
// detail column the selection calls for, the inspector), the toolbar, the
// app's error alert, and the menu bar that carries the app's menus. When it
// first shows its content it starts the app model.
#include <QtWidgets/QMainWindow>
#include <memory>

#include "common/MainQueueBridge.h"

class QToolBar;

namespace tolvane {

class AppDelegate;
class AppModel;
class ContentView;
class ErrorAlert;
class SidebarView;
class WindowManager;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return content_; }
    SidebarView* sidebar() const;
    QWidget* detail() const;
    QWidget* inspector() const;
    QToolBar* toolbar() const { return toolbar_; }
    ErrorAlert* errorAlert() const { return errorAlert_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildMenus();
    void openRequestedWindows();

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    AppDelegate& delegate_;
    ContentView* content_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    ErrorAlert* errorAlert_ = nullptr;
    bool shownOnce_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
