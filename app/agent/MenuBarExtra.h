#pragma once
// The tray item (a StatusNotifierItem where the desktop has one): its symbol
// follows recordings, agents acting on devices and mirrors in trouble; its
// menu is built from the app model each time it opens. Where the desktop
// has no tray the item is simply absent.
//
//   if (MenuBarExtra::available()) extra = new MenuBarExtra(model, actions, this);
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent/MenuBarMenu.h"
#include "common/MainQueueBridge.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tolvane {

class AppModel;

class MenuBarExtra : public QObject {
    Q_OBJECT
  public:
    MenuBarExtra(std::shared_ptr<AppModel> model, MenuBarMenu::Actions actions, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Whether the desktop shows tray items at all.
    static bool available();

    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* menu() const { return menu_; }
    // The symbol shown now.
    const std::string& symbolShown() const { return symbol_; }

  private:
    void followSessions();
    void refreshIcon();

    std::shared_ptr<AppModel> model_;
    MenuBarMenu::Actions actions_;
    QSystemTrayIcon* tray_;
    QMenu* menu_;
    QTimer* nextChange_;
    std::string symbol_;
    // When the agent indication ends, while the timer waits for it.
    std::optional<std::chrono::system_clock::time_point> scheduled_;
    ModelWatch watch_{this};
    ModelWatch sessionWatch_{this};
};

}  // namespace tolvane
