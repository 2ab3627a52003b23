#pragma once
// The menu commands that act on one device: the "Device" menu and "Copy
// Screen" in the Edit menu. They work on the device whose view has focus in
// their window (the focused value deviceSession); some fall back to the
// device selected in the sidebar. Titles, shown items and enabled states follow focus, the
// focused values and the model's values as they change, so a key
// equivalent works exactly while its item could be chosen.
//
//   auto* commands = new DeviceCommands(model, windows, window);
//   commands->addCopyScreen(editMenu);
//   menuBar->addMenu(commands->menu());
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "common/SessionWatch.h"
#include "devices/DeviceRecord.h"
#include "shell/DeviceControlItems.h"

class QAction;
class QMenu;
class QWidget;

namespace tolvane {

class AppModel;
class DeviceSession;
class WindowManager;

class DeviceCommands : public QObject {
    Q_OBJECT
  public:
    DeviceCommands(std::shared_ptr<AppModel> model, WindowManager& windows, QWidget* parent = nullptr);
    ~DeviceCommands() override;

    // The "Device" menu, for the menu bar; the commands own it.
    QMenu* menu() const { return menu_; }
    // Adds "Copy Screen" (a group of its own) to the Edit menu.
    void addCopyScreen(QMenu* edit);

    // Works out the titles, the shown items and the enabled states (done on
    // every change they depend on, and before a menu shows).
    void refresh();

    // The session of the device view focused in the commands' window.
    std::shared_ptr<DeviceSession> focusedSession() const;
    // The focused session's UDID, else the selection; none without either.
    std::optional<std::string> menuUDID() const;
    // The registry's record of the focused session's device, else of the
    // selection; none when the registry knows neither.
    std::optional<DeviceRecord> menuDevice() const;
    // The menu device when web views can be inspected on it.
    std::optional<DeviceRecord> webViewDevice() const;

    QAction* copyScreen() const { return copyScreen_; }
    // A device-control item while the menu shows it, else null.
    QAction* control(DeviceControl control) const;
    // The block's items as shown, in order.
    const std::vector<DeviceControlItem>& shownControls() const { return shown_; }
    QAction* inspectWebViews() const { return inspectWebViews_; }
    QAction* openInNewWindow() const { return openInNewWindow_; }
    QAction* canvasItem() const { return canvasItem_; }
    QAction* showCanvas() const { return showCanvas_; }
    QAction* reconnect() const { return reconnect_; }
    // "Unpair" or "Connect over Wi-Fi"; hidden unless the menu device is an
    // Android phone.
    QAction* phoneItem() const { return phoneItem_; }

    // The platform's parts, replaceable in tests: the shutter sound after a
    // saved screenshot, and the folder screenshots go to.
    std::function<void()> playShutterSound;
    std::function<std::filesystem::path()> desktopFolder;

  private:
    QAction* makeControl(DeviceControl control);
    void layOutControls(const std::vector<DeviceControlItem>& items);
    void chooseControl(DeviceControl control, bool checked);
    void runAction(const DeviceControlItem& item);
    void inspectViewHierarchy();
    void toggleCanvas();
    void phoneAction();
    void watchFocused(const std::shared_ptr<DeviceSession>& session);
    void watchCanvas();

    std::shared_ptr<AppModel> model_;
    WindowManager& windows_;
    QMenu* menu_ = nullptr;
    QAction* copyScreen_ = nullptr;
    std::map<DeviceControl, QAction*> controls_;
    std::vector<DeviceControlItem> shown_;
    std::vector<QAction*> blockActions_;  // the block as in the menu, separators included
    QAction* inspectWebViews_ = nullptr;
    QAction* openInNewWindow_ = nullptr;
    QAction* canvasItem_ = nullptr;
    QAction* showCanvas_ = nullptr;
    QAction* reconnect_ = nullptr;
    QAction* phoneItem_ = nullptr;
    // What the menu was drawn with: the canvas item's UDID and choice, the
    // phone item's device and choice.
    std::optional<std::string> canvasUDID_;
    bool canvasRemoves_ = false;
    std::optional<DeviceRecord> phoneDevice_;
    bool phoneUnpairs_ = false;
    std::weak_ptr<void> watchedCanvas_;
    ModelWatch watch_{this};
    SessionWatch sessionWatch_{this};
    ModelWatch canvasWatch_{this};
};

}  // namespace tolvane
