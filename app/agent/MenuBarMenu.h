#pragma once
// The menu of the tray item: the devices in use with their status and
// actions, the simulators and emulators that can be started, the MCP server
// switch with its state and the agents' last call, the agent set-ups to
// copy, and opening the app's windows or quitting. Built afresh from the app
// model each time it opens; every item calls an operation of the model or
// of a device session.
//
//   MenuBarMenu::build(menu, model, actions);  // on the menu's aboutToShow
#include <QtCore/QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/OpenWindowAction.h"

class QMenu;

namespace tolvane {

class AppModel;
class HostPasteboard;
struct DeviceRecord;

class MenuBarMenu {
  public:
    // What the menu's items reach outside the model.
    struct Actions {
        OpenWindowAction openWindow;                 // "main", "settings", a device's window
        std::function<void()> activate;              // brings the app to the front
        std::function<void()> quit;                  // the app's quit path
        std::shared_ptr<HostPasteboard> pasteboard;  // the general one when none
        std::function<std::filesystem::path()> screenshotFolder;
        std::function<void()> screenshotSound;
    };

    // Empties `menu` and fills it from the model.
    static void build(QMenu* menu, const std::shared_ptr<AppModel>& model, const Actions& actions);

    // The devices in use (connected, running, mirrored or starting): real
    // devices first, then simulators, then emulators, each in the
    // registry's order.
    static std::vector<DeviceRecord> listedDevices(const AppModel& model);
    // "Live", "Connecting…", "Mirroring Stopped", … for a device.
    static QString statusText(const AppModel& model, const DeviceRecord& device);
    // The status, "Recording" while it records, and how it is reached,
    // joined by " · ".
    static QString statusLine(const AppModel& model, const DeviceRecord& device);
    static QString serverStatus(const AppModel& model);
    // None while the activity log is empty.
    static std::optional<QString> lastCall(const AppModel& model);
    // The shortlisted devices that can be started now, in the list's order.
    static std::vector<DeviceRecord> startable(const AppModel& model,
                                               const std::vector<std::string>& shortlist);
    // The start submenu's title for which kinds have candidates; empty when neither has.
    static QString startTitle(bool simulators, bool emulators);
};

}  // namespace tolvane
