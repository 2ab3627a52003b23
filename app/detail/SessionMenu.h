#pragma once
// The side bar's "More" button and its menu: reconnect, stop mirroring,
// the connection settings of a real Apple device, and copying the device's
// identifier (its UDID, an emulator's AVD name, a phone's serial number).
//
//   group->add(new SessionMenu(model, session, openWindow));
#include <QtGui/QAction>
#include <memory>

#include "common/OpenWindowAction.h"
#include "detail/BarButton.h"

class QMenu;

namespace tolvane {

class AppModel;
class DeviceSession;
struct DeviceRecord;

class SessionMenu : public BarButton {
    Q_OBJECT
  public:
    SessionMenu(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                OpenWindowAction openWindow, QWidget* parent = nullptr);
    ~SessionMenu() override;

    // The menu, its items made afresh for the device as it is now.
    QMenu* menu();
    // "Copy AVD Name", "Copy Serial Number" or "Copy UDID".
    static QString copyTitle(const DeviceRecord& device);
    // The settings pane the Settings window opens at, kept in the settings.

  private:
    void rebuild();
    void popUp();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<DeviceSession> session_;
    OpenWindowAction openWindow_;
    QMenu* menu_;
};

}  // namespace tolvane
