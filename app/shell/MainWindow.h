#pragma once
// The main window ("main"): the device list as a sidebar, the detail column
// the selection calls for, and the inspector; its menu bar carries the
// app's menus. When it first shows its content it starts the app model.
#include <QtWidgets/QMainWindow>
#include <memory>

#include "common/MainQueueBridge.h"

class QSplitter;
class QStackedWidget;

namespace tolvane {

class AppDelegate;
class AppModel;
class SidebarView;
class WindowManager;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    SidebarView* sidebar() const { return sidebar_; }
    QWidget* detail() const { return detail_; }
    QWidget* inspector() const { return inspector_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildMenus();

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    AppDelegate& delegate_;
    QSplitter* columns_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* inspector_ = nullptr;
    bool shownOnce_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
