#pragma once
// A device's own window: it shows what the device's state calls for (its
// mirror, the removed or disconnected notice, the View Screen placeholder,
// or an empty area for the views still to come) and, while open, holds the
// device in the model's detached devices, so that the main window shows a
// placeholder for it. Its menu bar carries the app's menus, acting on that
// device, and its Help menu's "Report a Bug…" reports with its picture.
// Showing it starts the app model.
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>

#include "common/FocusedValues.h"
#include "common/MainQueueBridge.h"
#include "common/TabOrder.h"
#include "devices/DeviceRecord.h"
#include "shell/DetailRoute.h"

namespace tolvane {

class AppDelegate;
class AppMenus;
class AppModel;
class BugReportCommand;
class HandoffBannerOverlay;
class RoutedContent;
class WindowManager;

class DeviceWindow : public QWidget, public FocusedValuePublisher, public TabOrderedParts {
    Q_OBJECT
  public:
    DeviceWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate, std::string udid,
                 QWidget* parent = nullptr);
    ~DeviceWindow() override;

    const std::string& udid() const { return udid_; }
    DetailRoute::WindowContent content() const { return content_; }
    QWidget* contentView() const;
    AppMenus* menus() const { return menus_; }
    // The device's hand-off banners while no session shows its mirror.
    HandoffBannerOverlay* handoffBanners() const { return handoffBanners_; }
    // Help › Report a Bug… of this window.
    BugReportCommand* bugReport() const { return bugReport_; }
    // The device it shows and the window's bug report, wherever in it the
    // focus is.
    void publishFocusedValues(FocusedValues& values) const override;
    // Tab goes through the banners over the view first, then the view.
    std::vector<QWidget*> tabParts() const override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void refresh();
    // The connecting view for the device (its UDID alone while unlisted).
    void showConnecting(const std::optional<DeviceRecord>& record);
    void leaveScreen();
    // The title a view that sets none leaves: the name the device goes by,
    // listed or not, or "Device" while the app knows none.
    QString untitled() const;

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    AppDelegate& delegate_;
    std::string udid_;
    RoutedContent* routed_ = nullptr;
    AppMenus* menus_ = nullptr;
    HandoffBannerOverlay* handoffBanners_ = nullptr;
    BugReportCommand* bugReport_ = nullptr;
    DetailRoute::WindowContent content_ = DetailRoute::WindowContent::disconnected;
    bool onScreen_ = false;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
