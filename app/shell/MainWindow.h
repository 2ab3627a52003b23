#pragma once
// The main window ("main"): its content (ContentView: the device list, the
// detail column the selection calls for, the inspector), the toolbar, the
// app's error alert, the approval sheet, and its menu bar with the app's
// menus (AppMenus). When it first shows its content it starts the app model.
#include <QtWidgets/QMainWindow>
#include <memory>

#include "agent/ApprovalSheetPresenter.h"
#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "common/TabOrder.h"

class QToolBar;

namespace tolvane {

class DownloadsButton;

class AppDelegate;
class AppModel;
class ContentView;
class ErrorAlert;
class SidebarView;
class Updater;
class AppCommands;
class AppMenus;
class WindowManager;

class MainWindow : public QMainWindow, public FocusedValuePublisher, public TabOrderedParts {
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
    QAction* downloadsButton() const { return downloads_; }
    ErrorAlert* errorAlert() const { return errorAlert_; }
    AppMenus* menus() const { return menus_; }
    AppCommands* appCommands() const;
    // Shows the oldest waiting approval over the window.
    ApprovalSheet::Presenter* approvals() const { return approvals_; }
    // The update controller: the Check for Updates command, and the
    // toolbar's Install Update button while an update is to be reminded of.
    void setUpdater(const std::shared_ptr<Updater>& updater);
    QAction* installUpdateButton() const { return installUpdate_; }

    // The content's report-bug action holds wherever the focus is in the
    // window (the toolbar, or nowhere).
    void publishFocusedValues(FocusedValues& values) const override;
    // Tab goes along the toolbar, then through the content's columns.
    std::vector<QWidget*> tabParts() const override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    // The downloads button shows while emulators are being made.
    void showDownloads();
    void openRequestedWindows();
    void showUpdateReminder();

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    AppDelegate& delegate_;
    ContentView* content_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    ErrorAlert* errorAlert_ = nullptr;
    AppMenus* menus_ = nullptr;
    ApprovalSheet::Presenter* approvals_ = nullptr;
    QAction* installUpdate_ = nullptr;
    QAction* downloads_ = nullptr;
    DownloadsButton* downloadsButton_ = nullptr;
    std::weak_ptr<Updater> updater_;
    bool shownOnce_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
